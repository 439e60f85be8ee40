// Free-format (list-directed) reading of the input files.
//
// Values are separated by blanks, tabs, commas or line ends.  Every read
// starts on a new line, may spread its values over as many lines as it needs,
// and skips what is left of its last line; a read without items skips one
// line.  An integer item accepts only an optionally signed string of digits
// that fits 32 bits; a real item accepts Fortran's forms (1, 1., .5, 1.5E3,
// 1.5D3, 1.5+3) and NaN/Inf.  Anything else, and an end of file inside a
// read, is a file error naming the file and the line, and, where the caller
// has named them, the item and the record under way.  Lines end in LF or CR
// LF; a UTF-8 byte-order mark before the first line is skipped.
#pragma once

#include <cstdio>
#include <functional>
#include <initializer_list>
#include <string>

namespace tarnwick {

class FreeReader {
 public:
  FreeReader(std::FILE* f, std::string name) : f_(f), name_(std::move(name)) {}

  // What a read is reading, for the message of a file error in it.  Given the
  // number (from 0) of the item under way, it returns that item's name ("the
  // type of element 12 of nelem = 127") and, where the position suggests a
  // cause, a hint.  Called only when an error is reported: the one object
  // serves a whole loop of reads through what it captures.
  struct Item {
    std::string name, hint;
  };
  using Describe = std::function<Item(int item)>;
  // Names the items of a record by their variables: item k is names[k], "of"
  // all of them ("maxia (value 1 of maxia, maxcell, maxleaf, mkryl, ireuse)").
  static Describe record_of(std::initializer_list<const char*> names);

  // A read of items: begin(), then next_int()/next_real() per item, then
  // end().  `describe`, when given, must outlive the read.
  void begin(const Describe* describe = nullptr);
  int next_int();
  double next_real();
  void end();

  // A read without items: skips one line.  `what` names the line for the
  // message of an end of file ("the heading line before the node table").
  void skip_line(const char* what = nullptr);
  // A formatted read of one line in Aw: its first w characters, padded with
  // blanks to w.
  std::string read_text(int w, const char* what = nullptr);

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
  bool fetch_line();  // false at end of file; a file that cannot be read is a file error
  // The file error of an end of file met while `what` was under way.
  [[noreturn]] void end_of_file(const std::string& what) const;
  // The file error of a value that is not what the item needs.
  [[noreturn]] void bad_value(const char* expected, const std::string& tok) const;
  // The name and hint of the item under way; empty where the read names none.
  Item current_item() const;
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
  const Describe* describe_ = nullptr;  // names the items of the read under way
  int item_ = 0;                        // the item under way, from 0
  bool cr_inside_ = false;  // the file is one line, without a line feed, with a CR before its end
};

}  // namespace tarnwick
