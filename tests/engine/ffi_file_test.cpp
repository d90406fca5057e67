// FFI::File seen from a running game: reading through the search path,
// host writes below the game and base folders, listing, delete errors, stat
// and image decoding.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_expect.h"
#include "engine_harness.h"

// One run of the ffi_file fixture; the game writes one line per probe to results.txt, and the file
// is compared line by line in order.
TEST(FfiFileEngine, ReadsWritesListsDeletesAndDecodes)
{
    std::string dir = harness_make_dir("ffi_file");
    harness_result r = harness_run(dir);
    ASSERT_TRUE(harness_exited_cleanly(r));
    std::vector<std::string> expected = {
        "read bytes: [97, 0, 98, 0, 255]",
        "read empty: \"\"",
        "read missing: nil",
        "mtime missing: -1",
        "mtime present: true",
        "exists missing: false",
        "exists present: true",
        "stat missing: nil",
        "stat keys: [:path, :file_size, :mod_time, :create_time, :access_time, :readonly, :file_type]",
        "stat values: [5, false, :regular, true]",
        "stat path is the argument: true",
        "stat directory: :directory",
        // Byte order: capitals first.
        "list: [\"B.txt\", \"a.txt\", \"empty.txt\", \"nul.bin\"]",
        "list missing: []",
        "list failed: [[], [], []]",
        "stat type: raised TypeError: path must be a String",
        "stat nil: raised TypeError: path must be a String",
        "list merged: [\"0.txt\", \"B.txt\", \"a.txt\", \"empty.txt\", \"nul.bin\"]",
        "write nested: true",
        "read nested: \"x\"",
        "write nul nested: true",
        "read nul nested: [true, 8, [0, 97, 0, 255, 98, 13, 10, 0]]",
        "write parent: false",
        "write inner parent: false",
        "write absolute: false",
        "write backslash: false",
        "append: \"a\\x00b\"",
        "write_root: true",
        "append_root: true",
        "append_root parent: false",
        "base dir ignores argument: true",
        "delete: nil",
        "deleted: false",
        "delete missing: raised RuntimeError: Error occurred in delete_file: PHYSFS_ERR_NOT_FOUND",
        // Each failure reports its own code, not an earlier one.
        "delete full directory: raised RuntimeError: Error occurred in delete_file: PHYSFS_ERR_DIR_NOT_EMPTY",
        "delete missing again: raised RuntimeError: Error occurred in delete_file: PHYSFS_ERR_NOT_FOUND",
        "dot paths: [true, \"d\", \"d\", true, nil, false]",
        "folder names: [false, false, false, false]",
        // Opaque red and transparent black as R + G*256 + B*65536 + A*16777216.
        "load_image: [[4278190335, 0], 2, 1]",
        "load_image missing: nil",
        "load_image not an image: nil",
    };
    // On a mismatch the game's stdout and stderr are printed too.
    EXPECT_EQ(harness_split_lines(harness_read_file(dir + "/results.txt")), expected) << r.out << r.err;
    // Checks on disk what the game reported: the nested write made the folders a and b under
    // mygame.
    EXPECT_EQ(harness_read_file(dir + "/mygame/a/b/c.txt"), "x");
    // The contents hold NUL bytes, so the length 8 is passed explicitly; a bare literal would stop
    // at the first NUL. "\xFF" "b" is split because "\xFFb" would be read as a single hex escape.
    EXPECT_EQ(harness_read_file(dir + "/mygame/n1/n2/n3/bin.dat"), std::string("\0a\0\xFF" "b\r\n\0", 8));
    // The write and then the append in the base folder leave "rs" together.
    EXPECT_EQ(harness_read_file(dir + "/root/r.txt"), "rs");
    // Refused writes leave nothing beside or above the game folder.
    for (const char *name : {"/escape.txt", "/escape2.txt", "/escape4.txt", "/mygame/a\\escape3.txt"})
        EXPECT_FALSE(harness_file_exists(dir + name)) << name;
    // Looks one level above the run folder itself, where "../escape4.txt" would have landed.
    EXPECT_FALSE(harness_file_exists(dir + "/../escape4.txt"));
    // Each refusal says why.
    EXPECT_TRUE(harness_contains(r.out, "Refused to write '/tmp/quovant_escape.txt': the name is an absolute path"))
        << r.out;
    // In the source a doubled backslash is one character, so the message names the file as the
    // game passed it: a\escape3.txt.
    EXPECT_TRUE(harness_contains(r.out, "Refused to write 'a\\escape3.txt': the name holds a backslash")) << r.out;
    EXPECT_TRUE(harness_contains(r.out, "Refused to write '../escape4.txt': the name has a \"..\" component")) << r.out;
    // The folder is removed only when the ASSERT on a clean exit passed.
    harness_remove_dir(dir);
}
