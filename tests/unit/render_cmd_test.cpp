// Layout of the render command stream: opcode classes, record round trips
// and the reading of truncated records.
#include <gtest/gtest.h>
#include <string.h>

#include "core/threadstream.h"
#include "render/render_cmd.h"
#include "render/renderstream.h"

namespace {

// Checks the byte layout that the render_cmd_* writers put into a threadstream and that the
// matching readers take back: which opcodes belong at top level and which only inside a pass,
// field-for-field round trips, and reads that hit the end of the buffer mid-record. Each test
// takes a threadstream from threadstream_get through this guard, which releases it when the scope
// ends. Records are read in the order they were written, and the opcode word is taken off with
// threadstream_read_int before a record reader is called. The truncation tests copy a prefix of a
// whole encoding into a fresh stream, so each cut falls on a four-byte word boundary. The sprite,
// rect and line readers are expected to return false, set the error flag and leave 0 in every
// field they did not get.
struct stream {
    threadstream *buf = threadstream_get();
    ~stream() { threadstream_release(buf); }
};

}  // namespace

TEST(RenderCmd, OpcodesStandEitherAtTopLevelOrInAPass)
{
    // The two tables together cover 0 to 18, and no opcode is in both, so every assigned opcode is
    // valid in exactly one context.
    const int top[] = {0, 6, 7, 8, 10, 11, 12, 13, 14, 15, 16, 18};
    const int in_pass[] = {1, 2, 3, 4, 5, 9, 17};
    for (int op : top) {
        EXPECT_TRUE(render_cmd_is_top_level((uint32_t)op)) << op;
        EXPECT_FALSE(render_cmd_is_in_pass((uint32_t)op)) << op;
    }
    for (int op : in_pass) {
        EXPECT_TRUE(render_cmd_is_in_pass((uint32_t)op)) << op;
        EXPECT_FALSE(render_cmd_is_top_level((uint32_t)op)) << op;
    }
    // Anything from 19 up, including the all-ones word, belongs to neither class, so a reader can
    // reject it wherever it appears.
    for (uint32_t op : {19u, 100u, 0xFFFFFFFFu}) {
        EXPECT_FALSE(render_cmd_is_top_level(op)) << op;
        EXPECT_FALSE(render_cmd_is_in_pass(op)) << op;
    }
}

TEST(RenderCmd, FrameHeaderIsTimestampThenFrameKind)
{
    stream s;
    // The frame header is two words, 8 bytes in all: the timestamp given here, then the frame kind
    // tag.
    ASSERT_TRUE(render_cmd_write_frame_header(s.buf, 1234));
    ASSERT_EQ(s.buf->length, 8u);
    EXPECT_EQ(threadstream_read_int(s.buf), 1234u);
    EXPECT_EQ(threadstream_read_int(s.buf), (uint32_t)RENDERSTREAM_KIND_FRAME);
}

TEST(RenderCmd, SpriteRecordRoundTripsEveryFieldInOrder)
{
    stream s;
    // Starting from the defaults gives a fully set record; every field is then overwritten so that
    // a swapped or skipped field shows up.
    render_sprite_record in = render_sprite_defaults();
    in.path = "sprites/a.png";
    float *floats[] = {&in.x, &in.y, &in.z, &in.w, &in.h, &in.angle_x, &in.angle_y, &in.angle,
                       &in.tile_x, &in.tile_y, &in.tile_w, &in.tile_h, &in.source_x, &in.source_y, &in.source_w,
                       &in.source_h, &in.angle_anchor_x, &in.angle_anchor_y};
    float v = 1.5f;
    // v is bumped before each store, so the 18 floats get the distinct values 2.5, 3.5, up to
    // 19.5.
    for (float *f : floats) *f = (v += 1.0f);
    in.r = 1, in.g = 2, in.b = 3, in.a = 4, in.flip_horizontally = 1, in.flip_vertically = 0;
    in.blendmode = 3, in.texture_scale = 200;
    ASSERT_TRUE(render_cmd_write_sprite(s.buf, &in));
    // opcode, the path record (4 + 16), 26 four-byte fields
    EXPECT_EQ(s.buf->length, 4u + 20u + 26u * 4u);

    EXPECT_EQ(threadstream_read_int(s.buf), (uint32_t)RENDER_CMD_SPRITE);
    render_sprite_record out;
    ASSERT_TRUE(render_cmd_read_sprite(s.buf, &out));
    EXPECT_STREQ(out.path, "sprites/a.png");
    // The byte count runs from x to the end of texture_scale (plus 4 for its own size), so this
    // comparison relies on those 26 fields lying contiguously in the struct, in the order they are
    // written to the stream.
    EXPECT_EQ(memcmp(&in.x, &out.x, (const char *)&in.texture_scale - (const char *)&in.x + 4), 0);
    // Being at the end shows the reader consumed exactly the bytes the writer produced, no more
    // and no fewer.
    EXPECT_TRUE(threadstream_at_end(s.buf));
}

