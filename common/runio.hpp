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
// "output.dat" (created or replaced), in that order, in the working directory,
// and empties "output.plt" (created or replaced), which the solve writes
// at its end: a run that stops or is killed before then must not leave an
// earlier run's plot beside its own files.  The run holds "output.log"
// locked until it ends; a run that finds it held by another stops with
// status 2 before it has emptied any file.
void open_run_files();
// Flushes and closes whatever of the four is open, in the order above but
// the log last, whose lock keeps the folder this run's until then, without
// checking (a stop is under way, or a test has its own files).
void close_run_files();
// The same at the normal end, where a write that only the close reveals is
// a write error of that file ("output.dat" is closed before the log, which
// can then still record it).
void finish_run_files();

// Opens a file for writing (created or replaced); a failure is a file error.
std::FILE* open_output(const char* name);
// Writes bytes to an open output file; a failure is a write error.
void write_text(std::FILE* f, const char* name, std::string_view text);
// Flushes an open output file; a failure is a write error.
void flush_output(std::FILE* f, const char* name);

// One line (or a block of lines separated by '\n') to the console, to
// "output.log" (nothing when the log is not open, as in unit tests), or to
// both in the order that line's text prescribes.  Each call is flushed to
// its destinations before it returns, so that progress shows while the run
// goes on whatever the console is (a terminal, a file or a pipe).  A log
// line that cannot be written is a write error, noticed at the first line
// when the disk is full from the start.  The console is not checked: the
// log carries the same report, and a run whose console is closed or full
// still has its files to deliver (and ends with status 0 when it has).
void put_console(std::string_view text);
void put_log(std::string_view text);
enum class Order { console_first, log_first };
void put_both(Order order, std::string_view text);

// A condition that does not stop the run: "Warning: " and the text as one
// line on standard error, which the console and the files never show.
void put_warning(std::string_view text);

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
// A write to the output file f (named `file`) failed with the error number
// err: the failure is recorded in "output.log" unless that is the file, a
// result file is emptied (cut short it would pass for the run's results),
// then as file_error.
[[noreturn]] void write_error(std::FILE* f, std::string_view file, int err);

// Bytes of the coefficient store that the work pool reserves (0: none); an
// allocation error then says that ireuse 0 lowers the reservation.
void set_store_reservation(double bytes);

// How every end of the run leaves once its message is out and the files are
// closed: the standard streams are flushed and the process ends at once with
// the status, without running the libraries' clean-up, which may wait
// forever for threads of their own (stuck retrying allocations under a
// memory limit).  A harness that runs the stages in-process sets a
// hook that unwinds back to itself instead (it must not return); nullptr
// restores the end of the process.
[[noreturn]] void leave_run(int status);
using ExitHook = void (*)(int status);
void set_exit_hook(ExitHook hook);

// A file-size limit and a console that goes away (a pipe whose reader has
// ended) are signalled to the process, and would end it at once: a result
// file cut short in mid-line, or no results at all.  Ignored, they come back
// as failed writes, which the checked writes of the files turn into a write
// error and the unchecked console into nothing.
void keep_writing_through_signals();

// Starts the thread team of the run's parallel loops.  An exit that a
// library takes on its own (the thread run time cannot start its threads)
// ends the process as promptly as leave_run, with its status; when the team
// could not be started, the program's own line follows the library's and
// the status is 2, that of an allocation error.
void start_threads();

}  // namespace tarnwick
