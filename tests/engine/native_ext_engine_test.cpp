// A game's native extensions loaded by the real executable: from the game
// folder in place, from the executable's appended archive through a copy
// that is gone again at once, and every library that cannot load ending in
// nil with the loader's lines.
#include <gtest/gtest.h>

#include <elf.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine_expect.h"
#include "engine_harness.h"

namespace fs = std::filesystem;

namespace {

const std::string NATIVE_DIR = QUOVANT_TEST_NATIVE_DIR;

// The messages of the log lines on standard output, without level, time and
// subsystem.
std::vector<std::string> log_messages(const std::string &out)
{
    static const std::regex header("^\\S \\d+ \\[[^\\]]*\\] ");
    std::vector<std::string> messages;
    for (const std::string &line : harness_split_lines(out)) {
        std::smatch m;
        if (std::regex_search(line, m, header))
            messages.push_back(m.suffix());
    }
    return messages;
}

// The messages after the game's "case <name>" mark up to the next mark,
// without the warning lines.
std::vector<std::string> case_lines(const std::vector<std::string> &messages, const std::string &name)
{
    std::vector<std::string> lines;
    bool inside = false;
    for (const std::string &m : messages) {
        if (m.rfind("* INFO: case ", 0) == 0) {
            if (inside)
                break;
            inside = m == "* INFO: case " + name;
            continue;
        }
        if (inside && m.rfind("Couldn't load native extension ", 0) != 0)
            lines.push_back(m);
    }
    return lines;
}

std::vector<std::string> opening(const std::string &name)
{
    return {"dlopenfile native/linux-amd64/" + name, "fname_with_extension native/linux-amd64/" + name + ".so",
            "dlopenfile_internal native/linux-amd64/" + name + ".so"};
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::vector<std::string> NOT_LOADED = {"dlopenfile dlopenfile was NULL!", "dlsymfile", "lib was NULL!",
                                             "dlsymfile", "lib was NULL!"};

void copy_library(const std::string &name, const std::string &to)
{
    fs::create_directories(fs::path(to).parent_path());
    fs::copy_file(NATIVE_DIR + "/" + name + ".so", to, fs::copy_options::overwrite_existing);
}

// The "load_shared_object" lines of standard output or a log file (its CR
// taken off): where each library was loaded from.
std::vector<std::string> loaded_paths(const std::string &log)
{
    std::vector<std::string> paths;
    for (std::string m : log_messages(log)) {
        if (!m.empty() && m.back() == '\r')
            m.pop_back();
        if (m.rfind("load_shared_object ", 0) == 0)
            paths.push_back(m.substr(19));
    }
    return paths;
}

// A good library's bytes, to damage one table of at a time: the ELF header
// stays whole, so every copy passes the engine's own checks of the file and
// only the dynamic loader meets the damage.
struct elf_image {
    std::string bytes;

    template <typename T> T at(uint64_t offset) const
    {
        T value;
        memcpy(&value, &bytes[offset], sizeof value);
        return value;
    }
    template <typename T> void put(uint64_t offset, T value) { memcpy(&bytes[offset], &value, sizeof value); }
    Elf64_Ehdr header() const { return at<Elf64_Ehdr>(0); }

    // File offset of the first program header of this type.
    uint64_t program_header(uint32_t type) const
    {
        Elf64_Ehdr h = header();
        for (uint16_t i = 0; i < h.e_phnum; i++) {
            uint64_t offset = h.e_phoff + (uint64_t)i * sizeof(Elf64_Phdr);
            if (at<Elf64_Phdr>(offset).p_type == type)
                return offset;
        }
        throw std::runtime_error("no program header of that type");
    }
    // File offset of the dynamic entry with this tag.
    uint64_t dynamic_entry(int64_t tag) const
    {
        Elf64_Phdr dynamic = at<Elf64_Phdr>(program_header(PT_DYNAMIC));
        for (uint64_t offset = dynamic.p_offset; offset < dynamic.p_offset + dynamic.p_filesz; offset += sizeof(Elf64_Dyn)) {
            if (at<Elf64_Dyn>(offset).d_tag == tag)
                return offset;
        }
        throw std::runtime_error("no dynamic entry with that tag");
    }
    void set_dynamic(int64_t tag, uint64_t value) { put(dynamic_entry(tag) + offsetof(Elf64_Dyn, d_un), value); }
    // Overwrites the first section of this type with 0xff bytes.
    void scramble_section(uint32_t type)
    {
        Elf64_Ehdr h = header();
        for (uint16_t i = 0; i < h.e_shnum; i++) {
            Elf64_Shdr section = at<Elf64_Shdr>(h.e_shoff + (uint64_t)i * sizeof(Elf64_Shdr));
            if (section.sh_type == type) {
                memset(&bytes[section.sh_offset], 0xff, section.sh_size);
                return;
            }
        }
        throw std::runtime_error("no section of that type");
    }
};

// An address far from anything the library maps.
const uint64_t NOWHERE = 0x7fff00000000ull;

}  // namespace

TEST(NativeExtEngine, LoadsFromTheGameFolderAndSurvivesEveryBadLibrary)
{
    std::string dir = harness_make_dir("native_ext");
    std::string native = dir + "/mygame/native/linux-amd64/";
    copy_library("ext", native + "ext.so");
    copy_library("noentry", native + "noentry.so");
    copy_library("undefined", native + "undefined.so");
    copy_library("raising", native + "raising.so");
    // A library outside the native folder, reachable only through "..".
    copy_library("ext", dir + "/mygame/escape.so");
    // The same library for another machine (AArch64 in the ELF header).
    copy_library("ext", native + "otherarch.so");
    {
        std::fstream f(native + "otherarch.so", std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(18);
        f.put((char)0xb7).put((char)0x00);
    }
    // Cut short after 3000 bytes (the loader would map pages past the end
    // and the process die of SIGBUS), and empty.
    copy_library("ext", native + "truncated.so");
    fs::resize_file(native + "truncated.so", 3000);
    harness_write_file(native + "empty.so", "");
    harness_result r = harness_run(dir);
    ASSERT_TRUE(harness_exited_cleanly(r)) << r.out << r.err;

    std::vector<std::string> messages = log_messages(r.out);
    std::string game = dir + "/mygame";
    std::string real_dir = "PHYSFS_getRealDir is " + game;
    EXPECT_EQ(case_lines(messages, "missing"),
              concat(concat(opening("missing"), {"PHYSFS_getRealDir is (null)"}), NOT_LOADED));
    for (std::string name : {"text", "otherarch", "truncated", "empty", "undefined"}) {
        std::vector<std::string> expected = opening(name);
        expected.push_back(real_dir);
        expected.push_back("load_shared_object " + native + name + ".so");
        EXPECT_EQ(case_lines(messages, name), concat(expected, NOT_LOADED)) << name;
    }
    EXPECT_EQ(case_lines(messages, "noentry"),
              concat(opening("noentry"), {real_dir, "load_shared_object " + native + "noentry.so", "dlsymfile",
                                          "dlsymfile"}));
    EXPECT_EQ(case_lines(messages, "../../escape"),
              concat(concat(opening("../../escape"), {"PHYSFS_getRealDir is (null)"}), NOT_LOADED));
    // An extension that raised while registering is an error of the engine,
    // in the log file as on the console.
    const std::string raised = "[Engine] Native extension native/linux-amd64/raising raised in "
                               "qvx_register_c_extensions_with_api: extension refused to register (RuntimeError)";
    EXPECT_TRUE(std::regex_search(r.out, std::regex("(^|\n)! \\d+ \\[Engine\\] Native extension native/linux-amd64/raising raised")))
        << r.out;
    EXPECT_TRUE(harness_contains(harness_read_file(dir + "/logs/nativeext.log"), raised)) << r.out;
    // Both entry points, the plain one first.
    EXPECT_EQ(case_lines(messages, "ext"),
              concat(opening("ext"), {real_dir, "load_shared_object " + native + "ext.so", "dlsymfile",
                                      "first entry point", "dlsymfile", "second entry point"}));
    // A library found that does not load says why, once; files that are no
    // library for this machine never reach the dynamic loader.
    EXPECT_EQ(harness_count_of(r.out, "Couldn't load native extension " + native + "undefined.so: "), 1u);
    EXPECT_TRUE(harness_contains(r.out, "undefined symbol: quovant_test_missing_symbol")) << r.out;
    const std::pair<const char *, const char *> reasons[] = {
        {"text", "not an ELF file"},
        {"otherarch", "built for another machine than x86-64"},
        {"truncated", "a loadable segment lies outside the file (is it cut short?)"},
        {"empty", "the file is empty"},
    };
    for (const auto &[name, reason] : reasons)
        EXPECT_TRUE(harness_contains(r.out, "Couldn't load native extension " + native + name + ".so: " + reason + "\n"))
            << name << "\n" << r.out;
    EXPECT_EQ(harness_count_of(r.out, "Couldn't load native extension "), 5u) << r.out;

    std::vector<std::string> expected = {
        "dlopen missing: nil",
        "dlopen text: nil",
        "dlopen otherarch: nil",
        "dlopen truncated: nil",
        "dlopen empty: nil",
        "dlopen undefined: nil",
        "dlopen noentry: nil",
        "dlopen ../../escape: nil",
        // Its registration raised: reported, not passed on.
        "dlopen raising: nil",
        "dlopen ext: nil",
        // The second entry point ran last and replaced the first one's method.
        "answer: \"second\"",
        "mrb_funcall lookup is null: true",
        "bool nil: true",
        "bool true: true",
        "bool false: true",
        "bool 1: raised TypeError: wrong argument type Fixnum (expected true or false)",
        "bool 1.5: raised TypeError: wrong argument type Float (expected true or false)",
        "bool :sym: raised TypeError: wrong argument type Symbol (expected true or false)",
        "bool \"text\": raised TypeError: wrong argument type String (expected true or false)",
        "bool [1]: raised TypeError: wrong argument type Array (expected true or false)",
        "aggregate NilClass: raised TypeError: wrong argument type nil (expected FFI::ExtThing)",
        "aggregate Integer: raised TypeError: wrong argument type Fixnum (expected FFI::ExtThing)",
        "aggregate FFI::ExtThing: true",
        "aggregate FFI::CPtr: raised TypeError: wrong argument type FFI::CPtr (expected FFI::ExtThing)",
        "float: 2.5",
        "numbers: true",
        "numbers swapped: raised TypeError: wrong argument type Integer (expected Float)",
        // Images load through the engine's file system.
        "image: \"3x5\"",
        "image missing: nil",
    };
    EXPECT_EQ(harness_split_lines(harness_read_file(dir + "/results.txt")), expected) << r.out;
    harness_remove_dir(dir);
}

TEST(NativeExtEngine, LoadsFromTheExecutablesArchiveThroughACopyThatNeverStays)
{
    std::string dir = harness_make_dir("native_archive");
    ASSERT_TRUE(harness_zip_files(dir + "/quovant", {{NATIVE_DIR + "/ext.so", "native/linux-amd64/ext.so"}}, true, false));
    std::string copies = dir + "/quovant-sharedobjs";

    harness_result r = harness_run(dir);
    ASSERT_TRUE(harness_exited_cleanly(r));
    EXPECT_EQ(harness_read_file(dir + "/results.txt"), "answer: \"second\"\n") << r.out;
    EXPECT_TRUE(harness_contains(r.out, "PHYSFS_getRealDir is /proc/self/exe")) << r.out;
    // Copied into a folder of its own inside the copy folder, and gone again.
    std::vector<std::string> paths = loaded_paths(r.out);
    ASSERT_EQ(paths.size(), 1u) << r.out;
    EXPECT_TRUE(std::regex_match(paths[0], std::regex(copies + "/run-\\w{6}/obj-\\d+-0\\.so"))) << paths[0];
    EXPECT_FALSE(fs::exists(copies));

    // Another running copy of the game has its own files there: they are left
    // as they were, and the folder stays for them.
    fs::create_directories(copies + "/run-other1");
    long long now = (long long)time(nullptr);
    for (long long s = now; s < now + 5; s++)
        harness_write_file(copies + "/run-other1/obj-" + std::to_string(s) + "-0.so", "in use");
    harness_write_file(copies + "/obj-" + std::to_string(now) + "-0.so", "in use");
    r = harness_run(dir);
    ASSERT_TRUE(harness_exited_cleanly(r));
    EXPECT_EQ(harness_read_file(dir + "/results.txt"), "answer: \"second\"\n") << r.out;
    size_t left = 0;
    for (const auto &entry : fs::recursive_directory_iterator(copies)) {
        if (entry.is_directory()) {
            EXPECT_EQ(entry.path().string(), copies + "/run-other1");
            continue;
        }
        EXPECT_EQ(harness_read_file(entry.path().string()), "in use") << entry.path();
        left++;
    }
    EXPECT_EQ(left, 6u);
    harness_remove_dir(dir);
}

// Libraries whose damage the dynamic loader meets only while loading them:
// each would kill the process (SIGSEGV, or a loader assertion and exit 127)
// or hang it. Each is tried in a process of its own first and refused with
// the reason, and the game loads the good one and ticks on.
TEST(NativeExtEngine, DamagedOrHangingLibrariesAreRefusedAndTheGameTicksOn)
{
    std::ifstream in(NATIVE_DIR + "/ext.so", std::ios::binary);
    const elf_image good{std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>())};
    const std::string crashed = "loading it in a process of its own ended with signal 11 (Segmentation fault)";
    const std::string loader_stopped = "Inconsistency detected by ld.so: ";
    struct damage {
        const char *name;
        std::function<void(elf_image &)> apply;
        const std::string &reason;  // the warning's text starts with it
    };
    const damage cases[] = {
        {"dynamic_moved", [](elf_image &e) { e.put(e.program_header(PT_DYNAMIC) + offsetof(Elf64_Phdr, p_vaddr), NOWHERE); },
         crashed},
        {"strings_moved", [](elf_image &e) { e.set_dynamic(DT_STRTAB, NOWHERE); }, crashed},
        {"symbols_scrambled", [](elf_image &e) { e.scramble_section(SHT_DYNSYM); }, crashed},
        {"hash_scrambled", [](elf_image &e) { e.scramble_section(SHT_GNU_HASH); }, loader_stopped},
        {"relocations_moved", [](elf_image &e) { e.set_dynamic(DT_RELA, NOWHERE); }, crashed},
        {"relocations_scrambled", [](elf_image &e) { e.scramble_section(SHT_RELA); }, loader_stopped},
        {"versions_moved", [](elf_image &e) { e.set_dynamic(DT_VERNEED, NOWHERE); }, crashed},
        {"init_array_moved", [](elf_image &e) { e.set_dynamic(DT_INIT_ARRAY, NOWHERE); }, crashed},
        {"init_moved", [](elf_image &e) { e.set_dynamic(DT_INIT, NOWHERE); }, crashed},
    };
    std::string dir = harness_make_dir("native_damaged");
    std::string native = dir + "/mygame/native/linux-amd64/";
    fs::create_directories(native);
    std::string names;
    for (const damage &c : cases) {
        elf_image copy = good;
        c.apply(copy);
        ASSERT_NE(copy.bytes, good.bytes) << c.name;
        std::ofstream(native + c.name + ".so", std::ios::binary).write(copy.bytes.data(), (std::streamsize)copy.bytes.size());
        names += std::string(c.name) + "\n";
    }
    copy_library("hang", native + "hang.so");
    copy_library("ext", native + "ext.so");
    harness_write_file(dir + "/mygame/names.txt", names + "hang\n");

    harness_result r = harness_run(dir);
    ASSERT_TRUE(harness_exited_cleanly(r));
    std::vector<std::string> expected;
    for (const damage &c : cases) {
        const std::string warning = "Couldn't load native extension " + native + c.name + ".so: ";
        EXPECT_EQ(harness_count_of(r.out, warning), 1u) << c.name << "\n" << r.out;
        EXPECT_EQ(harness_line_after(r.out, warning).rfind(c.reason, 0), 0u)
            << c.name << ": " << harness_line_after(r.out, warning);
        expected.push_back(std::string("dlopen ") + c.name + ": nil");
    }
    EXPECT_TRUE(harness_contains(r.out, "Couldn't load native extension " + native +
                                            "hang.so: it did not finish loading within 10 s in a process of its own\n"))
        << r.out;
    EXPECT_EQ(harness_count_of(r.out, "Couldn't load native extension "), std::size(cases) + 1) << r.out;
    expected.insert(expected.end(), {"dlopen hang: nil", "ext answer: \"second\"", "tick 30"});
    EXPECT_EQ(harness_split_lines(harness_read_file(dir + "/results.txt")), expected) << r.out;
    // The trial processes leave no core files behind.
    for (const auto &entry : fs::directory_iterator(dir))
        EXPECT_EQ(entry.path().filename().string().rfind("core", 0), std::string::npos) << entry.path();
    harness_remove_dir(dir);
}

namespace {

// Whether the process lives (a zombie counts as gone).
bool process_alive(int pid)
{
    const std::string stat = harness_read_file("/proc/" + std::to_string(pid) + "/stat");
    const size_t name_end = stat.rfind(')');
    return name_end != std::string::npos && name_end + 2 < stat.size() && stat[name_end + 2] != 'Z' &&
           stat[name_end + 2] != 'X';
}

// Waits (a minute at most) until the process is gone.
bool process_ends(int pid)
{
    for (int i = 0; i < 6000 && process_alive(pid); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return !process_alive(pid);
}

}  // namespace

// A library whose constructor starts a program: the program it started in
// the trial process ends with that process, and the one it started in the
// game blocks no signal of the game's simulation thread, so `kill -TERM`
// ends it.
TEST(NativeExtEngine, ProgramsALibraryStartsWhileLoadingEndWithTheTrialAndTakeSignals)
{
    std::string dir = harness_make_dir("native_damaged");
    const std::string native = dir + "/mygame/native/linux-amd64/";
    copy_library("spawner", native + "spawner.so");
    copy_library("ext", native + "ext.so");
    harness_write_file(dir + "/mygame/names.txt", "spawner\n");
    harness_result r = harness_run(dir);
    EXPECT_TRUE(harness_exited_cleanly(r));
    EXPECT_EQ(harness_split_lines(harness_read_file(dir + "/results.txt")),
              (std::vector<std::string>{"dlopen spawner: nil", "ext answer: \"second\"", "tick 30"}))
        << r.out;
    // "<loading process> <child>": the trial process first, then the game.
    std::istringstream spawned(harness_read_file(dir + "/spawned.txt"));
    int trial = 0, trial_child = 0, game = 0, game_child = 0;
    spawned >> trial >> trial_child >> game >> game_child;
    ASSERT_GT(trial_child, 1) << harness_read_file(dir + "/spawned.txt");
    ASSERT_GT(game_child, 1) << harness_read_file(dir + "/spawned.txt");
    EXPECT_NE(trial, game);
    EXPECT_TRUE(process_ends(trial_child));
    const std::string status = harness_read_file("/proc/" + std::to_string(game_child) + "/status");
    EXPECT_EQ(harness_line_after(status, "SigBlk:\t"), "0000000000000000") << status;
    kill(game_child, SIGTERM);
    EXPECT_TRUE(process_ends(game_child));
    for (int pid : {trial_child, game_child})
        if (process_alive(pid))
            kill(pid, SIGKILL);
    harness_remove_dir(dir);
}

TEST(NativeExtEngine, AProductionBuildLoadsTwoLibrariesFromItsArchiveInOneTick)
{
    // The whole game inside the executable; nothing of it on the disk.
    std::string dir = harness_make_dir("native_prod", "game");
    std::string game = dir + "/game";
    harness_write_file(game + "/metadata/QUOVANT_PRODUCTION_BUILD", "1");
    // A library the dynamic loader stops on (its hash table scrambled): the
    // copy is tried before it is removed.
    std::ifstream in(NATIVE_DIR + "/ext.so", std::ios::binary);
    elf_image broken{std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>())};
    broken.scramble_section(SHT_GNU_HASH);
    std::ofstream(dir + "/broken.so", std::ios::binary).write(broken.bytes.data(), (std::streamsize)broken.bytes.size());
    ASSERT_TRUE(harness_zip_files(dir + "/quovant", {
                                                     {game + "/app/main.rb", "app/main.rb"},
                                                     {game + "/metadata/game_metadata.txt", "metadata/game_metadata.txt"},
                                                     {game + "/metadata/QUOVANT_PRODUCTION_BUILD",
                                                      "metadata/QUOVANT_PRODUCTION_BUILD"},
                                                     {NATIVE_DIR + "/ext.so", "native/linux-amd64/ext.so"},
                                                     {NATIVE_DIR + "/other.so", "native/linux-amd64/other.so"},
                                                     {std::string(QUOVANT_FIXTURES) + "/native_ext/native/linux-amd64/text.so",
                                                      "native/linux-amd64/text.so"},
                                                     {dir + "/broken.so", "native/linux-amd64/broken.so"},
                                                 }, true, false));
    fs::remove_all(game);
    harness_options o;
    o.env["XDG_DATA_HOME"] = dir + "/xdg";
    harness_result r = harness_run(dir, o);
    ASSERT_TRUE(harness_exited_cleanly(r)) << r.out << r.err;

