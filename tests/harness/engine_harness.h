#pragma once
// Runs the real executable headless on a fixture game in a temporary folder
// and hands back what it did: exit code, standard output and error, files.

#include <map>
#include <string>
#include <utility>
#include <vector>

struct harness_options {
    std::vector<std::string> args;            // after the program name
    // Killed after this, and never before a minute: only a hang reaches it,
    // however busy the machine.
    double timeout_seconds = 60.0;
    // SIGTERM once the run says it got where the test needs it: when the
    // file sigterm_when_file (relative to the run's folder; ".stdout" and
    // ".stderr" hold what it printed so far) contains sigterm_when_text
    // sigterm_when_count times.
    std::string sigterm_when_text;
    std::string sigterm_when_file = ".stdout";
    int sigterm_when_count = 1;
    // How many SIGTERMs go then, one each look (10 ms apart).
    int sigterms = 1;
    // Notes when the file mark_when_file (relative to the run's folder)
    // first contains mark_when_text, in marked_at: to time what follows
    // something the game did (a quit it asked for).
    std::string mark_when_text;
    std::string mark_when_file = ".stdout";
    std::map<std::string, std::string> env;   // extra environment
    // The run leads a session of its own whose controlling terminal is a
    // pseudo-terminal the harness holds open (nothing is typed into it), as
    // a game started from a terminal has one.
    bool controlling_terminal = false;
    // Standard output is a pipe that nothing reads: full after 64 KB, when
    // a write to it waits for ever (as a terminal paused with Ctrl+S does).
    // What it holds when the run ends reaches out.
    bool stdout_unread = false;
    // Standard output is a pipe read this many bytes a second (in tenths
    // of a second's worth), as a slow terminal or tool reads it; what is
    // read reaches out. 0: a file, read at the end.
    int stdout_read_bytes_per_second = 0;
    // Standard output is a pipe that nothing reads until the file
    // stdout_read_when_file (as sigterm_when_file) contains this text, then
    // read as fast as it comes (as a terminal paused with Ctrl+S, then let go).
    std::string stdout_read_when_text;
    std::string stdout_read_when_file = ".stdout";
    // Descriptors (of 0, 1 and 2) the run starts with closed, as some
    // launchers and service managers start programs.
    std::vector<int> closed_descriptors;
};

struct harness_result {
    int exit_code = -1000;  // -1000: killed or never ran
    bool timed_out = false;
    std::string out;
    std::string err;
    int signal = 0;               // the signal that ended the run; 0: it exited
    double seconds = 0;           // from the start to the end of the run
    double sigterm_at = -1;       // seconds from the start to SIGTERM; -1: none sent
    double marked_at = -1;        // seconds from the start to mark_when_text; -1: never seen
};

// A fresh folder holding the executable, font.ttf and, when fixture is not
// empty, tests/fixtures/<fixture> copied as <folder_name> (into the folder
// itself when folder_name is empty).
std::string harness_make_dir(const std::string &fixture, const std::string &folder_name = "mygame");
harness_result harness_run(const std::string &dir, const harness_options &options = {});

std::string harness_read_file(const std::string &path);
// Writes the zip at zip_path (appended to what the file holds, as to an
// executable, when append), each file (host path) under its name in the
// archive, deflated or stored; true when it did.
bool harness_zip_files(const std::string &zip_path, const std::vector<std::pair<std::string, std::string>> &files,
                       bool append, bool deflated);
// Waits until the file contains text (re-reading what was appended), at most
// timeout_seconds; true when it did.
bool harness_wait_for_text(const std::string &path, const std::string &text, double timeout_seconds = 60.0);
bool harness_file_exists(const std::string &path);
void harness_write_file(const std::string &path, const std::string &text);
// Removes the folder made by harness_make_dir.
void harness_remove_dir(const std::string &dir);

// A fixture game copied into a fresh folder and run once; remove the folder
// with harness_remove_dir when done.
struct harness_game {
    std::string dir;
    harness_result r;
};
harness_game harness_run_fixture(const std::string &fixture, const harness_options &options = {});

