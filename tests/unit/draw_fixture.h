/*
 * Builds, for each test, a fresh mruby interpreter wired into the engine's globals. An FFI::Draw
 * instance is reachable both as engine_runtime.ffi_draw and as $ffi, and a pooled command buffer
 * is set as render_current_commands. SetUp saves the engine, buffer and FFI globals before
 * touching them, and TearDown restores them after closing the interpreter, so a test may overwrite
 * any of them. Drawing calls append opcode-prefixed records to the buffer. ops() lists their
 * opcodes by skipping each record's fields with the matching reader, and the only helpers decode a
 * buffer that must hold exactly one record.
 */
#pragma once
// A bare interpreter with FFI::Draw and a command buffer that the drawing
// paths write to, inside a pass; the records they write are read back.
// before_drawing() runs once the interpreter is open, before FFI::Draw is
// defined (a test that wants the real framework loads it there).

#include <gtest/gtest.h>

#include <mruby.h>
#include <mruby/compile.h>
#include <mruby/variable.h>

#include <string>
#include <vector>

#include "core/engine.h"
#include "core/threadstream.h"
#include "render/draw.h"
#include "render/render_cmd.h"
#include "ruby/ffi.h"
#include "ruby/ruby_call.h"

class DrawFixture : public ::testing::Test {
protected:
    // Does nothing by default. An override that hits a fatal assertion makes SetUp return before
    // the symbols are interned and FFI::Draw is defined.
    virtual void before_drawing() {}

    void SetUp() override
    {
        // The pool must be up before threadstream_get below; TearDown quits it last.
        ASSERT_TRUE(threadstream_pool_init());
        // The globals are copied before anything changes them, so TearDown can restore them even
        // when a test replaces engine_runtime.runtime or render_current_commands.
        saved = engine_runtime;
        saved_commands = render_current_commands;
        saved_ffi_runtime = ffi_runtime;
        saved_ffi_context = ffi_render_context;
        mrb = mrb_open();
        ASSERT_NE(mrb, nullptr);
        // Set before before_drawing, so the hook already sees the interpreter through
        // engine_runtime.
        engine_runtime.mrb = mrb;
        before_drawing();
        if (HasFatalFailure()) return;
        // Interned in this interpreter; TearDown empties draw_symbols because the symbols die with
        // it.
        draw_intern_symbols();
        struct RClass *ffi = mrb_define_module(mrb, "FFI");
        struct RClass *draw = mrb_define_class_under(mrb, ffi, "Draw", mrb->object_class);
        draw_register(mrb, draw);
        engine_runtime.ffi_draw_class = draw;
        // The same object is later stored in $ffi, so Ruby code and the C paths that pass
        // engine_runtime.ffi_draw see one instance.
        engine_runtime.ffi_draw = mrb_obj_new(mrb, draw, 0, nullptr);
        mrb_gv_set(mrb, mrb_intern_lit(mrb, "$ffi"), engine_runtime.ffi_draw);
        buf = threadstream_get();
        ASSERT_NE(buf, nullptr);
        // Every drawing path writes into whatever render_current_commands points at; tests that
        // set it to null or swap buffers rely on this.
        render_current_commands = buf;
        // Primitive records are written only inside a pass; the tests of
        // top-level commands step out of it.
        draw_place_set(DRAW_PLACE_PASS);
    }

    void TearDown() override
    {
        // The place goes back to top level before the buffer is released, since tests move it
        // freely.
        draw_place_set(DRAW_PLACE_TOP_LEVEL);
        render_current_commands = saved_commands;
        // buf is still null when SetUp stopped on a fatal failure before threadstream_get.
        if (buf) threadstream_release(buf);
        mrb_close(mrb);
        engine_runtime = saved;
        ffi_runtime = saved_ffi_runtime;
        ffi_render_context = saved_ffi_context;
        // A default-constructed table drops the symbols interned in the interpreter just closed.
        draw_symbols = draw_symbol_table{};
        threadstream_pool_quit();
    }

    // Runs Ruby source; the test fails when it raises.
    mrb_value eval(const std::string &source)
    {
        // The returned value is only meaningful when nothing raised.
        mrb_value v = mrb_load_string(mrb, source.c_str());
        if (mrb->exc) {
            ADD_FAILURE() << source << "\nraised " << ruby_inspect_cstr(mrb, mrb_obj_value(mrb->exc));
            // Cleared so the next eval, and any test that checks mrb->exc, starts without this
            // exception.
            mrb->exc = nullptr;
        }
        return v;
    }

