#include "common/runio.hpp"

#include <fcntl.h>
#include <omp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define TARNWICK_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARNWICK_LEAK_CHECK 1
#endif
#endif
#ifdef TARNWICK_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

namespace tarnwick {
namespace {

RunFiles g_files;
ExitHook g_exit_hook = nullptr;
double g_store_bytes = 0;
// Threads the team is being started with; 0 outside that start.
std::atomic<int> g_starting_threads{0};

void close_one(std::FILE*& f) {
  if (f) {
    std::fclose(f);
    f = nullptr;
  }
}

// A folder opens for reading like a file and fails only at its first read,
// after the run would have emptied its output files: refuse it here.
std::FILE* open_input(const char* name) {
  std::FILE* f = std::fopen(name, "r");
  if (!f) file_error(name, 0, std::string("cannot open: ") + std::strerror(errno));
  struct stat st;
  if (::fstat(::fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) file_error(name, 0, "is a directory, not a file");
  return f;
}

// Each line goes through at once: a long run writing to a file or a pipe
// would otherwise show nothing until its buffers fill or the run ends.
// False (with errno set) when the bytes did not all reach the file.
bool put(std::FILE* f, std::string_view text) {
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size() && std::fputc('\n', f) != EOF;
  return std::fflush(f) == 0 && written;
}

std::string error_line(std::string_view file, long line, std::string_view what) {
  std::string s = "tarnwick: error in file \"";
  s += file;
  s += '"';
  if (line > 0) s += ", line " + std::to_string(line);
  s += ": ";
  s += what;
  return s;
}

// The console first, so that in a terminal the line follows what the run
// has printed.
void to_stderr(std::string_view line) {
  std::fflush(stdout);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

// Replaces a result file that could not be written to the end by an empty
// one.  Best effort: on a full disk truncating still works, and where it does
// not the log and standard error say what happened.  Without waiting: a
// result file that is a pipe whose reader has ended would otherwise hold
// the run at the opening for ever.
void empty_file(std::string_view file) {
  const int fd = ::open(std::string(file).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd >= 0) ::close(fd);
}

[[noreturn]] void cannot_create_log(int fd, int err) {
  if (fd >= 0) ::close(fd);
  file_error("output.log", 0, std::string("cannot create: ") + std::strerror(err));
}

// Opens "output.log" for writing and empties it, once this run holds it.
// The lock is what keeps two runs in one folder from writing over each
// other's files: it is taken before any output file is emptied, and the
// kernel drops it when the process ends, however it ends, so a crash leaves
// nothing stale behind.  Only a regular file is locked: a log sent to
// /dev/null in several folders must not tie their runs together.  Where
// the file system keeps no locks the run goes on unguarded, as it would
// without them.
std::FILE* open_log_holding_folder() {
  const int fd = ::open("output.log", O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) cannot_create_log(fd, errno);
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    int rc;
    while ((rc = flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (rc != 0 && errno == EWOULDBLOCK) {
      ::close(fd);
      close_run_files();
      to_stderr(
          "tarnwick: another run is working in this folder (it holds \"output.log\"); this run stops and leaves "
          "the folder's files as they are");
      leave_run(2);
    }
    if (ftruncate(fd, 0) != 0) cannot_create_log(fd, errno);
  }
  std::FILE* f = fdopen(fd, "w");
  if (!f) cannot_create_log(fd, errno);
  return f;
}

// Every exit() of the process while the run goes on comes from a library
// (the program's own ends never call it): end the process here, before the
// libraries' clean-up, which could wait for threads that never finish.
void on_library_exit(int status, void*) {
  if (g_starting_threads > 0) {
    std::fflush(stdout);
    std::fprintf(stderr,
                 "tarnwick: cannot start the run's %d threads: the system refuses more threads or memory for their "
                 "stacks; a lower OMP_NUM_THREADS (or OMP_STACKSIZE) needs less\n",
                 g_starting_threads.load());
    status = 2;
  }
  std::fflush(nullptr);
  _exit(status);
}

}  // namespace

RunFiles& run_files() { return g_files; }

void set_exit_hook(ExitHook hook) { g_exit_hook = hook; }

void leave_run(int status) {
  if (g_exit_hook) g_exit_hook(status);
  std::fflush(nullptr);
#ifdef TARNWICK_LEAK_CHECK
  // _exit skips the exit handlers, the leak checker's among them: a normal
  // end asks for its report here (it does nothing when leaks are not
  // looked for).
  if (status == 0) __lsan_do_leak_check();
#endif
  _exit(status);
}

void keep_writing_through_signals() {
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
}

void start_threads() {
  on_exit(on_library_exit, nullptr);
  g_starting_threads = omp_get_max_threads();
  // A region of every thread starts the team now, where a failure can be
  // named; the run time keeps the threads for every later loop of the run.
  // (A region without a body would be compiled away.)
  std::atomic<int> joined{0};
#pragma omp parallel
  joined.fetch_add(1, std::memory_order_relaxed);
  g_starting_threads = 0;
}

void set_store_reservation(double bytes) { g_store_bytes = bytes; }

void open_run_files() {
  g_files.fmm = open_input("input.fmm");
  g_files.dat = open_input("input.dat");
  g_files.log = open_log_holding_folder();
  g_files.out = open_output("output.dat");
  std::FILE* plt = open_output("output.plt");
  if (std::fclose(plt) != 0) write_error(nullptr, "output.plt", errno);
}

void close_run_files() {
  std::fflush(stdout);
  close_one(g_files.fmm);
  close_one(g_files.dat);
  close_one(g_files.out);
  close_one(g_files.log);
}

void finish_run_files() {
  std::fflush(stdout);
  close_one(g_files.fmm);
  close_one(g_files.dat);
  // The results before the log, so that the log can still record a failure.
  if (g_files.out) {
    std::FILE* out = g_files.out;
    g_files.out = nullptr;
    if (std::fclose(out) != 0) write_error(nullptr, "output.dat", errno);
  }
  if (g_files.log) {
    std::FILE* log = g_files.log;
    g_files.log = nullptr;
    if (std::fclose(log) != 0) write_error(nullptr, "output.log", errno);
  }
}

std::FILE* open_output(const char* name) {
  std::FILE* f = std::fopen(name, "w");
  if (!f) file_error(name, 0, std::string("cannot create: ") + std::strerror(errno));
  return f;
}

void write_text(std::FILE* f, const char* name, std::string_view text) {
  if (std::fwrite(text.data(), 1, text.size(), f) != text.size()) write_error(f, name, errno);
}

void flush_output(std::FILE* f, const char* name) {
  if (std::fflush(f) != 0) write_error(f, name, errno);
}

void put_console(std::string_view text) { (void)put(stdout, text); }

void put_log(std::string_view text) {
  if (g_files.log && !put(g_files.log, text)) write_error(g_files.log, "output.log", errno);
}

void put_both(Order order, std::string_view text) {
  if (order == Order::console_first) {
    put_console(text);
    put_log(text);
  } else {
    put_log(text);
    put_console(text);
  }
}

void put_warning(std::string_view text) { to_stderr("Warning: " + std::string(text)); }

void stop(std::string_view message) {
  close_run_files();
  to_stderr(message);
  leave_run(1);
}

void stop_bare() {
  close_run_files();
  leave_run(1);
}

void file_error(std::string_view file, long line, std::string_view what) {
  close_run_files();
  to_stderr(error_line(file, line, what));
  leave_run(2);
}

void write_error(std::FILE* f, std::string_view file, int err) {
  const std::string line = error_line(file, 0, std::string("cannot write: ") + std::strerror(err));
  const bool log_failed = f != nullptr && f == g_files.log;
  if (!log_failed && g_files.log) {
    // Best effort: on a full disk this line may not fit either.
    (void)put(g_files.log, line);
  }
  if (f != nullptr && f != g_files.log && f != g_files.out) std::fclose(f);
  close_one(g_files.out);
  // While the log, and with it the folder, is still this run's.
  if (file == "output.dat" || file == "output.plt") empty_file(file);
  close_run_files();
  to_stderr(line);
  leave_run(2);
}

void alloc_error(std::string_view what, double bytes) {
  close_run_files();
  char size[64];
  std::snprintf(size, sizeof size, " (%.0f bytes): out of memory", bytes);
  std::string line = "tarnwick: cannot allocate " + std::string(what) + size;
  if (g_store_bytes > 0) {
    char store[64];
    std::snprintf(store, sizeof store, "%.0f bytes", g_store_bytes);
    line += std::string("; ireuse 0 in file input.fmm lowers the reservation by ") + store + " (the coefficient store)";
  }
  to_stderr(line);
  leave_run(2);
}

}  // namespace tarnwick
