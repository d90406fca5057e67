/*
 * Tests a pooled, growable byte buffer that carries typed records from one thread to another.
 * Writers append ints, floats, pointers and length-prefixed byte runs and strings, each padded to
 * a multiple of 4 bytes, and readers take them back in the same order. An error flag latches on an
 * overrun read or a failed growth, and after that every writer refuses until the buffer is
 * released to the pool. Further tests cover writers that take mruby values, a first-in-first-out
 * queue of buffers with a summary of what it holds, and the pool's last-in-first-out reuse and its
 * cap on kept buffers.
 */
#include "core/threadstream.h"

#include <gtest/gtest.h>
#include <mruby.h>
#include <mruby/compile.h>
#include <mruby/string.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

class ThreadstreamTest : public ::testing::Test {
protected:
    // Each test gets a freshly initialised pool, and TearDown releases the tracked buffers before
    // quitting it, so every buffer goes back while the pool still exists.
    void SetUp() override { ASSERT_TRUE(threadstream_pool_init()); }
    void TearDown() override {
        TearDownBuffers();
        threadstream_pool_quit();
    }

    // A buffer owned by the test; released to the pool afterwards.
    threadstream *get() {
        // Buffers taken through get() are recorded in taken and released by TearDown. Tests that
        // call threadstream_get directly release their buffers themselves, because they check
        // which buffer comes back next.
        threadstream *buf = threadstream_get();
        EXPECT_NE(buf, nullptr);
        taken.push_back(buf);
        return buf;
    }
    void TearDownBuffers() {
        for (threadstream *buf : taken) threadstream_release(buf);
        taken.clear();
    }
    std::vector<threadstream *> taken;
};

// Copies only the written bytes [0, length), so comparisons ignore the unused tail of the
// capacity.
std::vector<uint8_t> bytes_of(const threadstream *buf) {
    return std::vector<uint8_t>(buf->data, buf->data + buf->length);
}

TEST_F(ThreadstreamTest, NewBufferIsEmptyWithInitialCapacity) {
    threadstream *buf = get();
    EXPECT_EQ(buf->capacity, 1024u);
    EXPECT_EQ(buf->length, 0u);
    EXPECT_EQ(buf->read_pos, 0u);
    EXPECT_EQ(buf->error, 0);
    EXPECT_EQ(buf->next, nullptr);
    EXPECT_TRUE(threadstream_at_end(buf));
}

// Growth doubles the capacity from its current value until the needed length fits.
TEST_F(ThreadstreamTest, CapacityDoublesUntilTheRecordsFit) {
    struct Case {
        int ints;
        uint64_t capacity;
    };
    // 256 ints are 1024 bytes and fit exactly. 257 ints need 1028, which doubles to 2048. 512 ints
    // fill 2048 exactly. 1025 ints need 4100: 1024 becomes 2048, then 4096 (still short), then
    // 8192.
    const Case cases[] = {{256, 1024}, {257, 2048}, {512, 2048}, {1025, 8192}};
    for (const Case &c : cases) {
        threadstream *buf = get();
        for (int i = 0; i < c.ints; ++i) ASSERT_TRUE(threadstream_write_int(buf, i));
        EXPECT_EQ(buf->length, (uint64_t)c.ints * 4) << c.ints << " ints";
        EXPECT_EQ(buf->capacity, c.capacity) << c.ints << " ints";
        // Contents survive each reallocation.
        for (int i = 0; i < c.ints; ++i) ASSERT_EQ(threadstream_read_int(buf), (uint32_t)i);
        EXPECT_TRUE(threadstream_at_end(buf));
        EXPECT_EQ(buf->error, 0);
    }
}

TEST_F(ThreadstreamTest, ReserveGrowsWithoutWriting) {
    threadstream *buf = get();
    // 4100 bytes doubles 1024 up to 8192, the same as for 1025 ints, while length stays 0 because
    // reserve only grows the capacity.
    ASSERT_TRUE(threadstream_reserve(buf, 4100));
    EXPECT_EQ(buf->capacity, 8192u);
    EXPECT_EQ(buf->length, 0u);
}

