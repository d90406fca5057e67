// What native extensions are handed: the table and its lookup by name, and
// the pixel upload they may send during a tick.
#include "ruby/native_ext.h"

#include <gtest/gtest.h>

#include <elf.h>

#include <climits>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "core/threadstream.h"
#include "platform/shared_object.h"
#include "render/draw.h"
#include "render/render_cmd.h"
#include "temp_folder.h"

TEST(CextApi, LookupByNameGivesTheTablesSlotAndNullForOthers)
{
    // The table's slot order.
    const char *const slots[] = {
        "mrb_raise", "mrb_raisef", "mrb_module_get", "mrb_module_get_under", "mrb_define_module_under",
        "mrb_class_get_under", "mrb_define_class_under", "mrb_define_module_function", "mrb_define_method",
        "mrb_define_class_method", "mrb_get_args", "mrb_str_new_cstr", "mrb_data_object_alloc",
        "qvx_free_foreign_object", "qvx_typecheck_float", "qvx_typecheck_int", "qvx_typecheck_bool",
        "qvx_float_value", "qvx_getruntime_error", "qvx_getargument_error", "qvx_typecheck_aggregate",
        "qvx_upload_pixel_array", "qvx_load_image", "qvx_free_image", "qvx_log_write",
    };
    // Tying the struct's size to 25 pointer-sized slots keeps the memcpy below from reading past
    // it; adding a slot fails the build until this count, table[25] and slots[] all change.
    static_assert(sizeof(cext_api) == 25 * sizeof(void (*)(void)), "25 function slots");
    cext_api api;
    // Zeroing first means any slot cext_api_fill leaves unset reads as null in the EXPECT_NE
    // check, not as leftover stack bytes.
    memset(&api, 0, sizeof api);
    cext_api_fill(&api);
    cext_function table[25];
    // Copying into an array lets slot i be checked by index, which holds only while the struct's
    // slots follow the order of slots[] with no gaps between them.
    memcpy(table, &api, sizeof table);
    for (size_t i = 0; i < 25; i++) {
        EXPECT_NE(table[i], nullptr) << slots[i];
        EXPECT_EQ(cext_lookup_api(slots[i]), table[i]) << slots[i];
    }
    // These are near misses: an unlisted name, an empty name, a trailing space, the wrong case and
    // a prefix of a real name, so the lookup must match whole names exactly.
    for (const char *other : {"mrb_funcall", "", "mrb_raise ", "MRB_RAISE", "qvx_log"})
        EXPECT_EQ(cext_lookup_api(other), nullptr) << other;
    EXPECT_EQ(cext_lookup_api(nullptr), nullptr);
}

namespace {

// The fixture points the global render_current_commands at a fresh pool stream and sets the
// top-level draw place, the state in which an upload is written; TearDown undoes SetUp in reverse
// order.
class PixelUpload : public ::testing::Test {
protected:
    threadstream *buf = nullptr;
    // The previous global stream is kept here so each test hands the render state back as it found
    // it.
    threadstream *saved = nullptr;

    void SetUp() override
    {
        ASSERT_TRUE(threadstream_pool_init());
        saved = render_current_commands;
        buf = threadstream_get();
        ASSERT_NE(buf, nullptr);
        render_current_commands = buf;
        draw_place_set(DRAW_PLACE_TOP_LEVEL);
    }

    void TearDown() override
    {
        render_current_commands = saved;
        threadstream_release(buf);
        threadstream_pool_quit();
    }
};

}  // namespace

// The record is read back in write order: command, name with its length, width, height, then
// width*height*4 = 2*3*4 = 24 pixel bytes. read_pos reaching length shows nothing follows the
// record, and error 0 shows no read ran short.
TEST_F(PixelUpload, WritesOneRecordForASoundImage)
{
    const uint8_t pixels[2 * 3 * 4] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};
    qvx_upload_pixel_array("tex", 2, 3, pixels);
    EXPECT_EQ(threadstream_read_int(buf), (uint32_t)RENDER_CMD_UPLOAD_PIXELS);
    uint32_t length = 0;
    const char *name = threadstream_read_string(buf, &length);
    EXPECT_EQ(std::string(name, length), "tex");
    EXPECT_EQ(threadstream_read_int(buf), 2u);
    EXPECT_EQ(threadstream_read_int(buf), 3u);
    const uint8_t *bytes = threadstream_read_bytes(buf, &length);
    ASSERT_EQ(length, sizeof pixels);
    EXPECT_EQ(memcmp(bytes, pixels, sizeof pixels), 0);
    EXPECT_EQ(buf->read_pos, buf->length);
    EXPECT_EQ(buf->error, 0);
}

