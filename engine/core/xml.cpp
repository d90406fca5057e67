#include "core/xml.h"

#include <SDL_stdinc.h>
#include <expat.h>
#include <string.h>

#include "core/vfs.h"

static const char *const TEXT_CANCELLED = "Cancelled";
static const char *const TEXT_NO_MEMORY = "Out of memory";
static const char *const TEXT_INCOMPLETE = "XML document is incomplete or malformed";
static const char *const TEXT_UNEXPECTED = "Unexpected XML parse result";
static const char *const TEXT_REFERENCE = "Invalid character or entity reference (&whatever;)";
static const char *const TEXT_CLOSE_TAG = "Close tag does not match open tag (<Tag> .. </OtherTag>)";
static const char *const TEXT_OVERFLOW = "Stack overflow (too deeply nested tags or too long element/attribute name)";
static const char *const TEXT_SYNTAX = "Syntax error (unexpected byte)";

const char *xml_error_text(int code)
{
    switch (code) {
    case -5: return "Unexpected EOF";
    case -4: return TEXT_REFERENCE;
    case -3: return TEXT_CLOSE_TAG;
    case -2: return TEXT_OVERFLOW;
    case -1: return TEXT_SYNTAX;
    default: return "Unknown error";
    }
}

namespace {

// Every open element takes at least two bytes of the budget.
constexpr size_t MAX_OPEN = XML_NAME_BUDGET / 2;

struct xml_state {
    xml_document *doc;
    XML_Parser parser;
    // The pending text run: gathered until the next element start or end
    // or instruction, so comments, references and CDATA inside text leave
    // one run.
    char *run;
    size_t run_capacity;
    size_t run_length;
    bool run_pending;
    // Budget bytes of the open elements, and each one's share.
    size_t open_bytes;
    size_t open_count;
    uint16_t open_share[MAX_OPEN];
    const char *failure;  // set once; later events are ignored
};

void note_position(xml_state *st)
{
    xml_document *doc = st->doc;
    doc->line = (uint32_t)XML_GetCurrentLineNumber(st->parser);
    doc->byte_in_line = (uint32_t)XML_GetCurrentColumnNumber(st->parser);
    XML_Index index = XML_GetCurrentByteIndex(st->parser);
    if (index >= 0)
        doc->total = (uint32_t)index;
}

void fail(xml_state *st, const char *text)
{
    if (st->failure)
        return;
    st->failure = text;
    note_position(st);
    XML_StopParser(st->parser, XML_FALSE);
}

// A callback that is absent counts as going on.
bool call(xml_state *st, xml_callback cb)
{
    if (!cb || cb(st->doc))
        return true;
    fail(st, TEXT_CANCELLED);
    return false;
}

bool deliver_run(xml_state *st)
{
    if (!st->run_pending)
        return true;
    xml_document *doc = st->doc;
    // The text belongs to no attribute or instruction.
    doc->name = nullptr;
    doc->name_length = 0;
    doc->value = st->run;
    doc->value_length = (uint32_t)st->run_length;
    bool ok = call(st, doc->content);
    doc->value = nullptr;
    doc->value_length = 0;
    st->run_length = 0;
    st->run_pending = false;
    return ok;
}

// Doubling, so that long runs stay linear.
bool append_run(xml_state *st, const char *bytes, size_t n)
{
    if (st->run_length + n > UINT32_MAX) {
        fail(st, TEXT_NO_MEMORY);
        return false;
    }
    if (st->run_length + n > st->run_capacity) {
        size_t capacity = st->run_capacity ? st->run_capacity : 256;
        while (capacity < st->run_length + n)
            capacity *= 2;
        char *grown = (char *)SDL_realloc(st->run, capacity);
        if (!grown) {
            fail(st, TEXT_NO_MEMORY);
            return false;
        }
        st->run = grown;
        st->run_capacity = capacity;
    }
    memcpy(st->run + st->run_length, bytes, n);
    st->run_length += n;
    return true;
}

bool within_budget(xml_state *st, size_t extra)
{
    if (st->open_bytes + extra < XML_NAME_BUDGET)
        return true;
    fail(st, TEXT_OVERFLOW);
    return false;
}

// The start of every event but text: the pending run goes first. Null when
// the parse has failed already or fails now.
xml_state *begin_event(void *user)
{
    xml_state *st = (xml_state *)user;
    if (st->failure)
        return nullptr;
    return deliver_run(st) ? st : nullptr;
}

void XMLCALL on_element_start(void *user, const XML_Char *name, const XML_Char **attributes)
{
    xml_state *st = begin_event(user);
    if (!st)
        return;
    size_t name_length = strlen(name);
    if (!within_budget(st, name_length + 1) || st->open_count >= MAX_OPEN) {
        fail(st, TEXT_OVERFLOW);
        return;
    }
    st->open_share[st->open_count++] = (uint16_t)(name_length + 1);
    st->open_bytes += name_length + 1;
    xml_document *doc = st->doc;
    doc->name = nullptr;
    doc->name_length = 0;
    doc->value = name;
    doc->value_length = (uint32_t)name_length;
    if (!call(st, doc->element_start))
        return;
    for (const XML_Char **a = attributes; a[0]; a += 2) {
        size_t attr_length = strlen(a[0]);
        if (!within_budget(st, attr_length + 1))
            return;
        // An empty value is never delivered.
        if (!a[1][0])
            continue;
        doc->name = a[0];
        doc->name_length = (uint32_t)attr_length;
        doc->value = a[1];
        doc->value_length = (uint32_t)strlen(a[1]);
        bool ok = call(st, doc->attribute);
        doc->name = nullptr;
        doc->name_length = 0;
        if (!ok)
            return;
    }
}

void XMLCALL on_element_end(void *user, const XML_Char *)
{
    xml_state *st = begin_event(user);
    if (!st)
        return;
    if (st->open_count > 0)
        st->open_bytes -= st->open_share[--st->open_count];
    call(st, st->doc->element_end);
}

void XMLCALL on_text(void *user, const XML_Char *bytes, int length)
{
    xml_state *st = (xml_state *)user;
    if (st->failure || length <= 0)
        return;
    if (append_run(st, bytes, (size_t)length))
        st->run_pending = true;
}

void XMLCALL on_instruction(void *user, const XML_Char *target, const XML_Char *data)
{
    xml_state *st = begin_event(user);
    if (!st)
        return;
    size_t target_length = strlen(target);
    if (!within_budget(st, target_length + 1))
        return;
    // An instruction without text is never delivered.
    if (!data || !data[0])
        return;
    xml_document *doc = st->doc;
    doc->name = target;
    doc->name_length = (uint32_t)target_length;
    doc->value = data;
    doc->value_length = (uint32_t)strlen(data);
    call(st, doc->processing_instruction);
    doc->name = nullptr;
    doc->name_length = 0;
}

// A reference whose replacement text lies outside the document: an entity
// declared SYSTEM or PUBLIC, or one an outside DTD might define. Nothing
// outside is ever read; the reference stays in the text as written.
void keep_reference(xml_state *st, const char *name, size_t length)
{
    if (st->failure || st->open_count == 0)
        return;
    if (append_run(st, "&", 1) && append_run(st, name, length) && append_run(st, ";", 1))
        st->run_pending = true;
}

// Reached for a reference to an entity no declaration here defines (a
// document naming an outside DTD).
void XMLCALL on_skipped_entity(void *user, const XML_Char *name, int is_parameter_entity)
{
    if (!is_parameter_entity)
        keep_reference((xml_state *)user, name, strlen(name));
}

// expat hands everything no other handler takes to this one; inside an
// element that is only a reference to an outside entity ("&e;"): character
// references, predefined and internal entities arrive as text.
void XMLCALL on_other(void *user, const XML_Char *bytes, int length)
{
    if (length >= 3 && bytes[0] == '&' && bytes[1] != '#' && bytes[length - 1] == ';')
        keep_reference((xml_state *)user, bytes + 1, (size_t)length - 2);
}

const char *expat_failure_text(xml_state *st, enum XML_Error code)
{
    switch (code) {
    case XML_ERROR_ABORTED:
        return st->failure ? st->failure : TEXT_CANCELLED;
    case XML_ERROR_NO_MEMORY:
        return TEXT_NO_MEMORY;
    case XML_ERROR_NO_ELEMENTS:
    case XML_ERROR_UNCLOSED_TOKEN:
    case XML_ERROR_PARTIAL_CHAR:
    case XML_ERROR_UNCLOSED_CDATA_SECTION:
        return TEXT_INCOMPLETE;
    case XML_ERROR_TAG_MISMATCH:
        return TEXT_CLOSE_TAG;
    case XML_ERROR_UNDEFINED_ENTITY:
    case XML_ERROR_BAD_CHAR_REF:
    case XML_ERROR_RECURSIVE_ENTITY_REF:
    case XML_ERROR_BINARY_ENTITY_REF:
    case XML_ERROR_ATTRIBUTE_EXTERNAL_ENTITY_REF:
    case XML_ERROR_ASYNC_ENTITY:
    case XML_ERROR_AMPLIFICATION_LIMIT_BREACH:
        return TEXT_REFERENCE;
    default:
        return TEXT_SYNTAX;
    }
}

int finish(xml_document *doc, const char *failure)
{
    if (failure) {
        doc->status = -1;
        doc->error = failure;
    } else {
        doc->status = 1;
    }
    doc->value = nullptr;
    doc->value_length = 0;
    doc->name = nullptr;
    doc->name_length = 0;
    if (doc->document_end)
        doc->document_end(doc);
    return failure ? 0 : 1;
}

}  // namespace