TEST(RenderCmd, LabelTriangleUploadAndPassHeaderRoundTrip)
{
    stream s;
    // The initialisers are positional, so they depend on the field order of each record struct;
    // the text holds a non-ASCII character to check that multi-byte strings survive, and the null
    // font must come back null.
    render_label_record label = {1, 2, 3, "héllo", nullptr, 0.5f, 2, 10, 20, 30, 40, 1, 4};
    render_triangle_record tri = {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 14, nullptr, 0.25f, 0.5f, 1, 2, 3, 4, 2, 125};
    const uint8_t pixels[8] = {1, 2, 3, 4, 5, 0, 7, 8};
    // A pixels_length of 8 matches 2 x 1 pixels at 4 bytes each; the zero byte inside the block
    // checks that the pixels travel as a counted block and are not cut short at a zero.
    render_upload_record up = {"px", 2, 1, pixels, 8};
    render_pass_header hdr = {1, 2, 3, 4, "target", 640, 360, 1, 0};
    ASSERT_TRUE(render_cmd_write_label(s.buf, &label));
    ASSERT_TRUE(render_cmd_write_triangle(s.buf, &tri));
    ASSERT_TRUE(render_cmd_write_upload(s.buf, &up));
    ASSERT_TRUE(render_cmd_write_pass_header(s.buf, &hdr));

    render_label_record l;
    EXPECT_EQ(threadstream_read_int(s.buf), (uint32_t)RENDER_CMD_LABEL);
    ASSERT_TRUE(render_cmd_read_label(s.buf, &l));
    EXPECT_STREQ(l.text, "héllo");
    EXPECT_EQ(l.font, nullptr);
    EXPECT_EQ(l.size_enum, 0.5f);
    EXPECT_EQ(l.alignment, 2);
    EXPECT_EQ(l.a, 40);
    EXPECT_EQ(l.vertical_alignment, 1);
    EXPECT_EQ(l.blendmode, 4);

    render_triangle_record t;
    EXPECT_EQ(threadstream_read_int(s.buf), (uint32_t)RENDER_CMD_TRIANGLE);
    ASSERT_TRUE(render_cmd_read_triangle(s.buf, &t));
    EXPECT_EQ(t.z3, 9.0f);
    EXPECT_EQ(t.a, 14);
    EXPECT_EQ(t.path, nullptr);
    EXPECT_EQ(t.source_x, 0.25f);
    EXPECT_EQ(t.source_y3, 4.0f);
    EXPECT_EQ(t.texture_scale, 125);

    render_upload_record u;
    EXPECT_EQ(threadstream_read_int(s.buf), (uint32_t)RENDER_CMD_UPLOAD_PIXELS);
    ASSERT_TRUE(render_cmd_read_upload(s.buf, &u));
    EXPECT_STREQ(u.name, "px");
    EXPECT_EQ(u.width, 2);
    EXPECT_EQ(u.pixels_length, 8u);
    EXPECT_EQ(memcmp(u.pixels, pixels, 8), 0);

    render_pass_header h;
    // No opcode word is read before the pass header, and the stream is at its end afterwards, so
    // the pass header writer emits no opcode of its own.
    ASSERT_TRUE(render_cmd_read_pass_header(s.buf, &h));
    EXPECT_STREQ(h.target, "target");
    EXPECT_EQ(h.render_height, 360);
    EXPECT_EQ(h.render_transient, 1);
    EXPECT_EQ(h.clear_before_render, 0);
    EXPECT_TRUE(threadstream_at_end(s.buf));
}