    std::string pref = dir + "/xdg/Native Production";
    std::vector<std::string> expected = {
        "dlopen ext: nil",
        "dlopen other: nil",
        "dlopen text: nil",
        "dlopen broken: nil",
        // Both entry points of ext ran, and other's own method answers.
        "ext answer: \"second\"",
        "other answer: \"other\"",
    };
    EXPECT_EQ(harness_split_lines(harness_read_file(pref + "/results.txt")), expected) << r.out << r.err;
    // Each copy got a name of its own; the text file and the broken library
    // failed with their warnings instead of passing for the library loaded
    // before them.
    std::string log = harness_read_file(pref + "/logs/nativeprod.log");
    std::vector<std::string> paths = loaded_paths(log);
    ASSERT_EQ(paths.size(), 4u) << log;
    std::string copies = pref + "/quovant-sharedobjs";
    for (size_t i = 0; i < paths.size(); i++)
        EXPECT_TRUE(std::regex_match(paths[i], std::regex(copies + "/run-\\w{6}/obj-\\d+-" + std::to_string(i) + "\\.so")))
            << paths[i];
    EXPECT_TRUE(harness_contains(log, "Couldn't load native extension " + paths[2] + ": not an ELF file")) << log;
    EXPECT_TRUE(harness_contains(log, "Couldn't load native extension " + paths[3] +
                                          ": Inconsistency detected by ld.so: "))
        << log;
    EXPECT_EQ(harness_count_of(log, "Couldn't load native extension "), 2u) << log;
    EXPECT_FALSE(fs::exists(copies));
    harness_remove_dir(dir);
}

