#include "common/freeread.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdio.h>
#include <limits>
#include <vector>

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

// Length of the well-formed UTF-8 sequence of two to four bytes at s[i], or 0.
std::size_t utf8_length(const std::string& s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  const std::size_t n = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
  }
  return n;
}

bool is_text_byte(char c) { return (c >= 0x20 && c < 0x7F) || is_sep(c); }

// A value as a message shows it: a terminal would act on control bytes and
// garble the rest, so only printable ASCII goes out as it is, every other
// byte as \xNN; a long value is cut short.
constexpr std::size_t shown_bytes = 40;
std::string shown(const std::string& tok) {
  std::string out;
  for (std::size_t i = 0; i < tok.size() && i < shown_bytes; ++i) {
    if (tok[i] >= 0x20 && tok[i] < 0x7F) {
      out += tok[i];
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(tok[i]));
      out += hex;
    }
  }
  if (tok.size() > shown_bytes) out += "...";
  return out;
}

// What a line that held a wrong value says of its file, when it is not text:
// UTF-16 (a byte-order mark, or ASCII text with a NUL in every other byte)
// or binary (NUL bytes, or many bytes that no text holds); nullptr for text.
// One stray control byte in a text file is not enough to call it binary.
const char* not_text(const std::string& line, bool first_line) {
  const char* utf16 = "the file looks like UTF-16 text, which is not read: save it as UTF-8 or ASCII";
  const char* binary = "the file looks binary, not like text";
  if (first_line && (line.starts_with("\xFF\xFE") || line.starts_with("\xFE\xFF"))) return utf16;
  // A line feed of UTF-16 leaves its NUL at the start of the next line, so
  // either parity may hold the NULs.
  const std::size_t n = std::min<std::size_t>(line.size(), 256);
  std::size_t nul[2] = {0, 0}, odd_text = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (line[i] == '\0') {
      ++nul[i % 2];
    } else if (!is_text_byte(line[i])) {
      const std::size_t u = utf8_length(line, i);
      odd_text += u == 0 ? 1 : 0;
      i += u > 0 ? u - 1 : 0;
    }
  }
  for (int parity = 0; parity < 2; ++parity) {
    if (nul[parity] >= 2 && nul[parity] == (n + 1 - parity) / 2 && nul[1 - parity] == 0) return utf16;
  }
  if (nul[0] + nul[1] > 0 || (odd_text >= 2 && odd_text * 8 >= n)) return binary;
  return nullptr;
}

bool is_integer(const std::string& tok) {
  std::size_t i = 0;
  if (i < tok.size() && (tok[i] == '+' || tok[i] == '-')) ++i;
  bool ok = i < tok.size();
  for (std::size_t j = i; j < tok.size(); ++j) ok = ok && is_digit(tok[j]);
  return ok;
}

}  // namespace

FreeReader::Describe FreeReader::record_of(std::initializer_list<const char*> names) {
  const std::vector<std::string> v(names.begin(), names.end());
  std::string all;
  for (const auto& name : v) all += (all.empty() ? "" : ", ") + name;
  return [v, all](int item) {
    if (item < 0 || item >= static_cast<int>(v.size())) return Item{};
    return Item{v[item] + " (value " + std::to_string(item + 1) + " of " + all + ")", {}};
  };
}

bool FreeReader::fetch_line() {
  pos_ = 0;
  char* line = nullptr;
  std::size_t cap = 0;
  errno = 0;
  const ssize_t len = ::getline(&line, &cap, f_);
  if (len < 0) {
    const int err = errno;
    std::free(line);
    // A folder opens for reading like a file and fails at its first read,
    // which would otherwise pass for an empty file.
    if (std::ferror(f_)) {
      file_error(name_, 0, err == EISDIR ? std::string("is a directory, not a file")
                                         : std::string("cannot read: ") + std::strerror(err));
    }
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
  const Item it = current_item();
  file_error(name_, lineno_ + 1,
             what + (it.name.empty() ? "" : " for " + it.name) + (it.hint.empty() ? "" : "; " + it.hint));
}

void FreeReader::bad_value(const char* expected, const std::string& tok) const {
  const Item it = current_item();
  std::string what =
      std::string(expected) + (it.name.empty() ? "" : " for " + it.name) + ", found \"" + shown(tok) + "\"";
  if (const char* note = not_text(buf_, lineno_ == 1)) what += std::string("; ") + note;
  if (!it.hint.empty()) what += "; " + it.hint;
  file_error(name_, lineno_, what);
}

FreeReader::Item FreeReader::current_item() const { return describe_ ? (*describe_)(item_) : Item{}; }

void FreeReader::begin(const Describe* describe) {
  have_line_ = false;
  describe_ = describe;
  item_ = 0;
}

void FreeReader::end() {
  have_line_ = false;
  describe_ = nullptr;
}

void FreeReader::skip_line(const char* what) {
  if (!fetch_line()) end_of_file(what ? std::string("end of file while reading ") + what : "end of file");
  have_line_ = false;
}

std::string FreeReader::read_text(int w, const char* what) {
  if (!fetch_line()) end_of_file(what ? std::string("end of file while reading ") + what : "end of file");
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
  if (!is_integer(tok)) bad_value("expected an integer", tok);
  errno = 0;
  const long long v = std::strtoll(tok.c_str(), nullptr, 10);
  if (errno != 0 || v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) {
    const Item it = current_item();
    file_error(name_, lineno_,
               "integer out of range" + (it.name.empty() ? "" : " for " + it.name) + ": \"" + tok + "\"");
  }
  ++item_;
  return static_cast<int>(v);
}

double FreeReader::next_real() {
  const std::string tok = next_token("a real number");
  double v = 0;
  if (!parse_real(tok, v)) bad_value("expected a real number", tok);
  ++item_;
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
