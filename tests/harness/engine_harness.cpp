/*
 * Builds a throwaway folder around the engine executable, starts it there with fork and execv
 * under SDL's dummy drivers, and polls its output files to decide when to mark, signal or kill it.
 * harness_make_dir prepares the folder that harness_run and harness_run_x_script work in.
 * harness_run fills a harness_result from the child's wait status and its .stdout and .stderr
 * files. text_watch serves harness_wait_for_text, the SIGTERM and mark triggers and the late
 * stdout reader, each reading only newly appended bytes. The preloading helpers return options
 * whose environment loads a test library, and the remaining helpers parse what a run printed.
 */
#include "engine_harness.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

std::string harness_make_dir(const std::string &fixture, const std::string &folder_name)
{
    // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array;
    // harness_remove_dir only deletes paths that start with this same prefix.
    char templ[] = "/tmp/quovant-test-XXXXXX";
    char *dir = mkdtemp(templ);
    if (!dir) return "";
    std::string d = dir;
    fs::copy_file(QUOVANT_BIN, d + "/quovant");
    // Adds owner read, write and execute to whatever mode the copied binary had, so ./quovant can
    // be executed from the new folder.
    fs::permissions(d + "/quovant", fs::perms::owner_all, fs::perm_options::add);
    fs::copy_file(QUOVANT_FONT, d + "/font.ttf");
    fs::copy_file(QUOVANT_CONSOLE_LOGO, d + "/console-logo.png");
    if (!fixture.empty()) {
        // With an empty folder_name the fixture's contents land beside the executable instead of
        // in a subfolder.
        std::string to = folder_name.empty() ? d : d + "/" + folder_name;
        fs::copy(std::string(QUOVANT_FIXTURES) + "/" + fixture, to, fs::copy_options::recursive);
        // Fixtures share the files of tests/fixtures/shared they require
        // (the case tables' reporter, ...).
        std::string main_rb = harness_read_file(to + "/app/main.rb");
        // A shared file is copied only when main.rb contains the exact text require "app/NAME" and
        // the fixture has no file of that name, so a fixture's own copy wins; a fixture without
        // app/main.rb reads as "" and gets none.
        for (const auto &entry : fs::directory_iterator(std::string(QUOVANT_FIXTURES) + "/shared")) {
            std::string name = entry.path().filename().string();
            if (harness_contains(main_rb, "require \"app/" + name + "\"") && !fs::exists(to + "/app/" + name))
                fs::copy_file(entry.path(), to + "/app/" + name);
        }
    }
    return d;
}

bool harness_zip_files(const std::string &zip_path, const std::vector<std::pair<std::string, std::string>> &files,
                       bool append, bool deflated)
{
    // Python's zipfile does the archiving; mode "a" on a file that is not yet a zip (such as an
    // executable) adds the archive after its bytes.
    std::string command = std::string("python3 -c \"import sys, zipfile; z = zipfile.ZipFile(sys.argv[1], '") +
                          (append ? "a" : "w") + "', zipfile." + (deflated ? "ZIP_DEFLATED" : "ZIP_STORED") +
                          "); [z.write(sys.argv[i], sys.argv[i + 1]) for i in range(2, len(sys.argv), 2)]; "
                          "z.close()\" '" + zip_path + "'";
    // Each pair becomes two arguments, which the Python loop reads from argv[2] onward in steps of
    // two.
    for (const auto &[host, name] : files)
        command += " '" + host + "' '" + name + "'";
    // True only when the shell reports exit status 0.
    return system(command.c_str()) == 0;
}