TEST(RenderCmd, TruncatedRecordsReadAsFailures)
{
    // Cut a screenshot record after each of its words in turn: every cut
    // reads as a failure with the error flag set, never as a record.
    stream whole;
    render_screenshot_record shot = {"a.png", 1, 2, 3, 4, 0, 255, 255, 255, 0};
    ASSERT_TRUE(render_cmd_write_screenshot(whole.buf, &shot));
    // Cuts start at 4, so the opcode word is always present and is read off below; they stop
    // before the full length, so every cut leaves at least one word of the record missing.
    for (uint64_t cut = 4; cut < whole.buf->length; cut += 4) {
        stream s;
        // Reserving room, copying the prefix and setting length by hand gives a stream that simply
        // ends at cut.
        threadstream_reserve(s.buf, cut);
        memcpy(s.buf->data, whole.buf->data, cut);
        s.buf->length = cut;
        // Takes off the opcode, as a dispatcher does before it calls the record reader.
        threadstream_read_int(s.buf);
        render_screenshot_record out;
        EXPECT_FALSE(render_cmd_read_screenshot(s.buf, &out)) << cut;
        EXPECT_TRUE(s.buf->error) << cut;
    }
}

TEST(RenderCmd, CutSpriteRecordsKeepTheFieldsBeforeTheCut)
{
    // Every field of a whole record is read; a record cut after any word
    // reads as a failure whose fields before the cut are kept, the rest 0.
    stream whole;
    render_sprite_record in = render_sprite_defaults();
    in.path = "sprites/a.png";
    float *floats[] = {&in.x, &in.y, &in.z, &in.w, &in.h, &in.angle_x, &in.angle_y, &in.angle,
                       &in.tile_x, &in.tile_y, &in.tile_w, &in.tile_h, &in.source_x, &in.source_y, &in.source_w,
                       &in.source_h, &in.angle_anchor_x, &in.angle_anchor_y};
    float v = 0.25f;
    for (float *f : floats) *f = (v += 1.0f);
    in.r = 1, in.g = 2, in.b = 3, in.a = 4, in.flip_horizontally = 5, in.flip_vertically = 6;
    in.blendmode = 7, in.texture_scale = 8;
    ASSERT_TRUE(render_cmd_write_sprite(whole.buf, &in));
    // With this 13-character path, the 26 fixed words start at byte 24: the opcode word plus the
    // 20-byte path record, the same sizes the round-trip test checks.
    const uint64_t fixed_start = 4 + 20;  // opcode and path record
    const char *first = (const char *)&in.x;
    // Unlike the screenshot loop, this one includes the full length, so the last pass runs the
    // success path through the same checks.
    for (uint64_t cut = 4; cut <= whole.buf->length; cut += 4) {
        stream s;
        threadstream_reserve(s.buf, cut);
        memcpy(s.buf->data, whole.buf->data, cut);
        s.buf->length = cut;
        threadstream_read_int(s.buf);
        render_sprite_record out;
        // The 0xAB fill makes any field that the reader neither set nor zeroed show up as a
        // mismatch.
        memset(&out, 0xAB, sizeof out);
        bool complete = cut == whole.buf->length;
        EXPECT_EQ(render_cmd_read_sprite(s.buf, &out), complete) << cut;
        EXPECT_EQ(s.buf->error != 0, !complete) << cut;
        // Cuts at 4 to 20 end inside the path record; for those the test checks only the return
        // value and the error flag, not the contents of out.
        if (cut < fixed_start) continue;
        EXPECT_STREQ(out.path, "sprites/a.png") << cut;
        // Even on failure, read_pos equal to cut shows that every word present was consumed.
        EXPECT_EQ(s.buf->read_pos, cut) << cut;
        // The fields are 4-byte words in stream order from x on.
        const uint32_t *got = (const uint32_t *)(const void *)&out.x;
        const uint32_t *want = (const uint32_t *)(const void *)first;
        for (uint64_t k = 0; k < 26; k++) {
            // Field k is whole only if its four bytes end at or before the cut; e.g. at cut 32, k
            // 0 (bytes 24 to 27) and k 1 (28 to 31) are kept, and k 2 onward must read 0.
            if (fixed_start + 4 * k + 4 <= cut)
                EXPECT_EQ(got[k], want[k]) << cut << " " << k;
            else
                EXPECT_EQ(got[k], 0u) << cut << " " << k;
        }
    }
}