int xml_parse(const char *bytes, size_t length, xml_document *doc)
{
    if (!doc)
        return 0;
    doc->status = 0;
    doc->error = nullptr;
    doc->line = doc->byte_in_line = doc->total = 0;
    doc->value = doc->name = nullptr;
    doc->value_length = doc->name_length = 0;
    if (doc->document_start && !doc->document_start(doc))
        return finish(doc, TEXT_CANCELLED);
    xml_state *st = (xml_state *)SDL_calloc(1, sizeof(xml_state));
    if (!st)
        return finish(doc, TEXT_NO_MEMORY);
    if (length == 0 || !bytes) {
        SDL_free(st);
        return finish(doc, TEXT_INCOMPLETE);
    }
    st->doc = doc;
    // No external-entity handler: no outside entity or DTD is ever read.
    st->parser = XML_ParserCreate(nullptr);
    if (!st->parser) {
        SDL_free(st);
        return finish(doc, TEXT_NO_MEMORY);
    }
    XML_SetUserData(st->parser, st);
    XML_SetElementHandler(st->parser, on_element_start, on_element_end);
    XML_SetCharacterDataHandler(st->parser, on_text);
    XML_SetProcessingInstructionHandler(st->parser, on_instruction);
    XML_SetSkippedEntityHandler(st->parser, on_skipped_entity);
    // The expanding form: internal entities are still replaced by their text.
    XML_SetDefaultHandlerExpand(st->parser, on_other);

    const char *failure = nullptr;
    // expat takes int lengths: feed big input in slices.
    const size_t slice = (size_t)1 << 30;
    size_t offset = 0;
    do {
        size_t n = length - offset < slice ? length - offset : slice;
        bool last = offset + n == length;
        enum XML_Status status = XML_Parse(st->parser, bytes + offset, (int)n, last ? XML_TRUE : XML_FALSE);
        offset += n;
        if (status == XML_STATUS_ERROR) {
            enum XML_Error code = XML_GetErrorCode(st->parser);
            failure = expat_failure_text(st, code);
            // Where expat stopped, unless a callback failed first.
            if (!st->failure)
                note_position(st);
            break;
        }
        if (status != XML_STATUS_OK) {
            failure = TEXT_UNEXPECTED;
            break;
        }
    } while (offset < length);
    // A complete document has closed its root, so no text is pending here.
    if (!failure && st->failure)
        failure = st->failure;
    if (!failure) {
        doc->line = (uint32_t)XML_GetCurrentLineNumber(st->parser);
        doc->byte_in_line = (uint32_t)XML_GetCurrentColumnNumber(st->parser);
        doc->total = (uint32_t)length;
    }
    XML_ParserFree(st->parser);
    SDL_free(st->run);
    SDL_free(st);
    return finish(doc, failure);
}

int xml_parse_file(const char *path, xml_document *doc)
{
    if (!doc)
        return 0;
    size_t length = 0;
    char *bytes = path ? vfs_read_file(path, &length) : nullptr;
    if (!bytes) {
        doc->status = -1;
        doc->error = "Couldn't load file";
        return 0;
    }
    int result = xml_parse(bytes, length, doc);
    SDL_free(bytes);
    return result;
}
