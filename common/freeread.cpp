#include "common/freeread.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdio.h>
#include <limits>

#include "common/runio.hpp"

namespace tarnwick {
namespace {

bool is_sep(char c) { return c == ' ' || c == '\t' || c == ',' || c == '\r' || c == '\f' || c == '\v'; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool iequals(const std::string& a, const char* b) {
  if (a.size() != std::strlen(b)) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

// Parses a real in one of Fortran's input forms; false when it is none.
bool parse_real(const std::string& tok, double& out) {
  std::size_t i = 0;
  const std::size_t n = tok.size();
  std::string s;
  if (i < n && (tok[i] == '+' || tok[i] == '-')) s.push_back(tok[i++]);
  const std::string rest = tok.substr(i);
  if (iequals(rest, "nan") || iequals(rest, "inf") || iequals(rest, "infinity")) {
    const bool neg = !s.empty() && s[0] == '-';
    if (iequals(rest, "nan")) {
      out = std::numeric_limits<double>::quiet_NaN();
    } else {
      out = neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    }
    return true;
  }
  int mant = 0;
  while (i < n && is_digit(tok[i])) s.push_back(tok[i++]), ++mant;
  if (i < n && tok[i] == '.') {
    s.push_back(tok[i++]);
    while (i < n && is_digit(tok[i])) s.push_back(tok[i++]), ++mant;
  }
  if (mant == 0) return false;
  if (i < n) {
    // Exponent: a letter E, D or Q with an optional sign, or a bare sign.
    const char c = tok[i];
    if (c == 'e' || c == 'E' || c == 'd' || c == 'D' || c == 'q' || c == 'Q') {
      ++i;
    } else if (c != '+' && c != '-') {
      return false;
    }
    s.push_back('e');
    if (i < n && (tok[i] == '+' || tok[i] == '-')) s.push_back(tok[i++]);
    int ed = 0;
    while (i < n && is_digit(tok[i])) s.push_back(tok[i++]), ++ed;
    if (ed == 0 || i != n) return false;
  }
  errno = 0;
  out = std::strtod(s.c_str(), nullptr);
  return true;
}

bool is_integer(const std::string& tok) {
  std::size_t i = 0;
  if (i < tok.size() && (tok[i] == '+' || tok[i] == '-')) ++i;
  bool ok = i < tok.size();
  for (std::size_t j = i; j < tok.size(); ++j) ok = ok && is_digit(tok[j]);
  return ok;
}

}  // namespace

bool FreeReader::fetch_line() {
  pos_ = 0;
  char* line = nullptr;
  std::size_t cap = 0;
  const ssize_t len = ::getline(&line, &cap, f_);
  if (len < 0) {
    std::free(line);
    buf_.clear();
    have_line_ = false;
    return false;
  }
  buf_.assign(line, static_cast<std::size_t>(len));
  std::free(line);
  const bool lf = !buf_.empty() && buf_.back() == '\n';
  if (lf) buf_.pop_back();
  // Editors on some systems start a UTF-8 file with a byte-order mark; it is
  // no part of the first value or of the title.
  if (lineno_ == 0 && buf_.starts_with("\xEF\xBB\xBF")) buf_.erase(0, 3);
  ++lineno_;
  // Only a file that is one line without a line feed is read as CR-ended:
  // a stray CR in a file of LF lines is a blank like any other.
  const std::size_t cr = buf_.find('\r');
  cr_inside_ = lineno_ == 1 && !lf && cr != std::string::npos && cr + 1 < buf_.size();
  have_line_ = true;
  return true;
}

// A file whose lines end in CR alone is one long line to this reader, with
// the CRs read as blanks; it ends before its second line is reached, where
// "end of file" would point at nothing wrong.
void FreeReader::end_of_file(const std::string& what) const {
  if (cr_inside_) {
    file_error(name_, lineno_,
               "the lines of this file end in a carriage return (CR) alone; only LF and CR LF end a line, convert "
               "the file to one of them");
  }
  file_error(name_, lineno_ + 1, what);
}

void FreeReader::begin() { have_line_ = false; }

void FreeReader::end() { have_line_ = false; }

void FreeReader::skip_line() {
  if (!fetch_line()) end_of_file("end of file");
  have_line_ = false;
}

std::string FreeReader::read_text(int w) {
  if (!fetch_line()) end_of_file("end of file");
  have_line_ = false;
  std::string s = buf_;
  if (!s.empty() && s.back() == '\r') s.pop_back();
  s.resize(static_cast<std::size_t>(w), ' ');
  return s;
}

std::string FreeReader::token_in_line() {
  while (pos_ < buf_.size() && is_sep(buf_[pos_])) ++pos_;
  const std::size_t start = pos_;
  while (pos_ < buf_.size() && !is_sep(buf_[pos_])) ++pos_;
  return buf_.substr(start, pos_ - start);
}

std::string FreeReader::next_token(const char* kind) {
  for (;;) {
    if (!have_line_) {
      if (!fetch_line()) end_of_file(std::string("end of file while reading ") + kind);
    }
    std::string tok = token_in_line();
    if (!tok.empty()) return tok;
    have_line_ = false;
  }
}

int FreeReader::next_int() {
  const std::string tok = next_token("an integer");
  if (is_integer(tok)) {
    errno = 0;
    const long long v = std::strtoll(tok.c_str(), nullptr, 10);
    if (errno == 0 && v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max()) {
      return static_cast<int>(v);
    }
    file_error(name_, lineno_, "integer out of range: \"" + tok + "\"");
  }
  file_error(name_, lineno_, "expected an integer, found \"" + tok + "\"");
}

double FreeReader::next_real() {
  const std::string tok = next_token("a real number");
  double v = 0;
  if (!parse_real(tok, v)) file_error(name_, lineno_, "expected a real number, found \"" + tok + "\"");
  return v;
}

FreeReader::Ahead FreeReader::look_ahead(int nint, int nreal) {
  Ahead a;
  std::string tok;
  do {
    if (!fetch_line()) return a;
    tok = token_in_line();
  } while (tok.empty());
  a.line = lineno_;
  a.matches = true;
  for (int i = 0; i < nint + nreal && a.matches; ++i) {
    if (i > 0) tok = token_in_line();
    double v = 0;
    a.matches = i < nint ? is_integer(tok) : parse_real(tok, v);
  }
  have_line_ = false;
  return a;
}

}  // namespace tarnwick
