// Free-format (list-directed) reading of the input files.
//
// Values are separated by blanks, tabs, commas or line ends.  Every read
// starts on a new line, may spread its values over as many lines as it needs,
// and skips what is left of its last line; a read without items skips one
// line.  An integer item accepts only an optionally signed string of digits
// that fits 32 bits; a real item accepts Fortran's forms (1, 1., .5, 1.5E3,
// 1.5D3, 1.5+3) and NaN/Inf.  Anything else, and an end of file inside a
// read, is a file error naming the file and the line.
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

  const std::string& name() const { return name_; }
  // Number of the line the last value came from (1-based).
  long line() const { return lineno_; }

 private:
  bool fetch_line();  // false at end of file
  std::string next_token(const char* kind);

  std::FILE* f_;
  std::string name_;
  std::string buf_;
  std::size_t pos_ = 0;
  bool have_line_ = false;  // buf_ holds a line that the current read may use
  long lineno_ = 0;
};

}  // namespace tarnwick