// Every call here must leave buf empty, since each one has a bad size, pointer, name or placement.
TEST_F(PixelUpload, WritesNothingForBadSizesOrWithoutABuffer)
{
    // Only 4 bytes behind the pointer: anything read past them is a fault.
    const uint8_t pixel[4] = {1, 2, 3, 4};
    struct size_case {
        int width, height;
        const void *pixels;
    };
    // 23171*23171*4 = 2,147,580,964, just past INT_MAX, and 65536*65536*4 = 2^34, which is 0 when
    // cut to 32 bits; a size worked out in too narrow a type would look small and read past the 4
    // bytes.
    const size_case cases[] = {
        {0, 1, pixel}, {1, 0, pixel}, {-1, 1, pixel}, {1, -5, pixel}, {1, 1, nullptr},
        // w x h x 4 past a signed 32-bit size, and past 32 bits altogether.
        {23171, 23171, pixel}, {INT_MAX, INT_MAX, pixel}, {65536, 65536, pixel},
    };
    for (const size_case &c : cases)
        qvx_upload_pixel_array("tex", c.width, c.height, c.pixels);
    qvx_upload_pixel_array(nullptr, 1, 1, pixel);
    EXPECT_EQ(buf->length, 0u);
    // Inside a pass or outside a tick nothing is written either.
    draw_place_set(DRAW_PLACE_PASS);
    qvx_upload_pixel_array("tex", 1, 1, pixel);
    draw_place_set(DRAW_PLACE_TOP_LEVEL);
    // A null command stream stands for being outside a tick.
    render_current_commands = nullptr;
    qvx_upload_pixel_array("tex", 1, 1, pixel);
    render_current_commands = buf;
    EXPECT_EQ(buf->length, 0u);
}

// The check every library passes before the dynamic loader sees it: the real
// extension, then one field of it damaged at a time.
TEST(SharedObjectCheck, OnlyWholeLibrariesForThisMachinePass)
{
    std::filesystem::path dir;
    ASSERT_TRUE(make_temp_folder("quovant-elf", &dir));
    // The built extension is read whole; the size check below also fails when the file is missing,
    // since the string then stays empty.
    std::ifstream in(std::string(QUOVANT_TEST_NATIVE_DIR) + "/ext.so", std::ios::binary);
    const std::string library((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(library.size(), 4096u);
    Elf64_Ehdr header;
    // The undamaged header is kept so the wrap case can find the program header table in each
    // copy.
    memcpy(&header, library.data(), sizeof header);

    struct damage {
        const char *name;
        std::function<void(std::string &)> apply;
        const char *reason;  // null: passes
    };
    // These helpers write integers in host byte order at a byte offset into the copy.
    auto put16 = [](std::string &s, size_t at, uint16_t v) { memcpy(&s[at], &v, sizeof v); };
    auto put64 = [](std::string &s, size_t at, uint64_t v) { memcpy(&s[at], &v, sizeof v); };
    const damage cases[] = {
        {"whole", [](std::string &) {}, nullptr},
        {"empty", [](std::string &s) { s.clear(); }, "the file is empty"},
        {"text", [](std::string &s) { s = "plain text, not a library\n"; }, "not an ELF file"},
        {"header cut", [](std::string &s) { s.resize(40); }, "the file is cut short inside its ELF header"},
        {"32-bit", [](std::string &s) { s[EI_CLASS] = ELFCLASS32; }, "not a 64-bit library"},
        {"big-endian", [](std::string &s) { s[EI_DATA] = ELFDATA2MSB; }, "not a little-endian library"},
        {"AArch64", [&](std::string &s) { put16(s, offsetof(Elf64_Ehdr, e_machine), EM_AARCH64); },
         "built for another machine than x86-64"},
        {"executable", [&](std::string &s) { put16(s, offsetof(Elf64_Ehdr, e_type), ET_EXEC); }, "not a shared object"},
        {"no program headers", [&](std::string &s) { put16(s, offsetof(Elf64_Ehdr, e_phnum), 0); },
         "its program header table is damaged"},
        {"program headers past the end", [&](std::string &s) { put64(s, offsetof(Elf64_Ehdr, e_phoff), s.size() - 8); },
         "its program headers lie outside the file (is it cut short?)"},
        {"cut after 3000 bytes", [](std::string &s) { s.resize(3000); },
         "a loadable segment lies outside the file (is it cut short?)"},
        {"segment offset wraps", [&](std::string &s) {
             // The first PT_LOAD segment gets an offset near UINT64_MAX, so offset plus size wraps
             // past zero; the expected reason shows this must still count as outside the file.
             for (uint16_t i = 0; i < header.e_phnum; i++) {
                 size_t at = header.e_phoff + i * sizeof(Elf64_Phdr);
                 Elf64_Phdr ph;
                 memcpy(&ph, &s[at], sizeof ph);
                 if (ph.p_type == PT_LOAD) {
                     put64(s, at + offsetof(Elf64_Phdr, p_offset), UINT64_MAX - 8);
                     break;
                 }
             }
         },
         "a loadable segment lies outside the file (is it cut short?)"},
    };
    // Each case starts from a fresh copy of the library and truncates the same path, so no damage
    // carries over to the next case.
    for (const damage &c : cases) {
        std::string bytes = library;
        c.apply(bytes);
        std::string path = (dir / "lib.so").string();
        std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), (std::streamsize)bytes.size());
        const char *reason = shared_object_check_file(path.c_str());
        EXPECT_STREQ(reason, c.reason) << c.name;
    }
    // A directory and a path that does not exist each give their own reason before any ELF field
    // is read.
    EXPECT_STREQ(shared_object_check_file(dir.c_str()), "not a regular file");
    EXPECT_STREQ(shared_object_check_file((dir / "missing.so").c_str()), "the file cannot be opened");
    remove_temp_folder(dir);
}
