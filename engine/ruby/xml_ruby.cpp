#include "ruby/xml_ruby.h"

#include <SDL_stdinc.h>
#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/hash.h>
#include <mruby/proc.h>
#include <mruby/string.h>
#include <string.h>

#include "core/vfs.h"
#include "core/xml.h"
#include "ruby/key_cache.h"
#include "ruby/ruby_call.h"

namespace {

// The interpreter's own String#strip! (Ruby code in this mruby) and
// #empty?, as found before any game code ran.
const void *own_strip = nullptr;
const void *own_empty = nullptr;

struct xml_builder {
    mrb_state *mrb;
    bool strip;
    bool native_text;  // String#strip! and #empty? are the interpreter's own
    mrb_value result;
    mrb_value current;           // element Hash
    mrb_value current_children;  // its children: Array
    mrb_value current_attributes;  // its attributes: Hash, nil until the first one
    mrb_value stack;             // enclosing elements, each followed by its children: Array
    int arena;                   // arena index with the tree's root held below it
    mrb_sym sym_type, sym_name, sym_children, sym_attributes, sym_data;
    mrb_sym sym_element, sym_content, sym_pi;
    const xml_document *doc;
    key_cache attribute_names;
    // The text run being appended.
    mrb_value run_text;
    const char *run_start;
    size_t run_length;
};

// What String's method of that name currently is: its C function or its
// procedure, null when there is none.
const void *method_identity(mrb_state *mrb, const char *name, bool keep_alive)
{
    struct RClass *cls = mrb->string_class;
    mrb_method_t m = mrb_method_search_vm(mrb, &cls, mrb_intern_cstr(mrb, name));
    if (MRB_METHOD_UNDEF_P(m))
        return nullptr;
    if (MRB_METHOD_FUNC_P(m))
        return (const void *)MRB_METHOD_FUNC(m);
    struct RProc *proc = MRB_METHOD_PROC(m);
    // Kept alive, so that no later procedure can take its address.
    if (keep_alive && proc)
        mrb_gc_register(mrb, mrb_obj_value(proc));
    return proc;
}

mrb_value new_element(mrb_state *mrb, xml_builder *b, mrb_value name, mrb_value *children)
{
    mrb_value h = mrb_hash_new_capa(mrb, 4);
    *children = mrb_ary_new(mrb);
    mrb_hash_set(mrb, h, mrb_symbol_value(b->sym_type), mrb_symbol_value(b->sym_element));
    mrb_hash_set(mrb, h, mrb_symbol_value(b->sym_name), name);
    mrb_hash_set(mrb, h, mrb_symbol_value(b->sym_children), *children);
    return h;
}

// Each callback runs its Ruby steps protected: nothing may unwind through
// the parser. An exception is reported and cancels the parse.
bool run_protected(xml_builder *b, mrb_value (*body)(mrb_state *, void *))
{
    bool raised = ruby_protect(b->mrb, body, b, nullptr);
    // Everything made is in the tree by now.
    mrb_gc_arena_restore(b->mrb, b->arena);
    if (raised) {
        report_ruby_exception(b->mrb);
        return false;
    }
    return true;
}

xml_builder *builder_of(xml_document *doc)
{
    return (xml_builder *)doc->user;
}

mrb_value value_string(mrb_state *mrb, const xml_document *doc)
{
    return mrb_str_new(mrb, doc->value, doc->value_length);
}

int on_document_start(xml_document *doc)
{
    xml_builder *b = builder_of(doc);
    b->doc = doc;
    mrb_state *mrb = b->mrb;
    // The stack holds the root, and the protected call keeps what it
    // returns in the arena: both stay held until the parse ends.
    mrb_value stack;
    bool raised = ruby_protect(mrb, [](mrb_state *m, void *d) -> mrb_value {
        xml_builder *b = (xml_builder *)d;
        mrb_value stack = mrb_ary_new(m);
        mrb_value children;
        mrb_ary_push(m, stack, new_element(m, b, mrb_nil_value(), &children));
        mrb_ary_push(m, stack, children);
        return stack;
    }, b, &stack);
    if (raised) {
        report_ruby_exception(mrb);
        return 0;
    }
    b->stack = stack;
    b->result = b->current = RARRAY_PTR(stack)[0];
    b->current_children = RARRAY_PTR(stack)[1];
    b->arena = mrb_gc_arena_save(mrb);
    return 1;
}

int on_element_start(xml_document *doc)
{
    return run_protected(builder_of(doc), [](mrb_state *mrb, void *d) -> mrb_value {
        xml_builder *b = (xml_builder *)d;
        mrb_value children;
        mrb_value element = new_element(mrb, b, value_string(mrb, b->doc), &children);
        mrb_ary_push(mrb, b->current_children, element);
        mrb_ary_push(mrb, b->stack, b->current);
        mrb_ary_push(mrb, b->stack, b->current_children);
        b->current = element;
        b->current_children = children;
        b->current_attributes = mrb_nil_value();
        return mrb_nil_value();
    });
}

int on_element_end(xml_document *doc)
{
    xml_builder *b = builder_of(doc);
    // The element that was current when this one started comes back.
    mrb_state *mrb = b->mrb;
    if (RARRAY_LEN(b->stack) >= 2) {
        b->current_children = mrb_ary_pop(mrb, b->stack);
        b->current = mrb_ary_pop(mrb, b->stack);
    } else {
        b->current = mrb_nil_value();
        b->current_children = mrb_nil_value();
    }
    return 1;
}

bool is_xml_blank(char c)
{
    // The only white space XML text can hold.
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Appends {type: :content, data:} with b->run_text, or a new String of
// b->run_start and b->run_length when that is undef.
bool append_content(xml_builder *b)
{
    return run_protected(b, [](mrb_state *mrb, void *d) -> mrb_value {
        xml_builder *b = (xml_builder *)d;
        mrb_value text = b->run_text;
        if (mrb_undef_p(text))
            text = mrb_str_new(mrb, b->run_start, b->run_length);
        mrb_value node = mrb_hash_new_capa(mrb, 2);
        mrb_hash_set(mrb, node, mrb_symbol_value(b->sym_type), mrb_symbol_value(b->sym_content));
        mrb_hash_set(mrb, node, mrb_symbol_value(b->sym_data), text);
        mrb_ary_push(mrb, b->current_children, node);
        return mrb_nil_value();
    });
}

int on_content(xml_document *doc)
{
    xml_builder *b = builder_of(doc);
    mrb_state *mrb = b->mrb;
    if (b->native_text) {
        const char *start = doc->value;
        const char *end = doc->value + doc->value_length;
        if (b->strip) {
            while (start < end && is_xml_blank(*start))
                start++;
            while (end > start && is_xml_blank(end[-1]))
                end--;
        }
        if (start == end)
            return 1;
        b->run_text = mrb_undef_value();
        b->run_start = start;
        b->run_length = (size_t)(end - start);
        return append_content(b);
    }
    // Someone redefined the String methods: send them, reporting what they
    // raise and dropping that run.
    mrb_value text = ruby_str_new(mrb, doc->value, doc->value_length);
    bool keep = !mrb->exc;
    if (keep && b->strip) {
        ruby_call(mrb, text, "strip!", 0, nullptr);
        keep = !mrb->exc;
    }
    if (keep)
        keep = mrb_test(ruby_call(mrb, text, "empty?", 0, nullptr)) == false && !mrb->exc;
    report_ruby_exception(mrb);
    if (!keep) {
        mrb_gc_arena_restore(mrb, b->arena);
        return 1;
    }
    b->run_text = text;
    return append_content(b);
}

int on_attribute(xml_document *doc)
{
    return run_protected(builder_of(doc), [](mrb_state *mrb, void *d) -> mrb_value {
        xml_builder *b = (xml_builder *)d;
        const xml_document *doc = b->doc;
        // Attributes arrive right after their element's start.
        mrb_value attributes = b->current_attributes;
        if (!mrb_hash_p(attributes)) {
            attributes = mrb_hash_new(mrb);
            mrb_hash_set(mrb, b->current, mrb_symbol_value(b->sym_attributes), attributes);
            b->current_attributes = attributes;
        }
        mrb_value name = key_cache_string(mrb, &b->attribute_names, doc->name, doc->name_length);
        mrb_hash_set(mrb, attributes, name, value_string(mrb, doc));
        return mrb_nil_value();
    });
}

int on_instruction(xml_document *doc)
{
    return run_protected(builder_of(doc), [](mrb_state *mrb, void *d) -> mrb_value {
        xml_builder *b = (xml_builder *)d;
        const xml_document *doc = b->doc;
        mrb_value node = mrb_hash_new_capa(mrb, 3);
        mrb_hash_set(mrb, node, mrb_symbol_value(b->sym_type), mrb_symbol_value(b->sym_pi));
        mrb_hash_set(mrb, node, mrb_symbol_value(b->sym_name), mrb_str_new(mrb, doc->name, doc->name_length));
        mrb_hash_set(mrb, node, mrb_symbol_value(b->sym_data), value_string(mrb, doc));
        mrb_ary_push(mrb, b->current_children, node);
        return mrb_nil_value();
    });
}

void on_document_end(xml_document *doc)
{
    xml_builder *b = builder_of(doc);
    b->current = b->current_children = b->current_attributes = b->stack = mrb_nil_value();
    if (doc->error)
        b->result = mrb_nil_value();
}

}  // namespace

void xml_ruby_remember_string_methods(mrb_state *mrb)
{
    own_strip = method_identity(mrb, "strip!", true);
    own_empty = method_identity(mrb, "empty?", true);
}

mrb_value xml_ruby_parse(mrb_state *mrb, const char *bytes, size_t length, bool strip)
{
    xml_builder b = {};
    b.mrb = mrb;
    b.strip = strip;
    b.native_text = own_strip && own_empty && method_identity(mrb, "strip!", false) == own_strip &&
                    method_identity(mrb, "empty?", false) == own_empty;
    b.result = mrb_nil_value();
    b.current = b.current_children = b.current_attributes = b.stack = mrb_nil_value();
    b.sym_type = mrb_intern_lit(mrb, "type");
    b.sym_name = mrb_intern_lit(mrb, "name");
    b.sym_children = mrb_intern_lit(mrb, "children");
    b.sym_attributes = mrb_intern_lit(mrb, "attributes");
    b.sym_data = mrb_intern_lit(mrb, "data");
    b.sym_element = mrb_intern_lit(mrb, "element");
    b.sym_content = mrb_intern_lit(mrb, "content");
    b.sym_pi = mrb_intern_lit(mrb, "pi");

    xml_document doc = {};
    doc.user = &b;
    doc.document_start = on_document_start;
    doc.document_end = on_document_end;
    doc.element_start = on_element_start;
    doc.content = on_content;
    doc.attribute = on_attribute;
    doc.element_end = on_element_end;
    doc.processing_instruction = on_instruction;

    // Ruby code that replaced the String methods runs during the parse and
    // could change the caller's String under us: parse a copy then.
    char *copy = nullptr;
    if (!b.native_text && length > 0) {
        copy = (char *)SDL_malloc(length);
        if (!copy)
            return mrb_nil_value();
        memcpy(copy, bytes, length);
        bytes = copy;
    }
    int arena = mrb_gc_arena_save(mrb);
    // Everything made while building stays reachable from the root; the
    // collector would only walk the growing tree again and again.
    bool was_disabled = mrb->gc.disabled;
    mrb->gc.disabled = TRUE;
    xml_parse(bytes, length, &doc);
    mrb->gc.disabled = was_disabled;
    key_cache_free(&b.attribute_names);
    SDL_free(copy);
    mrb_gc_arena_restore(mrb, arena);
    mrb_gc_protect(mrb, b.result);
    return b.result;
}

mrb_value ffi_misc_parse_xml(mrb_state *mrb, mrb_value)
{
    const char *bytes = nullptr;
    mrb_int length = 0;
    mrb_bool strip = FALSE;
    mrb_get_args(mrb, "sb", &bytes, &length, &strip);
    return xml_ruby_parse(mrb, bytes, (size_t)length, strip);
}

mrb_value ffi_misc_parse_xml_file(mrb_state *mrb, mrb_value)
{
    const char *path = nullptr;
    mrb_bool strip = FALSE;
    mrb_get_args(mrb, "zb", &path, &strip);
    size_t length = 0;
    char *bytes = vfs_read_file(path, &length);
    if (!bytes)
        return mrb_nil_value();
    mrb_value result = xml_ruby_parse(mrb, bytes, length, strip);
    SDL_free(bytes);
    return result;
}
