#include "common/freeread.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/meshes.hpp"

namespace tarnwick {
namespace {

using testing::scratch_dir;
using testing::write_file;

std::FILE* open_text(const std::string& dir, const std::string& text) {
  write_file(dir + "/input.fmm", text);
  return std::fopen((dir + "/input.fmm").c_str(), "r");
}

// A reader over a scratch file holding `text`; file and folder go with it.
struct TextReader {
  std::string dir;
  std::FILE* f;
  FreeReader rd;
  explicit TextReader(const std::string& text)
      : dir(scratch_dir("freeread")), f(open_text(dir, text)), rd(f, "input.fmm") {}
  ~TextReader() {
    std::fclose(f);
    std::filesystem::remove_all(dir);
  }
  FreeReader& operator*() { return rd; }
};

struct Records {
  int maxl, maxlev, p, nout;
  double tol;
  int maxia, maxcell, maxleaf, mkryl, ireuse;
  int after;  // first integer of the line after the two records
};

// The two records of "input.fmm", then one more read.
Records read_records(FreeReader& rd) {
  Records r{};
  rd.begin();
  r.maxl = rd.next_int();
  r.maxlev = rd.next_int();
  r.p = rd.next_int();
  r.nout = rd.next_int();
  r.tol = rd.next_real();
  rd.end();
  rd.begin();
  r.maxia = rd.next_int();
  r.maxcell = rd.next_int();
  r.maxleaf = rd.next_int();
  r.mkryl = rd.next_int();
  r.ireuse = rd.next_int();
  rd.end();
  rd.begin();
  r.after = rd.next_int();
  rd.end();
  return r;
}

TEST(FreeRead, RecordLayoutsReadAlike) {
  const char* layouts[] = {
      "50 10 12 17 1e-6\n100 1000 900 30 1\n7\n",
      // values over several lines, commas and tabs as separators, CRLF ends
      "50\n10,12\t17\n\n1e-6\n100, 1000\r\n900 30 1\r\n7\n",
      // what is left of a record's last line is skipped, comments included
      "50 10 12 17 1e-6 99 maxl maxlev p nout tol\n100 1000 900 30 1 junk\n7 8\n",
      // leading blanks and a trailing line without its end
      "   50 10 12 17 1e-6\n  100 1000 900 30 1\n 7",
  };
  for (const char* text : layouts) {
    SCOPED_TRACE(text);
    TextReader rd(text);
    const Records r = read_records(*rd);
    EXPECT_EQ(r.maxl, 50);
    EXPECT_EQ(r.maxlev, 10);
    EXPECT_EQ(r.p, 12);
    EXPECT_EQ(r.nout, 17);
    EXPECT_EQ(r.tol, 1e-6);
    EXPECT_EQ(r.maxia, 100);
    EXPECT_EQ(r.maxcell, 1000);
    EXPECT_EQ(r.maxleaf, 900);
    EXPECT_EQ(r.mkryl, 30);
    EXPECT_EQ(r.ireuse, 1);
    EXPECT_EQ(r.after, 7);
  }
}

TEST(FreeRead, ShortFirstLineTakesTolFromTheSecond) {
  // Record 1 finds its fifth value on line 2 and skips the rest of that line;
  // record 2 starts on line 3.
  TextReader rd("50 10 12 17\n1e-6 100 1000 900 30 1\n200 2000 1900 40 0\n7\n");
  const Records r = read_records(*rd);
  EXPECT_EQ(r.tol, 1e-6);
  EXPECT_EQ(r.maxia, 200);
  EXPECT_EQ(r.ireuse, 0);
  EXPECT_EQ(r.after, 7);
  EXPECT_EQ((*rd).line(), 4);
}

TEST(FreeRead, RealForms) {
  struct Case {
    const char* text;
    double want;
  };
  const Case cases[] = {
      {"1", 1.0},        {"1.", 1.0},         {".5", 0.5},      {"+.5", 0.5},      {"-2.5e-1", -0.25},
      {"1.5E3", 1500.0}, {"1.5D3", 1500.0},   {"1.5d-3", 1.5e-3}, {"1.5+3", 1500.0}, {"2.5-2", 0.025},
      {"-0", -0.0},      {"0.1000000000000000055511151231257827", 0.1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TextReader rd(std::string(c.text) + "\n");
    (*rd).begin();
    const double v = (*rd).next_real();
    EXPECT_EQ(v, c.want);
    EXPECT_EQ(std::signbit(v), std::signbit(c.want));
  }
  TextReader rd("NaN -Inf\n");
  (*rd).begin();
  EXPECT_TRUE(std::isnan((*rd).next_real()));
  EXPECT_EQ((*rd).next_real(), -INFINITY);
}

TEST(FreeRead, SkipLineAndTitle) {
  // A read without items skips one line, an empty one too; the title is the
  // first 80 columns of its line, padded with blanks.
  const std::string long_title(90, 'x');
  TextReader rd("heading\n\nshort title\r\n" + long_title + "\n3\n");
  (*rd).skip_line();
  (*rd).skip_line();
  EXPECT_EQ((*rd).read_text(80), "short title" + std::string(69, ' '));
  EXPECT_EQ((*rd).read_text(80), std::string(80, 'x'));
  (*rd).begin();
  EXPECT_EQ((*rd).next_int(), 3);
  EXPECT_EQ((*rd).line(), 5);
}

// A wrong value or an early end of the file ends the run with status 2 and a
// message that names the file and the line.
TEST(FreeReadDeathTest, FileErrors) {
  struct Case {
    const char* text;
    int nint;  // integers read before the real
    const char* message;
  };
  const Case cases[] = {
      {"1 2.0 3\n", 3, R"(error in file "input\.fmm", line 1: expected an integer, found "2\.0")"},
      {"1\n\n2\n", 3, R"(error in file "input\.fmm", line 4: end of file while reading an integer)"},
      {"1 2 3 x\n", 3, R"(error in file "input\.fmm", line 1: expected a real number, found "x")"},
      {"1 2 3 1.5e\n", 3, R"(expected a real number, found "1\.5e")"},
      {"1 2 3\n", 3, R"(error in file "input\.fmm", line 2: end of file while reading a real number)"},
      {"1 2 3000000000 4\n", 3, R"(line 1: integer out of range: "3000000000")"},
  };
  // The files are written here: the child that dies leaves nothing behind.
  const std::string dir = scratch_dir("freeread");
  const std::string path = dir + "/input.fmm";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    write_file(path, c.text);
    EXPECT_EXIT(
        {
          FreeReader rd(std::fopen(path.c_str(), "r"), "input.fmm");
          rd.begin();
          for (int i = 0; i < c.nint; ++i) rd.next_int();
          rd.next_real();
          std::exit(0);
        },
        ::testing::ExitedWithCode(2), c.message);
  }
  write_file(path, "only line\n");
  EXPECT_EXIT(
      {
        FreeReader rd(std::fopen(path.c_str(), "r"), "input.fmm");
        rd.skip_line();
        rd.read_text(80);
        std::exit(0);
      },
      ::testing::ExitedWithCode(2), R"(error in file "input\.fmm", line 2: end of file)");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tarnwick
