// The run's files and its two output destinations, and the ways a run ends
// early.  The four files that stay open for the whole run live here so that a
// stop from any depth can flush and close them.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace tarnwick {

struct RunFiles {
  std::FILE* fmm = nullptr;  // "input.fmm"
  std::FILE* dat = nullptr;  // "input.dat"
  std::FILE* log = nullptr;  // "output.log"
  std::FILE* out = nullptr;  // "output.dat"
};
RunFiles& run_files();

// Opens "input.fmm", "input.dat" (both must exist), "output.log" and
// "output.dat" (created or replaced), in that order, in the working directory.
void open_run_files();
// Flushes and closes whatever of the four is open, in the order above.
void close_run_files();

// Opens a file for writing (created or replaced); a failure is a file error.
std::FILE* open_output(const char* name);
// Writes bytes to an open output file; a failure is a file error.
void write_text(std::FILE* f, const char* name, std::string_view text);

// One line (or a block of lines separated by '\n') to the console, to
// "output.log" (nothing when the log is not open, as in unit tests), or to
// both in the order that line's text prescribes.  Each call is flushed to
// its destinations before it returns, so that progress shows while the run
// goes on whatever the console is (a terminal, a file or a pipe).
void put_console(std::string_view text);
void put_log(std::string_view text);
enum class Order { console_first, log_first };
void put_both(Order order, std::string_view text);

// A stop of the program that reports a failure: the message as one line on
// standard error, files flushed and closed, exit status 1.
[[noreturn]] void stop(std::string_view message);
// The same without a message (the console already says why).
[[noreturn]] void stop_bare();

// An error of a file itself (missing, unreadable, ended early, a value of the
// wrong type) or an allocation that cannot be served: a message on standard
// error naming the error and the file (and line), exit status 2.
[[noreturn]] void file_error(std::string_view file, long line, std::string_view what);
[[noreturn]] void alloc_error(std::string_view what, double bytes);

// How the four ends above leave once their message is out and the files are
// closed: exit(status) unless a hook is set.  A harness that runs the stages
// in-process sets a hook that unwinds back to itself (it must not return);
// nullptr restores exit.
using ExitHook = void (*)(int status);
void set_exit_hook(ExitHook hook);

}  // namespace tarnwick
