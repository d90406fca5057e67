// A push-style XML event parser over expat: document, element, content,
// attribute and processing-instruction events go to the callbacks of one
// xml_document record. No external entity is ever read.
#pragma once

#include <cstddef>
#include <cstdint>

struct xml_document;

// Every callback but document_end returns non-zero to go on, zero to cancel.
typedef int (*xml_callback)(xml_document *doc);
typedef void (*xml_end_callback)(xml_document *doc);

struct xml_document {
    int32_t status;        // 0 while parsing, 1 after a complete document, -1 after a failure
    const char *error;     // what failed (a static text), or null
    // Where the parse stopped: at a failure, or the end of a complete
    // document. (expat finds positions by rescanning the input, so they are
    // not kept up to date for every event.)
    uint32_t line;         // 1-based line
    uint32_t byte_in_line; // 0-based column
    uint32_t total;        // bytes consumed
    const char *value;     // element name, or the text of a content run, attribute value or instruction
    uint32_t value_length; // (value is not NUL-terminated)
    const char *name;      // attribute name or instruction target for those events
    uint32_t name_length;
    void *user;
    xml_callback document_start;
    xml_end_callback document_end;  // also called after a failure, with error set
    xml_callback element_start;
    xml_callback content;
    xml_callback attribute;
    xml_callback element_end;
    xml_callback processing_instruction;
};

// Open element names plus the attribute name or instruction target being
// read, each with one extra byte, stay below this many bytes; deeper or
// longer input fails with the stack-overflow text.
constexpr size_t XML_NAME_BUDGET = 8192;

// 1 for a complete well-formed document, else 0 (status -1, error set).
// A null record gives 0 at once.
int xml_parse(const char *bytes, size_t length, xml_document *doc);

// xml_parse over a whole file of the virtual file system; an unreadable file
// sets status -1 and "Couldn't load file" without calling any callback.
int xml_parse_file(const char *path, xml_document *doc);

// The failure text of a tokenizer error code: -5 unexpected end, -4 bad
// reference, -3 close-tag mismatch, -2 stack overflow, -1 syntax error,
// anything else "Unknown error".
const char *xml_error_text(int code);
