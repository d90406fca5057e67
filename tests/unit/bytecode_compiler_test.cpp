// The build's Ruby compiler run as the build runs it: several files into one
// C array that loads and runs, each file under the name it was given with its
// own line numbers, Float literals read as the engine reads a game's, and a
// syntax error that names its file and leaves the last good output alone.
#include <gtest/gtest.h>

#include <mruby.h>
#include <mruby/compile.h>
#include <mruby/irep.h>
#include <mruby/string.h>
#include <mruby/variable.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "temp_folder.h"

namespace {

// Runs the compiler in dir; its standard error goes to dir/stderr.txt.
int compile(const std::filesystem::path &dir, const std::string &arguments)
{
    std::string command = "cd '" + dir.string() + "' && '" QUOVANT_BYTECODE_COMPILER "' " + arguments + " 2>stderr.txt";
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The bytes of the array in the generated C file.
std::vector<uint8_t> array_bytes(const std::string &c_text)
{
    std::vector<uint8_t> bytes;
    const std::regex hex("0x([0-9a-fA-F]{2})");
    size_t open = c_text.find('{');
    if (open == std::string::npos)
        return bytes;
    std::string body = c_text.substr(open);
    for (std::sregex_iterator it(body.begin(), body.end(), hex), end; it != end; ++it)
        bytes.push_back((uint8_t)std::stoul((*it)[1].str(), nullptr, 16));
    return bytes;
}

std::string global_text(mrb_state *mrb, const char *name)
{
    mrb_value v = mrb_gv_get(mrb, mrb_intern_cstr(mrb, name));
    v = mrb_funcall(mrb, v, "inspect", 0);
    return std::string(RSTRING_PTR(v), RSTRING_LEN(v));
}

}  // namespace

TEST(BytecodeCompiler, FilesBecomeOneProgramThatRunsWithTheirOwnNamesAndLines)
{
    std::filesystem::path dir;
    ASSERT_TRUE(make_temp_folder("quovant-bytecode", &dir));
    write_host_file(dir / "src/a.rb", "def a_six\n  0.6\nend\n$a_float = 1.33333\n");
    write_host_file(dir / "src/b.rb",
                    "# second file\n"
                    "def where\n"
                    "  raise 'x'\n"
                    "rescue => e\n"
                    "  e.backtrace[0]\n"
                    "end\n"
                    "$where = where\n"
                    "$six = a_six\n");
    // No folder for the output yet.
    EXPECT_EQ(compile(dir, "-Bquovant_test_irep -o out/block.c src/a.rb src/b.rb"), 1);
    std::filesystem::create_directories(dir / "out");
    ASSERT_EQ(compile(dir, "-Bquovant_test_irep -o out/block.c src/a.rb src/b.rb"), 0) << read_host_file(dir / "stderr.txt");
    const std::string c_text = read_host_file(dir / "out/block.c");
    EXPECT_NE(c_text.find("const uint8_t quovant_test_irep[] = {"), std::string::npos) << c_text.substr(0, 200);
    std::vector<uint8_t> block = array_bytes(c_text);
    ASSERT_GT(block.size(), 8u);
    EXPECT_EQ(std::string(block.begin(), block.begin() + 8), "RITE0300");

    mrb_state *mrb = mrb_open();
    ASSERT_NE(mrb, nullptr);
    mrb_load_irep_buf(mrb, block.data(), block.size());
    ASSERT_EQ(mrb->exc, nullptr);
    // The second file's own name and line, as given on the command line.
    EXPECT_EQ(global_text(mrb, "$where").rfind("\"src/b.rb:3", 0), 0u) << global_text(mrb, "$where");
    // The same Floats as the same literals compiled at run time, which the
    // engine reads correctly rounded.
    mrb_value six = mrb_gv_get(mrb, mrb_intern_cstr(mrb, "$six"));
    mrb_value a_float = mrb_gv_get(mrb, mrb_intern_cstr(mrb, "$a_float"));
    ASSERT_TRUE(mrb_float_p(six) && mrb_float_p(a_float));
    EXPECT_EQ(mrb_float(six), mrb_float(mrb_load_string(mrb, "0.6")));
    EXPECT_EQ(mrb_float(a_float), mrb_float(mrb_load_string(mrb, "1.33333")));
    mrb_close(mrb);

    // A syntax error in the second file: named with its line, exit status 1,
    // and the block written before is still there, whole.
    write_host_file(dir / "src/b.rb", "def ok\nend\ndef broken(\n");
    EXPECT_EQ(compile(dir, "-Bquovant_test_irep -o out/block.c src/a.rb src/b.rb"), 1);
    EXPECT_NE(read_host_file(dir / "stderr.txt").find("src/b.rb:"), std::string::npos) << read_host_file(dir / "stderr.txt");
    EXPECT_EQ(read_host_file(dir / "out/block.c"), c_text);
    EXPECT_FALSE(std::filesystem::exists(dir / "out/block.c.partial"));

    // A file that is not there.
    EXPECT_EQ(compile(dir, "-Bquovant_test_irep -o out/block.c src/a.rb src/missing.rb"), 1);
    EXPECT_NE(read_host_file(dir / "stderr.txt").find("src/missing.rb"), std::string::npos);
    EXPECT_EQ(read_host_file(dir / "out/block.c"), c_text);
    remove_temp_folder(dir);
}