TEST_F(ThreadstreamTest, HugeReservationFailsAndSetsTheFlag) {
    // Doubling 1024 toward any of these sizes would pass 2^63 and wrap a 64-bit size, so reserve
    // must refuse them. It sets the flag and leaves the contents and capacity as they were.
    const uint64_t sizes[] = {UINT64_MAX, UINT64_MAX - 2, (uint64_t)1 << 63, ((uint64_t)1 << 63) + 1};
    for (uint64_t n : sizes) {
        threadstream *buf = get();
        ASSERT_TRUE(threadstream_write_int(buf, 42));
        EXPECT_FALSE(threadstream_reserve(buf, n)) << n;
        EXPECT_EQ(buf->error, 1) << n;
        // The old contents stay.
        EXPECT_EQ(buf->length, 4u);
        EXPECT_EQ(buf->capacity, 1024u);
        // The first stored byte is the low byte of the little-endian int 42.
        EXPECT_EQ(buf->data[0], 42);
    }
}

TEST_F(ThreadstreamTest, RecordLayouts) {
    struct Case {
        const char *name;
        void (*write)(threadstream *);
        std::vector<uint8_t> expected;
    };
    // Ints and floats take 4 little-endian bytes and a pointer takes 8. A byte run is a 4-byte
    // length, the data, a terminating zero, then zero padding up to a multiple of 4. "abc" is
    // 4+3+1=8, "abcd" is 4+4+1=9 padded to 12, and empty is 4+0+1=5 padded to 8. A null source
    // writes only the length word 0xFFFFFFFF.
    const Case cases[] = {
        {"int -2", [](threadstream *b) { threadstream_write_int(b, -2); }, {0xFE, 0xFF, 0xFF, 0xFF}},
        {"int 0x01020304", [](threadstream *b) { threadstream_write_int(b, 0x01020304); }, {4, 3, 2, 1}},
        {"float 1.0", [](threadstream *b) { threadstream_write_float(b, 1.0f); }, {0, 0, 0x80, 0x3F}},
        {"ptr", [](threadstream *b) { threadstream_write_ptr(b, (void *)(uintptr_t)0x1122334455667788ull); },
         {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}},
        {"0 bytes", [](threadstream *b) { threadstream_write_bytes(b, "", 0); }, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"3 bytes", [](threadstream *b) { threadstream_write_bytes(b, "abc", 3); },
         {3, 0, 0, 0, 'a', 'b', 'c', 0}},
        {"4 bytes", [](threadstream *b) { threadstream_write_bytes(b, "abcd", 4); },
         {4, 0, 0, 0, 'a', 'b', 'c', 'd', 0, 0, 0, 0}},
        {"string hi", [](threadstream *b) { threadstream_write_string(b, "hi"); }, {2, 0, 0, 0, 'h', 'i', 0, 0}},
        {"null bytes", [](threadstream *b) { threadstream_write_bytes(b, nullptr, 5); }, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"null text", [](threadstream *b) { threadstream_write_string(b, nullptr); }, {0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const Case &c : cases) {
        threadstream *buf = get();
        // Dirty the bytes first so padding that is not written shows up.
        std::memset(buf->data, 0xAA, buf->capacity);
        c.write(buf);
        EXPECT_EQ(bytes_of(buf), c.expected) << c.name;
        EXPECT_EQ(buf->error, 0) << c.name;
    }
}

TEST_F(ThreadstreamTest, RecordsReadBackInOrder) {
    threadstream *buf = get();
    int marker = 0;
    ASSERT_TRUE(threadstream_write_int(buf, -7));
    ASSERT_TRUE(threadstream_write_float(buf, 2.5f));
    ASSERT_TRUE(threadstream_write_ptr(buf, &marker));
    ASSERT_TRUE(threadstream_write_bytes(buf, "a\0b", 3));
    ASSERT_TRUE(threadstream_write_string(buf, "hello"));
    ASSERT_TRUE(threadstream_write_string(buf, nullptr));
    ASSERT_TRUE(threadstream_write_int(buf, 99));

    // read_int returns uint32_t, so it is cast back to int32_t to compare with -7.
    EXPECT_EQ((int32_t)threadstream_read_int(buf), -7);
    EXPECT_EQ(threadstream_read_float(buf), 2.5f);
    EXPECT_EQ(threadstream_read_ptr(buf), &marker);
    uint32_t len = 123;
    const uint8_t *bytes = threadstream_read_bytes(buf, &len);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(len, 3u);
    // Four bytes are compared: the three payload bytes, then the terminating zero the layout adds.
    EXPECT_EQ(std::memcmp(bytes, "a\0b", 4), 0);  // terminating 0 included
    const char *text = threadstream_read_string(buf, &len);
    EXPECT_STREQ(text, "hello");
    EXPECT_EQ(len, 5u);
    len = 123;
    // A null string record reads back as nullptr with length 0. An empty string, by contrast,
    // reads as "".
    EXPECT_EQ(threadstream_read_string(buf, &len), nullptr);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(buf->error, 0);
    EXPECT_FALSE(threadstream_at_end(buf));
    EXPECT_EQ(threadstream_read_int(buf), 99u);
    EXPECT_TRUE(threadstream_at_end(buf));
    EXPECT_EQ(buf->error, 0);
}

TEST_F(ThreadstreamTest, OverrunReadsSetTheFlagAndDoNotMove) {
    struct Case {
        const char *name;
        // written is also the raw byte count put into the buffer. Those bytes are 0x11, so no
        // complete record is available to read.
        uint64_t written;  // zero bytes available to read
        // On overrun each reader returns zero, null or an empty string. read_pos stays at 0, and
        // at_end reports true even though read_pos is still below length, so at_end also looks at
        // the error flag.
        bool (*read_is_zero)(threadstream *);
    };
    const Case cases[] = {
        {"int, 2 bytes left", 2, [](threadstream *b) { return threadstream_read_int(b) == 0; }},
        {"float, 0 bytes left", 0, [](threadstream *b) { return threadstream_read_float(b) == 0.0f; }},
        {"ptr, 4 bytes left", 4, [](threadstream *b) { return threadstream_read_ptr(b) == nullptr; }},
        {"string, 3 bytes left", 3,
         [](threadstream *b) {
             uint32_t len = 9;
             const char *s = threadstream_read_string(b, &len);
             // A string overrun gives "" rather than nullptr, so callers can tell it apart from a
             // stored null string.
             return s != nullptr && s[0] == '\0' && len == 0;
         }},
    };
    for (const Case &c : cases) {
        threadstream *buf = get();
        ASSERT_TRUE(threadstream_reserve(buf, c.written));
        std::memset(buf->data, 0x11, c.written);
        buf->length = c.written;  // as a raw-run producer does
        EXPECT_TRUE(c.read_is_zero(buf)) << c.name;
        EXPECT_EQ(buf->error, 1) << c.name;
        EXPECT_EQ(buf->read_pos, 0u) << c.name;
        EXPECT_TRUE(threadstream_at_end(buf)) << c.name;
    }
}

TEST_F(ThreadstreamTest, LengthWordClaimingTooManyBytesGivesEmptyText) {
    // After the length word only four bytes ("abcd") remain. A claim of 4 still fails because the
    // terminator needs a fifth byte, and 0xFFFFFFFE must fail without its size sum wrapping.
    // 0xFFFFFFFF is left out because it is the null-string marker.
    const uint32_t claims[] = {4, 5, 1000, 0xFFFFFFFEu};
    for (uint32_t claim : claims) {
        threadstream *buf = get();
        ASSERT_TRUE(threadstream_write_int(buf, (int32_t)claim));
        ASSERT_TRUE(threadstream_write_int(buf, 0x64636261));  // "abcd", no terminator room
        uint32_t len = 77;
        const char *text = threadstream_read_string(buf, &len);
        ASSERT_NE(text, nullptr) << claim;
        EXPECT_STREQ(text, "") << claim;
        EXPECT_EQ(len, 0u) << claim;
        EXPECT_EQ(buf->error, 1) << claim;
        // Unlike the overrun cases above, where even the length word did not fit and read_pos
        // stayed 0, here the length word was read, so read_pos ends at 4.
        EXPECT_EQ(buf->read_pos, 4u) << claim;  // the length word stays consumed
    }
}

TEST_F(ThreadstreamTest, ErrorFlagBlocksWritesUntilRelease) {
    threadstream *buf = threadstream_get();
    ASSERT_NE(buf, nullptr);
    ASSERT_TRUE(threadstream_write_int(buf, 1));
    EXPECT_EQ(threadstream_read_int(buf), 1u);
    // There are no bytes left, so this read overruns and latches the flag.
    EXPECT_EQ(threadstream_read_int(buf), 0u);  // overrun
    ASSERT_EQ(buf->error, 1);

    // With the flag set, every writer and reserve return false and length stays at 4.
    EXPECT_FALSE(threadstream_write_int(buf, 2));
    EXPECT_FALSE(threadstream_write_float(buf, 2.0f));
    EXPECT_FALSE(threadstream_write_ptr(buf, buf));
    EXPECT_FALSE(threadstream_write_bytes(buf, "x", 1));
    EXPECT_FALSE(threadstream_write_string(buf, nullptr));
    EXPECT_FALSE(threadstream_reserve(buf, 4));
    EXPECT_EQ(buf->length, 4u);

    // Release clears error, length and read_pos. Because the pool is last-in-first-out, the next
    // get returns this same buffer.
    threadstream_release(buf);
    threadstream *again = threadstream_get();
    ASSERT_EQ(again, buf);
    EXPECT_EQ(again->error, 0);
    EXPECT_EQ(again->length, 0u);
    EXPECT_EQ(again->read_pos, 0u);
    EXPECT_TRUE(threadstream_at_end(again));
    EXPECT_TRUE(threadstream_write_int(again, 5));
    EXPECT_EQ(threadstream_read_int(again), 5u);
    threadstream_release(again);
}

TEST_F(ThreadstreamTest, ReleaseKeepsGrownCapacity) {
    threadstream *buf = threadstream_get();
    // 5000 bytes grows the capacity to 8192, and release keeps that allocation rather than
    // shrinking it.
    ASSERT_TRUE(threadstream_reserve(buf, 5000));
    threadstream_release(buf);
    threadstream *again = threadstream_get();
    ASSERT_EQ(again, buf);
    EXPECT_EQ(again->capacity, 8192u);
    threadstream_release(again);
}

// A null buffer is accepted everywhere: writers return false, readers return zero or "" with
// length 0, at_end is true and release does nothing.
TEST_F(ThreadstreamTest, NoneBufferIsHarmless) {
    EXPECT_FALSE(threadstream_write_int(nullptr, 1));
    EXPECT_FALSE(threadstream_write_string(nullptr, "x"));
    EXPECT_FALSE(threadstream_reserve(nullptr, 1));
    EXPECT_EQ(threadstream_read_int(nullptr), 0u);
    EXPECT_EQ(threadstream_read_float(nullptr), 0.0f);
    EXPECT_EQ(threadstream_read_ptr(nullptr), nullptr);
    uint32_t len = 3;
    EXPECT_STREQ(threadstream_read_string(nullptr, &len), "");
    EXPECT_EQ(len, 0u);
    EXPECT_TRUE(threadstream_at_end(nullptr));
    threadstream_release(nullptr);
}

TEST_F(ThreadstreamTest, LengthBeyondTheLengthWordFailsTheBuffer) {
    threadstream *buf = get();
    char byte = 'x';
    // Only the length is looked at before failing; nothing is read from the
    // (one-byte) source.
    EXPECT_FALSE(threadstream_write_bytes(buf, &byte, 0xFFFFFFFFull));
    EXPECT_EQ(buf->error, 1);
    EXPECT_EQ(buf->length, 0u);
}

TEST_F(ThreadstreamTest, BytesFromInsideTheBufferSurviveGrowth) {
    threadstream *buf = get();
    std::vector<uint8_t> pattern(1000);
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = (uint8_t)(i * 7);
    ASSERT_TRUE(threadstream_write_bytes(buf, pattern.data(), pattern.size()));
    // Copy the record's own bytes: needs growth, which moves data.
    ASSERT_TRUE(threadstream_write_bytes(buf, buf->data + 4, pattern.size()));
    EXPECT_EQ(buf->capacity, 2048u);
    uint32_t len = 0;
    // This first read skips the original record, so the next read returns the copy.
    threadstream_read_bytes(buf, &len);
    const uint8_t *copy = threadstream_read_bytes(buf, &len);
    ASSERT_EQ(len, pattern.size());
    EXPECT_EQ(std::memcmp(copy, pattern.data(), pattern.size()), 0);
}

// a and b are released in that order, so b is on top of the pool and is handed out first.
TEST_F(ThreadstreamTest, PoolIsLastInFirstOut) {
    threadstream *a = threadstream_get();
    threadstream *b = threadstream_get();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(a, b);
    threadstream_release(a);
    threadstream_release(b);
    threadstream *first = threadstream_get();
    threadstream *second = threadstream_get();
    EXPECT_EQ(first, b);
    EXPECT_EQ(second, a);
    // next links buffers inside the pool and the queue, and it is cleared when a buffer is handed
    // out.
    EXPECT_EQ(first->next, nullptr);
    EXPECT_EQ(second->next, nullptr);
    threadstream_release(first);
    threadstream_release(second);
}

// ---------------------------------------------------------------------------

class ThreadstreamRubyTest : public ThreadstreamTest {
protected:
    // The mruby state is opened after the pool exists. TearDown releases buffers before closing
    // the state, then quits the pool through the base class.
    void SetUp() override {
        ThreadstreamTest::SetUp();
        mrb = mrb_open();
        ASSERT_NE(mrb, nullptr);
    }
    void TearDown() override {
        TearDownBuffers();
        mrb_close(mrb);
        ThreadstreamTest::TearDown();
    }
    mrb_value eval(const char *code) { return mrb_load_string(mrb, code); }
    mrb_state *mrb = nullptr;
};

TEST_F(ThreadstreamRubyTest, IntWriters) {
    struct Case {
        const char *code;
        bool with_fallback;
        int32_t expected;
    };
    // Floats are truncated toward zero, and Integers keep their low 32 bits: 2**40+5 gives 5, and
    // 2**32-1 gives 0xFFFFFFFF, that is -1. Non-numbers write 0, or 7 with the fallback writer.
    // NaN, infinities and floats outside int32 write INT32_MIN, and -2147483648.0 is exactly
    // INT32_MIN. A real 0 stays 0 and is not replaced by the fallback.
    const Case cases[] = {
        {"3.9", false, 3},
        {"-3.9", false, -3},
        {"2**40+5", false, 5},
        {"-1", false, -1},
        {"2**32 - 1", false, -1},
        {"2**62 + 9", false, 9},  // a heap Integer in this build
        {"nil", false, 0},
        {"true", false, 0},
        {"'12'", false, 0},
        {"Float::NAN", false, INT32_MIN},
        {"Float::INFINITY", false, INT32_MIN},
        {"-Float::INFINITY", false, INT32_MIN},
        {"3.0e9", false, INT32_MIN},
        {"-3.0e9", false, INT32_MIN},
        {"-2147483648.0", false, INT32_MIN},
        {"2147483000.0", false, 2147483000},
        {"nil", true, 7},
        {"false", true, 7},
        {":sym", true, 7},
        {"0", true, 0},
        {"1.5", true, 1},
    };
    for (const Case &c : cases) {
        mrb_value v = eval(c.code);
        // A null exc means the snippet evaluated without raising, so v holds a real value.
        ASSERT_EQ(mrb->exc, nullptr) << c.code;
        threadstream *buf = get();
        bool ok = c.with_fallback ? threadstream_write_rb_int_or(buf, v, 7) : threadstream_write_rb_int(buf, v);
        ASSERT_TRUE(ok) << c.code;
        EXPECT_EQ(buf->length, 4u) << c.code;
        EXPECT_EQ((int32_t)threadstream_read_int(buf), c.expected) << c.code;
    }
}

TEST_F(ThreadstreamRubyTest, FloatWriters) {
    struct Case {
        const char *code;
        bool with_fallback;
        float expected;
    };
    // Integers become floats. 2**24+1 = 16777217 has no exact single-precision form and rounds to
    // 16777216.0f. Non-numbers write 0, or -1.5 with the fallback writer.
    const Case cases[] = {
        {"2.5", false, 2.5f},
        {"-0.25", false, -0.25f},
        {"7", false, 7.0f},
        {"2**24 + 1", false, 16777216.0f},
        {"nil", false, 0.0f},
        {"'1.5'", false, 0.0f},
        {"nil", true, -1.5f},
        {"[]", true, -1.5f},
        {"3", true, 3.0f},
    };
    for (const Case &c : cases) {
        mrb_value v = eval(c.code);
        ASSERT_EQ(mrb->exc, nullptr) << c.code;
        threadstream *buf = get();
        bool ok = c.with_fallback ? threadstream_write_rb_float_or(buf, v, -1.5f) : threadstream_write_rb_float(buf, v);
        ASSERT_TRUE(ok) << c.code;
        EXPECT_EQ(buf->length, 4u) << c.code;
        EXPECT_EQ(threadstream_read_float(buf), c.expected) << c.code;
    }
}

TEST_F(ThreadstreamRubyTest, FloatWriterOfOneTenthIsTheNearestSingle) {
    threadstream *buf = get();
    // Floats lose two mantissa bits in this build; still far below single
    // precision, so the nearest single is 0.1f.
    ASSERT_TRUE(threadstream_write_rb_float(buf, eval("0.1")));
    EXPECT_EQ(threadstream_read_float(buf), 0.1f);
}

TEST_F(ThreadstreamRubyTest, StringWriter) {
    threadstream *buf = get();
    // Strings keep embedded zeros. The 4-byte string takes 4+4+1=9 bytes padded to 12, nil takes
    // only the 4-byte null marker, and "" takes 4+1 padded to 8, so the total is 24.
    ASSERT_TRUE(threadstream_write_rb_string(buf, mrb_str_new(mrb, "a\0bc", 4)));
    ASSERT_TRUE(threadstream_write_rb_string(buf, mrb_nil_value()));
    ASSERT_TRUE(threadstream_write_rb_string(buf, mrb_str_new_lit(mrb, "")));
    EXPECT_EQ(buf->length, 12u + 4u + 8u);

    uint32_t len = 0;
    const char *s = threadstream_read_string(buf, &len);
    ASSERT_EQ(len, 4u);
    EXPECT_EQ(std::memcmp(s, "a\0bc", 5), 0);
    // nil reads back as a null string, while "" reads back as an empty one.
    EXPECT_EQ(threadstream_read_string(buf, &len), nullptr);
    EXPECT_STREQ(threadstream_read_string(buf, &len), "");
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(buf->error, 0);
}

TEST_F(ThreadstreamRubyTest, WritersRespectTheErrorFlag) {
    threadstream *buf = get();
    // The flag is set by hand, and every Ruby writer must then refuse without appending anything.
    buf->error = 1;
    EXPECT_FALSE(threadstream_write_rb_int(buf, mrb_fixnum_value(1)));
    EXPECT_FALSE(threadstream_write_rb_int_or(buf, mrb_nil_value(), 1));
    EXPECT_FALSE(threadstream_write_rb_float(buf, mrb_fixnum_value(1)));
    EXPECT_FALSE(threadstream_write_rb_float_or(buf, mrb_nil_value(), 1.0f));
    EXPECT_FALSE(threadstream_write_rb_string(buf, mrb_nil_value()));
    EXPECT_EQ(buf->length, 0u);
}

// ---------------------------------------------------------------------------

TEST_F(ThreadstreamTest, QueueIsFirstInFirstOut) {
    // Buffers leave in push order, the count follows each push and pop, and a popped buffer's next
    // is cleared.
    threadstream_queue *queue = threadstream_queue_create();
    ASSERT_NE(queue, nullptr);
    threadstream *bufs[3];
    for (int i = 0; i < 3; ++i) {
        bufs[i] = threadstream_get();
        ASSERT_NE(bufs[i], nullptr);
        threadstream_write_int(bufs[i], i);
        threadstream_queue_push(queue, bufs[i]);
        EXPECT_EQ(threadstream_queue_count(queue), i + 1);
    }
    for (int i = 0; i < 3; ++i) {
        threadstream *buf = threadstream_queue_pop(queue);
        ASSERT_EQ(buf, bufs[i]);
        EXPECT_EQ(buf->next, nullptr);
        EXPECT_EQ(threadstream_read_int(buf), (uint32_t)i);
        EXPECT_EQ(threadstream_queue_count(queue), 2 - i);
        threadstream_release(buf);
    }
    // Both ends are null once the queue runs empty, so a later push starts the list afresh.
    EXPECT_EQ(queue->head, nullptr);
    EXPECT_EQ(queue->tail, nullptr);

    // Works again after running empty.
    threadstream *buf = threadstream_get();
    threadstream_queue_push(queue, buf);
    EXPECT_EQ(threadstream_queue_pop(queue), buf);
    threadstream_release(buf);
    threadstream_queue_destroy(queue);
}

// The simulation weighs the frames waiting for the main thread by these sums
// (they must follow every push and pop, or the simulation would wait for
// ever) and reads the oldest one's time stamp in place.
TEST_F(ThreadstreamTest, QueueWeighsTheBuffersItHoldsAndShowsTheOldest) {
    threadstream_queue *queue = threadstream_queue_create();
    ASSERT_NE(queue, nullptr);
    threadstream *small = threadstream_get();
    threadstream *large = threadstream_get();
    threadstream *kept = threadstream_get();
    ASSERT_TRUE(threadstream_reserve(large, 100000));
    threadstream_write_int(large, 7);
    threadstream_write_int(kept, 9);
    kept->unskippable = 2;
    // The summary's byte total adds up buffer capacities, not written lengths, so the 100000-byte
    // reservation counts in full.
    uint64_t small_bytes = small->capacity, large_bytes = large->capacity, kept_bytes = kept->capacity;
    threadstream_queue_summary q = threadstream_queue_summarise(queue);
    EXPECT_EQ(q.buffers, 0);
    EXPECT_EQ(q.bytes, 0u);
    threadstream_queue_push(queue, small);
    threadstream_queue_push(queue, large);
    threadstream_queue_push(queue, kept);
    q = threadstream_queue_summarise(queue);
    EXPECT_EQ(q.buffers, 3);
    EXPECT_EQ(q.bytes, small_bytes + large_bytes + kept_bytes);
    // kept carries an unskippable value of 2 but adds only 1, because the summary counts buffers,
    // not their work.
    EXPECT_EQ(q.unskippable, 1) << "buffers holding unskippable work are counted, not their work";
    EXPECT_FALSE(q.first_known) << "the oldest buffer is empty";
    threadstream_release(threadstream_queue_pop(queue));
    q = threadstream_queue_summarise(queue);
    EXPECT_EQ(q.bytes, large_bytes + kept_bytes);
    ASSERT_TRUE(q.first_known);
    // After the pop, large is the head, and its first int (7) is reported as first.
    EXPECT_EQ(q.first, 7u);
    EXPECT_EQ(threadstream_queue_count(queue), 2) << "looking leaves the buffers queued";
    threadstream_release(threadstream_queue_pop(queue));
    threadstream *popped = threadstream_queue_pop(queue);
    EXPECT_EQ(popped, kept);
    q = threadstream_queue_summarise(queue);
    EXPECT_EQ(q.bytes, 0u);
    EXPECT_EQ(q.unskippable, 0);
    EXPECT_FALSE(q.first_known);
    threadstream_release(popped);
    threadstream *again = threadstream_get();
    // Release also clears unskippable, so a reused buffer adds nothing to a later summary.
    EXPECT_EQ(again->unskippable, 0u) << "a buffer from the pool starts with nothing counted";
    threadstream_release(again);
    // A null queue summarises as empty.
    q = threadstream_queue_summarise(nullptr);
    EXPECT_EQ(q.buffers, 0);
    EXPECT_EQ(q.bytes, 0u);
    threadstream_queue_destroy(queue);
}

TEST_F(ThreadstreamTest, EmptyQueuePopGivesNone) {
    threadstream_queue *queue = threadstream_queue_create();
    ASSERT_NE(queue, nullptr);
    // Popping an empty queue gives nullptr, and every queue call accepts a null queue.
    EXPECT_EQ(threadstream_queue_pop(queue), nullptr);
    EXPECT_EQ(threadstream_queue_count(queue), 0);
    threadstream_queue_destroy(queue);

    EXPECT_EQ(threadstream_queue_pop(nullptr), nullptr);
    EXPECT_EQ(threadstream_queue_count(nullptr), 0);
    threadstream_queue_push(nullptr, nullptr);
    threadstream_queue_destroy(nullptr);
}

TEST_F(ThreadstreamTest, DestroyReleasesQueuedBuffersToThePool) {
    threadstream_queue *queue = threadstream_queue_create();
    ASSERT_NE(queue, nullptr);
    threadstream *a = threadstream_get();
    threadstream *b = threadstream_get();
    threadstream_write_int(a, 1);
    threadstream_queue_push(queue, a);
    threadstream_queue_push(queue, b);
    // Destroy releases the queued buffers head first, so b ends up on top of the pool, and a comes
    // back reset to length 0.
    threadstream_queue_destroy(queue);
    // Released head first, so the later one is on top of the pool.
    threadstream *first = threadstream_get();
    threadstream *second = threadstream_get();
    EXPECT_EQ(first, b);
    EXPECT_EQ(second, a);
    EXPECT_EQ(second->length, 0u);
    threadstream_release(first);
    threadstream_release(second);
}

// Thread body for SDL_CreateThread: it pushes 0..499, each in its own pool buffer. It returns 1 if
// the pool hands out none, and the main thread releases buffers to the same pool meanwhile.
int push_many(void *data) {
    threadstream_queue *queue = (threadstream_queue *)data;
    for (int i = 0; i < 500; ++i) {
        threadstream *buf = threadstream_get();
        if (!buf) return 1;
        threadstream_write_int(buf, i);
        threadstream_queue_push(queue, buf);
    }
    return 0;
}

TEST_F(ThreadstreamTest, QueueKeepsEachProducersOrderAcrossThreads) {
    threadstream_queue *queue = threadstream_queue_create();
    ASSERT_NE(queue, nullptr);
    SDL_Thread *producer = SDL_CreateThread(push_many, "producer", queue);
    ASSERT_NE(producer, nullptr);
    int expected = 0;
    // The consumer yields with SDL_Delay(0) whenever the queue is empty. Every value must still
    // arrive in order 0..499, so no push is lost or reordered across threads.
    while (expected < 500) {
        threadstream *buf = threadstream_queue_pop(queue);
        if (!buf) {
            SDL_Delay(0);
            continue;
        }
        ASSERT_EQ(threadstream_read_int(buf), (uint32_t)expected);
        threadstream_release(buf);
        ++expected;
    }
    int status = -1;
    SDL_WaitThread(producer, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(threadstream_queue_count(queue), 0);
    threadstream_queue_destroy(queue);
}

}  // namespace

TEST_F(ThreadstreamTest, PoolKeepsAFewSpentBuffersAndFreesTheRest) {
    // Many grown buffers coming back at once, as the frames queued while
    // the main thread stalled do.
    std::vector<threadstream *> burst;
    // Three times THREADSTREAM_POOL_KEEP grown buffers are released together. The pool keeps only
    // THREADSTREAM_POOL_KEEP of them and frees the rest.
    for (int i = 0; i < THREADSTREAM_POOL_KEEP * 3; ++i) {
        threadstream *buf = threadstream_get();
        ASSERT_NE(buf, nullptr);
        ASSERT_TRUE(threadstream_reserve(buf, 64 * 1024));
        burst.push_back(buf);
    }
    for (threadstream *buf : burst) threadstream_release(buf);
    EXPECT_EQ(threadstream_pool_size(), THREADSTREAM_POOL_KEEP);
    // The kept ones come back first, at their grown size; then new ones.
    for (int i = 0; i < THREADSTREAM_POOL_KEEP; ++i) EXPECT_EQ(get()->capacity, 64u * 1024);
    EXPECT_EQ(threadstream_pool_size(), 0);
    EXPECT_EQ(get()->capacity, THREADSTREAM_INITIAL_CAPACITY);
}
