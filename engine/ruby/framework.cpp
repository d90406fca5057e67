/*
 * Checks the header of a bytecode block, runs it under protection, and then confirms that the
 * names start-up depends on are defined. framework_load takes the embedded block's length from
 * that block's own header and calls framework_check only after loading succeeded. Each function
 * answers null on success or a message saying why it failed.
 */
#include "ruby/framework.h"

#include <mruby.h>
#include <mruby/irep.h>
#include <string.h>

#include "ruby/ruby_call.h"

static const char RITE_IDENT[] = "RITE0300";

static uint32_t be32(const uint8_t *p)
{
    // Reads four bytes as a big-endian number; bytes 00 00 01 00 give 256.
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

const char *framework_load_block(mrb_state *mrb, const uint8_t *block, size_t length)
{
    // Header: identifier and version (8 bytes), then the block's size.
    if (!block || length < 20 || memcmp(block, RITE_IDENT, 8) != 0)
        return "the framework bytecode is missing or not for this interpreter";
    uint32_t size = be32(block + 8);
    // The size recorded in the header must fit in the bytes handed over.
    if (size > length)
        return "the framework bytecode is truncated";
    struct load { const uint8_t *b; size_t n; };
    load l = {block, size};
    mrb_value v;
    bool raised = ruby_protect(mrb, [](mrb_state *m, void *d) -> mrb_value {
        load *x = (load *)d;
        return mrb_load_irep_buf(m, x->b, x->n);
    }, &l, &v);
    // An exception that the load leaves in mrb->exc counts as a failure too, not only one that
    // propagates.
    if (raised || mrb->exc) {
        report_ruby_exception(mrb);
        return "the framework raised while loading";
    }
    return nullptr;
}

const char *framework_check(mrb_state *mrb)
{
    struct RClass *zub = ruby_class_get(mrb, "ZUB");
    if (!zub)
        return "the framework does not define ZUB";
    if (!ruby_class_get_under(mrb, zub, "OpenEntity"))
        return "the framework does not define ZUB::OpenEntity";
    // The runtime object's class; without it start-up cannot go on.
    if (!ruby_class_get(mrb, "ZUBRuntime"))
        return "the framework does not define ZUBRuntime";
    return nullptr;
}

const char *framework_load(mrb_state *mrb)
{
    // The length comes from the size field at offset 8, the same field framework_load_block reads.
    uint32_t size = be32(zub_framework_irep + 8);
    const char *err = framework_load_block(mrb, zub_framework_irep, size);
    return err ? err : framework_check(mrb);
}