void harness_remove_dir(const std::string &dir)
{
    // Anything not made by harness_make_dir is left alone, and removal errors are swallowed
    // through the error_code.
    if (dir.rfind("/tmp/quovant-test-", 0) == 0) {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
}

std::string harness_read_file(const std::string &path)
{
    // A file that cannot be opened yields an empty string, which callers such as harness_make_dir
    // rely on.
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool harness_file_exists(const std::string &path)
{
    return fs::exists(path);
}

void harness_write_file(const std::string &path, const std::string &text)
{
    // Missing parent folders are created first; an existing file is truncated.
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary);
    out << text;
}

namespace {

// Counts a text in a file that grows while a run writes it: each look reads
// only what was appended since the last.
struct text_watch {
    text_watch(const std::string &path_, const std::string &text_, int wanted_ = 1)
        : path(path_), text(text_), wanted(wanted_)
    {
    }

    // File watched, as given; harness_run passes paths already joined to the run's folder.
    std::string path;
    std::string text;
    // How many occurrences make found() true.
    int wanted;
    int seen = 0;
    // Bytes of the file already consumed, so each look reads only what was appended.
    std::streamoff offset = 0;
    std::string tail;  // what was read after the last occurrence, for one split across two reads

    // Empty text counts as found at once, and once seen reaches wanted no more reads happen; a
    // file that does not exist yet reads as not found.
    bool found()
    {
        if (text.empty() || seen >= wanted)
            return true;
        std::ifstream in(path, std::ios::binary);
        if (!in)
            return false;
        in.seekg(offset);
        std::string more((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        offset += (std::streamoff)more.size();
        tail += more;
        // Erasing through each match's end counts occurrences without overlap: "aaa" holds "aa"
        // once here.
        for (size_t at = tail.find(text); at != std::string::npos; at = tail.find(text)) {
            seen++;
            tail.erase(0, at + text.size());
        }
        // Keeps only text.size() - 1 characters. Example with "ready": a read ending "xxrea"
        // leaves "xrea", and a next read "dy" makes "xready", which matches.
        if (tail.size() >= text.size())
            tail.erase(0, tail.size() - (text.size() - 1));
        return seen >= wanted;
    }
};

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// Polls every 10 ms; returns true at once for empty text.
bool harness_wait_for_text(const std::string &path, const std::string &text, double timeout_seconds)
{
    text_watch watch(path, text);
    auto start = std::chrono::steady_clock::now();
    while (!watch.found()) {
        if (seconds_since(start) > timeout_seconds)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

harness_result harness_run(const std::string &dir, const harness_options &options)
{
    // A result left at its defaults (exit_code -1000) is returned when the terminal or pipe cannot
    // be set up.
    harness_result r;
    std::string out_path = dir + "/.stdout", err_path = dir + "/.stderr";
    int terminal = -1;
    std::string terminal_name;
    if (options.controlling_terminal) {
        // O_NOCTTY keeps the harness from taking the terminal itself; only the child claims it.
        terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0 || !ptsname(terminal)) {
            if (terminal >= 0) close(terminal);
            return r;
        }
        terminal_name = ptsname(terminal);
    }
    const bool read_later = !options.stdout_read_when_text.empty();
    int unread[2] = {-1, -1};
    // One pipe serves all three stdout modes; O_CLOEXEC keeps its ends out of the game except
    // where dup2 installs the write end as descriptor 1.
    if ((options.stdout_unread || options.stdout_read_bytes_per_second > 0 || read_later) &&
        pipe2(unread, O_CLOEXEC) != 0) {
        if (terminal >= 0) close(terminal);
        return r;
    }
    // Emptied before the watches below first look: a folder run twice
    // must not show them the last run's output.
    for (const std::string &path : {out_path, err_path})
        std::ofstream(path, std::ios::binary | std::ios::trunc);
    pid_t pid = fork();
    if (pid == 0) {
        if (terminal >= 0) {
            int slave = -1;
            // setsid drops any inherited controlling terminal and makes the child a session
            // leader, which TIOCSCTTY requires; 126 marks this failure apart from 127.
            if (setsid() < 0 || (slave = open(terminal_name.c_str(), O_RDWR)) < 0 || ioctl(slave, TIOCSCTTY, 0) != 0)
                _exit(126);
            // The slave stays the controlling terminal after this descriptor closes.
            close(slave);
        }
        // The relative paths below, ./quovant and the game's files resolve inside the run's
        // folder.
        if (chdir(dir.c_str()) != 0) _exit(127);
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        // The pipe replaces the .stdout file when one of the pipe modes is on; the reader threads
        // then append to .stdout.
        dup2(unread[1] >= 0 ? unread[1] : out, 1);
        dup2(err, 2);
        // Done after the dup2 calls, so a closed 0, 1 or 2 stays closed into execv.
        for (int fd : options.closed_descriptors)
            close(fd);
        // Dummy drivers and no display variables keep SDL off any real display; options.env comes
        // after, so a test may override them.
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        for (auto &kv : options.env)
            setenv(kv.first.c_str(), kv.second.c_str(), 1);
        std::vector<std::string> args = {"./quovant"};
        args.insert(args.end(), options.args.begin(), options.args.end());
        std::vector<char *> argv;
        for (auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv("./quovant", argv.data());
        _exit(127);
    }
    // Without closing the parent's write end the reader would never see end-of-file.
    if (unread[1] >= 0) close(unread[1]);
    // The slow reader: a tenth of a second's worth every tenth of a second,
    // into the run's .stdout, until the run's end closes the pipe. The late
    // reader: nothing until its text is there, then all it can.
    std::thread slow_reader;
    std::atomic<bool> run_over{false};
    if (options.stdout_read_bytes_per_second > 0 || read_later) {
        // The text_watch is captured by value and the lambda is mutable because found() updates
        // it; with empty stdout_read_when_text it is found at once, so a slow reader starts
        // immediately.
        slow_reader = std::thread([&run_over, fd = unread[0], out_path, rate = options.stdout_read_bytes_per_second,
                                   when = text_watch(dir + "/" + options.stdout_read_when_file,
                                                     options.stdout_read_when_text)]() mutable {
            while (!run_over && !when.found()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::ofstream out(out_path, std::ios::binary | std::ios::app);
            // Rate 1000 gives 100-byte reads every 100 ms; a rate under 10 still reads one byte;
            // the late reader (rate 0) reads 64 KB at a time without sleeping.
            std::vector<char> buffer(rate > 0 ? std::max(1, rate / 10) : 65536);
            for (;;) {
                const ssize_t n = read(fd, buffer.data(), buffer.size());
                // 0 means every write end has closed; an error also ends the reader.
                if (n <= 0) break;
                out.write(buffer.data(), n);
                out.flush();
                // After the run is over the remainder is drained without pauses.
                if (!run_over && rate > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
    }
    auto start = std::chrono::steady_clock::now();
    text_watch ready(dir + "/" + options.sigterm_when_file, options.sigterm_when_text, options.sigterm_when_count);
    text_watch mark(dir + "/" + options.mark_when_file, options.mark_when_text);
    int sigterms_left = options.sigterms;
    int status = 0;
    for (;;) {
        // WNOHANG lets the loop keep polling the watches while the child runs.
        pid_t w = waitpid(pid, &status, WNOHANG);
        if (w == pid) break;
        double elapsed = seconds_since(start);
        // marked_at is set only the first time.
        if (r.marked_at < 0 && !options.mark_when_text.empty() && mark.found())
            r.marked_at = seconds_since(start);
        // After the first SIGTERM the ready watch is no longer consulted: sigterms = 3 sends three
        // SIGTERMs on three consecutive looks, 10 ms apart.
        if (sigterms_left > 0 && !options.sigterm_when_text.empty() && (r.sigterm_at >= 0 || ready.found())) {
            kill(pid, SIGTERM);
            if (r.sigterm_at < 0)
                r.sigterm_at = seconds_since(start);
            sigterms_left--;
        }
        // A timeout under 60 s has no effect; the child is killed and reaped here, leaving
        // exit_code and signal at their defaults.
        if (elapsed > std::max(options.timeout_seconds, 60.0)) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            r.timed_out = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    r.seconds = seconds_since(start);
    if (terminal >= 0) close(terminal);
    // The run is over: the reader sees the pipe's end once it has read what
    // is left.
    run_over = true;
    if (slow_reader.joinable()) slow_reader.join();
    // Only the unread mode drains here, since the reader threads already consumed the pipe in the
    // other two.
    if (unread[0] >= 0 && options.stdout_unread) {
        // What the pipe holds at the end (not waiting for more: a program
        // the run started may hold it still).
        fcntl(unread[0], F_SETFL, O_NONBLOCK);
        std::ofstream out(out_path, std::ios::binary | std::ios::app);
        char buffer[65536];
        ssize_t n;
        while ((n = read(unread[0], buffer, sizeof buffer)) > 0) out.write(buffer, n);
    }
    if (unread[0] >= 0) close(unread[0]);
    // A run ended by a signal keeps exit_code -1000; one that exited keeps signal 0.
    if (!r.timed_out && WIFEXITED(status))
        r.exit_code = WEXITSTATUS(status);
    if (!r.timed_out && WIFSIGNALED(status))
        r.signal = WTERMSIG(status);
    r.out = harness_read_file(out_path);
    r.err = harness_read_file(err_path);
    return r;
}

harness_game harness_run_fixture(const std::string &fixture, const harness_options &options)
{
    harness_game g;
    // The folder stays on disk for the test to inspect; the caller removes it.
    g.dir = harness_make_dir(fixture);
    g.r = harness_run(g.dir, options);
    return g;
}

std::string harness_without_log_headers(const std::string &out)
{
    // Matches a non-space mark, a space, digits, a space, a bracketed tag and a space at line
    // start: "I 1234 [audio] hello" becomes "hello".
    static const std::regex log_header("^\\S \\d+ \\[[^\\]]*\\] ");
    std::string plain;
    for (std::string line : harness_split_lines(out)) {
        // Log files end their lines with CR LF.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Every line gets a line feed back, even a last line that had none.
        plain += std::regex_replace(line, log_header, "") + "\n";
    }
    return plain;
}

std::vector<std::string> harness_split_lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    // getline keeps a last line without a line feed and adds no empty line after a final one;
    // empty text gives no lines.
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

std::map<std::string, std::string> harness_cases(const std::string &out)
{
    std::map<std::string, std::string> cases;
    for (const std::string &line : harness_split_lines(out)) {
        size_t arrow = line.find(" => ");
        // Split at the first " => "; a later line with the same name overwrites the earlier one,
        // so "add 1 => 2" yields cases["add 1"] = "2".
        if (arrow != std::string::npos && line.rfind("* ", 0) != 0)
            cases[line.substr(0, arrow)] = line.substr(arrow + 4);
    }
    return cases;
}

bool harness_contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

std::vector<int> harness_live_group_members(int group)
{
    std::vector<int> members;
    for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // Only entries whose names start with 1 to 9 are process folders; the others in /proc are
        // skipped.
        if (name.empty() || name[0] < '1' || name[0] > '9')
            continue;
        // "pid (name) state ppid pgrp ...", where the name may hold anything.
        const std::string stat = harness_read_file(entry.path().string() + "/stat");
        // Parsing starts after the last ')', since the command name may itself contain ')' or
        // spaces; a process gone before its stat is read yields "" and is skipped.
        const size_t name_end = stat.rfind(')');
        char state = 0;
        int parent = 0, pgrp = 0;
        if (name_end == std::string::npos ||
            sscanf(stat.c_str() + name_end + 1, " %c %d %d", &state, &parent, &pgrp) != 3)
            continue;
        // Zombie (Z) and dead (X) states are left out.
        if (pgrp == group && state != 'Z' && state != 'X')
            members.push_back(atoi(name.c_str()));
    }
    return members;
}

size_t harness_count_of(const std::string &text, const std::string &needle)
{
    size_t n = 0;
    // Searching again from at + 1 counts overlaps: "aaa" holds "aa" twice here.
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        n++;
    return n;
}

std::string harness_line_after(const std::string &text, const std::string &prefix)
{
    size_t at = text.find(prefix);
    if (at == std::string::npos) return "<missing>";
    size_t end = text.find('\n', at);
    // With no line feed after the prefix, end is npos and substr takes the rest of the text.
    return text.substr(at + prefix.size(), end - at - prefix.size());
}

std::string harness_value_of(const std::string &text, const std::string &name)
{
    std::string key = name + "=";
    // Searching for a line feed before the name finds only names starting a line, and rfind picks
    // the last: "a=1\nb=2\na=3" gives "3"; the text's first line is tried only when no later line
    // matches.
    size_t at = text.rfind("\n" + key);
    if (at == std::string::npos) {
        if (text.compare(0, key.size(), key) != 0) return "<missing>";
        at = 0;
    } else {
        at += 1;
    }
    size_t end = text.find('\n', at);
    return text.substr(at + key.size(), end - at - key.size());
}

std::map<std::string, std::string> harness_values(const std::string &text)
{
    std::map<std::string, std::string> values;
    for (const std::string &line : harness_split_lines(text)) {
        size_t eq = line.find('=');
        // Split at the first '=', so "k=a=b" maps k to "a=b".
        if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

namespace {

harness_options preloading(const char *library)
{
    harness_options o;
    o.env["LD_PRELOAD"] = library;
    // Under the sanitizer its runtime must come first, which a preloaded
    // library upsets; what the library keeps stays until the process ends.
    const char *asan = getenv("ASAN_OPTIONS");
    // The caller's ASAN_OPTIONS are kept in front, joined with a colon.
    o.env["ASAN_OPTIONS"] = std::string(asan && *asan ? std::string(asan) + ":" : "") +
                            "verify_asan_link_order=0:detect_leaks=0";
    return o;
}

}  // namespace

harness_options harness_input_script_options(const std::string &script_path)
{
    harness_options o = preloading(QUOVANT_INPUT_SCRIPT_LIB);
    // Read by the preloaded library in the child, which gets options.env after the harness's own
    // settings.
    o.env["QUOVANT_INPUT_SCRIPT"] = script_path;
    o.env["SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS"] = "1";
    return o;
}

harness_options harness_signal_at_options(const std::string &point, int signal)
{
    harness_options o = preloading(QUOVANT_SIGNAL_AT_LIB);
    o.env["QUOVANT_SIGNAL_AT"] = point + " " + std::to_string(signal);
    // The library notes its signal in .signalled, which the mark watch reads, so marked_at times
    // from the signal.
    o.env["QUOVANT_SIGNAL_NOTE"] = ".signalled";
    o.mark_when_file = ".signalled";
    o.mark_when_text = "signalled";
    return o;
}

harness_options harness_slow_present_options(int ms)
{
    harness_options o = preloading(QUOVANT_SLOW_PRESENT_LIB);
    o.env["QUOVANT_PRESENT_MS"] = std::to_string(ms);
    return o;
}

harness_options harness_held_audio_open_options(const std::string &until, int failures)
{
    harness_options o = preloading(QUOVANT_HELD_AUDIO_OPEN_LIB);
    o.env["QUOVANT_AUDIO_OPEN_UNTIL"] = until;
    o.env["QUOVANT_AUDIO_OPEN_FAILS"] = std::to_string(failures);
    return o;
}

harness_options harness_held_file_options(const std::string &file, const std::string &threads, int cpus,
                                          const std::string &calls)
{
    harness_options o = preloading(QUOVANT_HELD_FILE_LIB);
    o.env["QUOVANT_HOLD_FILE"] = file;
    o.env["QUOVANT_HOLD_THREADS"] = threads;
    o.env["QUOVANT_HOLD_CALLS"] = calls;
    o.env["QUOVANT_HOLD_NOTE"] = ".held";
    // Left unset when cpus is 0 or less.
    if (cpus > 0)
        o.env["QUOVANT_CPU_COUNT"] = std::to_string(cpus);
    return o;
}

harness_busy_cores::harness_busy_cores()
{
    long cores = sysconf(_SC_NPROCESSORS_ONLN);
    // One spinning child per online core; a failed fork is skipped and not recorded.
    for (long i = 0; i < cores; i++) {
        pid_t pid = fork();
        if (pid == 0) {
            // SIGALRM's default action ends the spinner after two minutes if the destructor never
            // runs.
            alarm(120);
            for (volatile unsigned long n = 0;; n++) {
            }
        }
        if (pid > 0)
            pids.push_back(pid);
    }
}

harness_busy_cores::~harness_busy_cores()
{
    // All are killed first, then each is reaped, so none remains a zombie.
    for (int pid : pids)
        kill(pid, SIGKILL);
    for (int pid : pids)
        waitpid(pid, nullptr, 0);
}

namespace {

// Starts Xvfb on a display it picks itself; its pid, with the display
// number in *display ("" when it did not start).
pid_t start_x_server(const std::string &dir, const std::string &screen, std::string *display)
{
    display->clear();
    int ready[2];
    if (pipe(ready) != 0)
        return -1;
    // The child keeps ready[1] across execlp (the pipe has no close-on-exec), which -displayfd
    // needs to write the number.
    pid_t server = fork();
    if (server == 0) {
        close(ready[0]);
        int log = open((dir + "/.xvfb").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(log, 1);
        dup2(log, 2);
        std::string fd = std::to_string(ready[1]);
        // A key a driver holds down until the game shows it held must not
        // repeat, however long a busy machine takes to show it.
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
               "-ardelay", "60000", (char *)nullptr);
        _exit(127);
    }
    // Closing the parent's write end lets the read loop see end-of-file if Xvfb fails to start,
    // leaving display empty.
    close(ready[1]);
    // The server writes its display number once it takes connections.
    char c;
    while (read(ready[0], &c, 1) == 1 && c != '\n')
        *display += c;
    close(ready[0]);
    return server;
}

void stop_x_server(pid_t server)
{
    // Does nothing for -1, so the failure path can call it unconditionally.
    if (server > 0) {
        kill(server, SIGTERM);
        waitpid(server, nullptr, 0);
    }
}

}  // namespace

int harness_run_x_script(const std::string &dir, const std::string &script, const std::string &screen,
                         double timeout_seconds)
{
    std::string display;
    pid_t server = start_x_server(dir, screen, &display);
    if (server <= 0 || display.empty()) {
        stop_x_server(server);
        return -1;
    }
    // The timeout command ends the script with status 124 when it runs past the limit; the int
    // cast drops fractions, so 300.5 s becomes 300.
    std::string command = "cd '" + dir + "' && XVFB_PID=" + std::to_string(server) + " DISPLAY=:" + display +
                          " timeout " + std::to_string((int)timeout_seconds) + " sh '" + script + "' > .driver 2>&1";
    int rc = std::system(command.c_str());
    stop_x_server(server);
    // std::system returns a wait status; a script not exited normally is reported as -1.
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::string harness_x_game_driver(const std::string &window_name, const std::string &body)
{
    // In the script, wait_for keeps seen at .stdout's size after each match, so tail -c +N checks
    // only later output; xdotool search --sync waits for the window, and head keeps the first
    // match.
    return R"SH(
unset WAYLAND_DISPLAY
export SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy
# D-Bus and the GL driver SDL loads for X keep allocations to the end; the
# engine's own leaks are checked by the runs on the dummy driver.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
./quovant > .stdout 2> .stderr < /dev/null &
pid=$!
fail() { echo "$1"; kill $pid 2>/dev/null; wait $pid; exit 1; }
seen=0
wait_for() {
  end=$(($(date +%s) + 60))
  until tail -c +$((seen + 1)) .stdout | grep -qF -- "$1"; do
    kill -0 $pid 2>/dev/null || fail "the game ended before printing: $1"
    [ "$(date +%s)" -le $end ] || fail "never saw: $1"
    sleep 0.02
  done
  seen=$(stat -c %s .stdout)
}
w=$(timeout 60 xdotool search --sync --name ')SH" +
           window_name + R"SH(' | head -n 1)
[ -n "$w" ] || fail "no window"
xdotool mousemove --window "$w" 300 200
xdotool windowfocus --sync "$w"
)SH" + body + "\n";
}
