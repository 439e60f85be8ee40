#include "common/runio.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace tarnwick {
namespace {

// What a file descriptor's file holds, read past any stdio buffer.
std::string file_text(int fd) {
  std::string text;
  char buf[256];
  off_t at = 0;
  for (ssize_t n; (n = pread(fd, buf, sizeof buf, at)) > 0; at += n) text.append(buf, static_cast<std::size_t>(n));
  return text;
}

// A run whose console and log go to files (or pipes) must show each line as
// it is written, not when the run ends: a watcher of a long solve reads the
// files while GMRES reports.  The check reads the files' bytes behind the
// program's back, without closing or flushing anything.
TEST(RunIo, EveryLineReachesConsoleAndLogAtOnce) {
  std::FILE* log = std::tmpfile();
  std::FILE* console = std::tmpfile();
  ASSERT_NE(log, nullptr);
  ASSERT_NE(console, nullptr);
  std::fflush(stdout);
  const int saved = dup(1);
  dup2(fileno(console), 1);
  run_files().log = log;

  put_both(Order::log_first, " first line");
  const std::string log1 = file_text(fileno(log)), con1 = file_text(fileno(console));
  put_console(" console only");
  put_log(" log only");
  const std::string log2 = file_text(fileno(log)), con2 = file_text(fileno(console));

  run_files().log = nullptr;
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  std::fclose(console);
  std::fclose(log);

  EXPECT_EQ(log1, " first line\n");
  EXPECT_EQ(con1, " first line\n");
  EXPECT_EQ(log2, " first line\n log only\n");
  EXPECT_EQ(con2, " first line\n console only\n");
}

}  // namespace
}  // namespace tarnwick