// Reading what a run printed or wrote.

// Standard output with the log's header (level mark, time, subsystem) taken
// off each line (and a log file's CR), so what a game printed starts its
// line.
std::string harness_without_log_headers(const std::string &out);
// The lines of text without their line feeds (a last line without one counts).
std::vector<std::string> harness_split_lines(const std::string &text);
// The "name => result" lines a case-table fixture prints (app/report.rb),
// by name; log lines ("* …") are left out.
std::map<std::string, std::string> harness_cases(const std::string &out);
// Whether part occurs in text.
bool harness_contains(const std::string &text, const std::string &part);
// How often needle occurs in text, overlapping occurrences included.
size_t harness_count_of(const std::string &text, const std::string &needle);
// The rest of the line after the first occurrence of prefix, "<missing>"
// when there is none.
std::string harness_line_after(const std::string &text, const std::string &prefix);
// The value of the last "name=value" line of text (the name starting its
// line), "<missing>" when there is none.
std::string harness_value_of(const std::string &text, const std::string &name);
// Every "name=value" line of text, split at the first '='; a later line with
// the same name wins. Lines without '=' are skipped.
std::map<std::string, std::string> harness_values(const std::string &text);

// The live processes (zombies count as dead) of a process group, from /proc.
std::vector<int> harness_live_group_members(int group);

// Options that preload the input-script library (tests/support/input_script.cpp)
// into the executable to play the script at script_path; joystick input
// reaches the engine although the dummy window never has focus.
harness_options harness_input_script_options(const std::string &script_path);
// Options that preload tests/support/signal_at.cpp to send the signal at a
// point of start-up ("sdl_init", "video_init", "window", "simulation");
// marked_at is when it was sent.
harness_options harness_signal_at_options(const std::string &point, int signal);
// Options that preload tests/support/slow_present.cpp: every present of the
// display takes ms milliseconds longer.
harness_options harness_slow_present_options(int ms);
// Options that preload tests/support/held_audio_open.cpp: the audio device's
// open waits until the file until (relative to the run's folder; none when
// empty) exists, and its first failures attempts fail.
harness_options harness_held_audio_open_options(const std::string &until, int failures);

// Options that preload tests/support/held_file.cpp: the calls ("read",
// "write" or "read,write") on the file at host path file (a path ending in
// "*": every file whose path starts with what comes before it) by threads
// whose name starts with threads ("*": every thread) never return (each
// held call is noted in the run's ".held" file first); cpus, when above 0,
// is the CPU count the engine sees.
harness_options harness_held_file_options(const std::string &file, const std::string &threads, int cpus,
                                          const std::string &calls = "read");

// One busy process per core for as long as it lives (each ends by itself
// after two minutes should the test die): a run beside it goes as on a
// loaded machine.
struct harness_busy_cores {
    harness_busy_cores();
    ~harness_busy_cores();
    harness_busy_cores(const harness_busy_cores &) = delete;
    harness_busy_cores &operator=(const harness_busy_cores &) = delete;
    std::vector<int> pids;
};

// X server runs.

// Runs `sh <script>` in dir under an X server of its own (screen "WxHxD"),
// which picks a free display itself, so runs side by side never race for
// one, and repeats no held key for a minute; the script's output goes to
// dir/.driver, and $XVFB_PID is the server's process (to stop it a while).
// The script's exit status;
// -1 when no server started, 124 when the script ran past timeout_seconds.
int harness_run_x_script(const std::string &dir, const std::string &script, const std::string &screen,
                         double timeout_seconds = 300.0);

// A driver script (for harness_run_x_script) that starts ./quovant on the
// X server, waits for its window named window_name, moves the pointer to
// (300, 200) in it and gives it the focus, then runs body. The body may use:
//   wait_for TEXT   wait (a minute at most) until the game printed TEXT into
//                   .stdout after what the previous wait_for saw
//   fail MESSAGE    end the game and the script with a failure
// $pid is the game's process, $w its window.
std::string harness_x_game_driver(const std::string &window_name, const std::string &body);