TEST(RenderCmd, CutRectAndLineRecordsReadAsFailures)
{
    stream whole;
    render_rect_record rect = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    render_line_record line = {11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
    ASSERT_TRUE(render_cmd_write_solid(whole.buf, &rect));
    ASSERT_TRUE(render_cmd_write_line(whole.buf, &line));
    // The rect record is its opcode plus ten four-byte words, so the line record's opcode starts
    // at byte 44.
    const uint64_t line_start = 4 + 10 * 4;
    for (uint64_t cut = 4; cut <= whole.buf->length; cut += 4) {
        stream s;
        threadstream_reserve(s.buf, cut);
        memcpy(s.buf->data, whole.buf->data, cut);
        s.buf->length = cut;
        threadstream_read_int(s.buf);
        render_rect_record r;
        memset(&r, 0xAB, sizeof r);
        // The rect is whole once all 44 of its bytes are present, which is every cut from
        // line_start up to the full length.
        bool rect_whole = cut >= line_start;
        EXPECT_EQ(render_cmd_read_rect(s.buf, &r), rect_whole) << cut;
        // x is the rect's first field, held in bytes 4 to 7, so it is present from cut 8 on.
        EXPECT_EQ(r.x, cut >= 8 ? 1.0f : 0.0f) << cut;
        EXPECT_EQ(r.blendmode, rect_whole ? 10 : 0) << cut;
        if (!rect_whole) {
            // A partial rect still consumes every word up to the cut.
            EXPECT_EQ(s.buf->read_pos, cut) << cut;
            continue;
        }
        // At exactly 44 the line record has not even its opcode word, so there is nothing more to
        // read.
        if (cut == line_start) continue;
        // Takes off the line opcode before reading the line record.
        threadstream_read_int(s.buf);
        render_line_record l;
        memset(&l, 0xAB, sizeof l);
        bool line_whole = cut == whole.buf->length;
        EXPECT_EQ(render_cmd_read_line(s.buf, &l), line_whole) << cut;
        EXPECT_EQ(s.buf->error != 0, !line_whole) << cut;
        // y2 carries 15, the line's fifth word; it lies in bytes 64 to 67, so it is present once
        // the cut reaches 44 + 4 + 5 * 4 = 68.
        EXPECT_EQ(l.y2, cut >= line_start + 4 + 5 * 4 ? 15.0f : 0.0f) << cut;
        EXPECT_EQ(l.blendmode, line_whole ? 20 : 0) << cut;
        EXPECT_EQ(s.buf->read_pos, cut) << cut;
    }
}

TEST(RenderCmd, WritersLeaveAFailedBufferAlone)
{
    stream s;
    // With the error flag already set, the writers are expected to return false and append
    // nothing, so length stays 0.
    s.buf->error = 1;
    render_grid_record g = {0, 720, -1};
    EXPECT_FALSE(render_cmd_write_grid(s.buf, &g));
    EXPECT_FALSE(render_cmd_write_passes(s.buf, 1, 0));
    EXPECT_EQ(s.buf->length, 0u);
    // A null stream is expected to give false as well.
    EXPECT_FALSE(render_cmd_write_grid(nullptr, &g));
}
