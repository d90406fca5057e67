#pragma once
// Runs the real executable headless on a fixture game in a temporary folder
// and hands back what it did: exit code, standard output and error, files.

#include <map>
#include <string>
#include <vector>

struct harness_options {
    std::vector<std::string> args;            // after the program name
    double timeout_seconds = 30.0;            // killed after this
    int sigterm_after_ms = -1;                // send SIGTERM after this many ms
    std::map<std::string, std::string> env;   // extra environment
};

struct harness_result {
    int exit_code = -1000;  // -1000: killed or never ran
    bool timed_out = false;
    std::string out;
    std::string err;
};

// A fresh folder holding the executable, font.ttf and, when fixture is not
// empty, tests/fixtures/<fixture> copied as <folder_name> (into the folder
// itself when folder_name is empty).
std::string harness_make_dir(const std::string &fixture, const std::string &folder_name = "mygame");
harness_result harness_run(const std::string &dir, const harness_options &options = {});

std::string harness_read_file(const std::string &path);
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

// Options that preload the input-script library (tests/support/input_script.cpp)
// into the executable to play the script at script_path; joystick input
// reaches the engine although the dummy window never has focus.
harness_options harness_input_script_options(const std::string &script_path);
