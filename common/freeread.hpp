// Free-format (list-directed) reading of the input files.
//
// Values are separated by blanks, tabs, commas or line ends.  Every read
// starts on a new line, may spread its values over as many lines as it needs,
// and skips what is left of its last line; a read without items skips one
// line.  An integer item accepts only an optionally signed string of digits
// that fits 32 bits; a real item accepts Fortran's forms (1, 1., .5, 1.5E3,
// 1.5D3, 1.5+3) and NaN/Inf.  Anything else, and an end of file inside a
// read, is a file error naming the file and the line.  Lines end in LF or CR
// LF; a UTF-8 byte-order mark before the first line is skipped.
#pragma once

#include <cstdio>
#include <string>

namespace tarnwick {

class FreeReader {
 public:
  FreeReader(std::FILE* f, std::string name) : f_(f), name_(std::move(name)) {}

  // A read of items: begin(), then next_int()/next_real() per item, then end().
  void begin();
  int next_int();
  double next_real();
  void end();

  // A read without items: skips one line.
  void skip_line();
  // A formatted read of one line in Aw: its first w characters, padded with
  // blanks to w.
  std::string read_text(int w);

  // Looks on from the end of the last read for the next line that holds a
  // value, never past the end of the file and without an error there.
  // Returns its number (0 when the file ends first) and whether it begins
  // with nint integers followed by nreal reals.
  struct Ahead {
    long line = 0;
    bool matches = false;
  };
  Ahead look_ahead(int nint, int nreal);

  const std::string& name() const { return name_; }
  // Number of the line the last value came from (1-based).
  long line() const { return lineno_; }

 private:
  bool fetch_line();  // false at end of file
  // The file error of an end of file met while `what` was under way.
  [[noreturn]] void end_of_file(const std::string& what) const;
  // The next value of the current line, empty when it holds no more.
  std::string token_in_line();
  // The next value of the read, from the next line when this one has none.
  std::string next_token(const char* kind);

  std::FILE* f_;
  std::string name_;
  std::string buf_;
  std::size_t pos_ = 0;
  bool have_line_ = false;  // buf_ holds a line that the current read may use
  long lineno_ = 0;
  bool cr_inside_ = false;  // the file is one line, without a line feed, with a CR before its end
};

}  // namespace tarnwick