    // Runs Ruby source that should raise; the exception's class name.
    std::string eval_raises(const std::string &source)
    {
        mrb_load_string(mrb, source.c_str());
        // An empty name when nothing raised makes a comparison with an exception class fail.
        if (!mrb->exc) return "";
        std::string name = mrb_class_name(mrb, mrb->exc->c);
        // Cleared so later checks of mrb->exc only see new exceptions.
        mrb->exc = nullptr;
        return name;
    }

    // Walks the whole buffer from offset 0: reads each opcode, then skips that record's fields.
    std::vector<uint32_t> ops()
    {
        std::vector<uint32_t> out;
        buf->read_pos = 0;
        while (!threadstream_at_end(buf)) {
            uint32_t op = threadstream_read_int(buf);
            out.push_back(op);
            skip_fields(op);
        }
        // Rewound so a later read, such as in only(), starts at the first record.
        buf->read_pos = 0;
        return out;
    }

    // Reads the fields into throwaway locals with the same reader the renderer uses, leaving
    // read_pos at the next opcode. String-only commands carry one string and the flag commands one
    // integer. An opcode not listed sets buf->error.
    void skip_fields(uint32_t op)
    {
        render_rect_record r;
        render_sprite_record s;
        render_line_record l;
        render_label_record lb;
        render_triangle_record t;
        render_screenshot_record sc;
        render_grid_record g;
        render_upload_record u;
        render_cursor_image_record c;
        switch (op) {
        case RENDER_CMD_SOLID:
        case RENDER_CMD_BORDER: render_cmd_read_rect(buf, &r); break;
        case RENDER_CMD_SPRITE: render_cmd_read_sprite(buf, &s); break;
        case RENDER_CMD_LINE: render_cmd_read_line(buf, &l); break;
        case RENDER_CMD_LABEL: render_cmd_read_label(buf, &lb); break;
        case RENDER_CMD_TRIANGLE: render_cmd_read_triangle(buf, &t); break;
        case RENDER_CMD_SCREENSHOT: render_cmd_read_screenshot(buf, &sc); break;
        case RENDER_CMD_SET_GRID: render_cmd_read_grid(buf, &g); break;
        case RENDER_CMD_UPLOAD_PIXELS: render_cmd_read_upload(buf, &u); break;
        case RENDER_CMD_SET_CURSOR_IMAGE: render_cmd_read_cursor_image(buf, &c); break;
        case RENDER_CMD_UNLOAD_TEXTURE:
        case RENDER_CMD_OPEN_URL:
        case RENDER_CMD_SET_SYSTEM_CURSOR: threadstream_read_string(buf, nullptr); break;
        case RENDER_CMD_SHOW_CURSOR:
        case RENDER_CMD_SET_FULLSCREEN:
        case RENDER_CMD_MOUSE_GRAB: threadstream_read_int(buf); break;
        default: buf->error = 1; break;
        }
    }

    // Reads the single record in the buffer, which must have opcode op.
    template <typename R> R only(uint32_t op, bool (*read)(threadstream *, R *))
    {
        std::vector<uint32_t> all = ops();
        EXPECT_EQ(all, std::vector<uint32_t>{op});
        R rec{};
        buf->read_pos = 0;
        // Skips the opcode word so the reader starts at the record's fields.
        threadstream_read_int(buf);
        EXPECT_TRUE(read(buf, &rec));
        return rec;
    }

    render_sprite_record only_sprite() { return only<render_sprite_record>(RENDER_CMD_SPRITE, render_cmd_read_sprite); }
    render_triangle_record only_triangle()
    {
        return only<render_triangle_record>(RENDER_CMD_TRIANGLE, render_cmd_read_triangle);
    }
    render_line_record only_line() { return only<render_line_record>(RENDER_CMD_LINE, render_cmd_read_line); }
    render_label_record only_label() { return only<render_label_record>(RENDER_CMD_LABEL, render_cmd_read_label); }
    render_screenshot_record only_screenshot()
    {
        return only<render_screenshot_record>(RENDER_CMD_SCREENSHOT, render_cmd_read_screenshot);
    }

    // Empties the buffer in place, keeping the same buffer attached. The error flag is cleared
    // too, so a later check sees only new errors.
    void reset_buffer()
    {
        buf->length = 0;
        buf->read_pos = 0;
        buf->error = 0;
    }

    mrb_state *mrb = nullptr;
    // Owned by the fixture from SetUp until TearDown releases it; a test that swaps it must leave
    // a live buffer here.
    threadstream *buf = nullptr;
    engine_runtime_record saved;
    threadstream *saved_commands = nullptr;
    engine_runtime_record *saved_ffi_runtime = nullptr;
    render_context *saved_ffi_context = nullptr;
};
