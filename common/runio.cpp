#include "common/runio.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tarnwick {
namespace {

RunFiles g_files;
ExitHook g_exit_hook = nullptr;

[[noreturn]] void leave(int status) {
  if (g_exit_hook) g_exit_hook(status);
  std::exit(status);
}

void close_one(std::FILE*& f) {
  if (f) {
    std::fclose(f);
    f = nullptr;
  }
}

std::FILE* open_input(const char* name) {
  std::FILE* f = std::fopen(name, "r");
  if (!f) file_error(name, 0, std::string("cannot open: ") + std::strerror(errno));
  return f;
}

// Each line goes through at once: a long run writing to a file or a pipe
// would otherwise show nothing until its buffers fill or the run ends.
void put(std::FILE* f, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), f);
  std::fputc('\n', f);
  std::fflush(f);
}

}  // namespace

RunFiles& run_files() { return g_files; }

void set_exit_hook(ExitHook hook) { g_exit_hook = hook; }

void open_run_files() {
  g_files.fmm = open_input("input.fmm");
  g_files.dat = open_input("input.dat");
  g_files.log = open_output("output.log");
  g_files.out = open_output("output.dat");
}

void close_run_files() {
  std::fflush(stdout);
  close_one(g_files.fmm);
  close_one(g_files.dat);
  close_one(g_files.log);
  close_one(g_files.out);
}

std::FILE* open_output(const char* name) {
  std::FILE* f = std::fopen(name, "w");
  if (!f) file_error(name, 0, std::string("cannot create: ") + std::strerror(errno));
  return f;
}

void write_text(std::FILE* f, const char* name, std::string_view text) {
  if (std::fwrite(text.data(), 1, text.size(), f) != text.size()) {
    file_error(name, 0, std::string("cannot write: ") + std::strerror(errno));
  }
}

void put_console(std::string_view text) { put(stdout, text); }

void put_log(std::string_view text) {
  if (g_files.log) put(g_files.log, text);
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

void stop(std::string_view message) {
  close_run_files();
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  leave(1);
}

void stop_bare() {
  close_run_files();
  leave(1);
}

void file_error(std::string_view file, long line, std::string_view what) {
  close_run_files();
  if (line > 0) {
    std::fprintf(stderr, "tarnwick: error in file \"%.*s\", line %ld: %.*s\n", static_cast<int>(file.size()),
                 file.data(), line, static_cast<int>(what.size()), what.data());
  } else {
    std::fprintf(stderr, "tarnwick: error in file \"%.*s\": %.*s\n", static_cast<int>(file.size()), file.data(),
                 static_cast<int>(what.size()), what.data());
  }
  std::fflush(stderr);
  leave(2);
}

void alloc_error(std::string_view what, double bytes) {
  close_run_files();
  std::fprintf(stderr, "tarnwick: cannot allocate %.*s (%.0f bytes): out of memory\n", static_cast<int>(what.size()),
               what.data(), bytes);
  std::fflush(stderr);
  leave(2);
}

}  // namespace tarnwick
