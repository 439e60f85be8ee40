#include "common/format.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tarnwick {
namespace {

void append_stars(std::string& out, int w) { out.append(static_cast<std::size_t>(w > 0 ? w : 0), '*'); }

void append_right(std::string& out, int w, std::string_view s) {
  if (static_cast<int>(s.size()) > w) {
    append_stars(out, w);
    return;
  }
  out.append(static_cast<std::size_t>(w) - s.size(), ' ');
  out.append(s);
}

// NaN and infinities in a field of width w; true when v was one of them.
bool append_special(std::string& out, int w, double v) {
  if (std::isnan(v)) {
    append_right(out, w, "NaN");
    return true;
  }
  if (std::isinf(v)) {
    const bool neg = v < 0;
    if (w >= (neg ? 9 : 8)) {
      append_right(out, w, neg ? "-Infinity" : "Infinity");
    } else {
      append_right(out, w, neg ? "-Inf" : "Inf");
    }
    return true;
  }
  return false;
}

// Ew.d and Dw.d: [-][0].d1d2..dd followed by L+xx, or +xxx for exponents
// of three digits (the letter gives way to the third digit).
void append_exp(std::string& out, int w, int d, double v, char letter) {
  if (append_special(out, w, v)) return;
  // A negative zero keeps its sign, as it does in the fixed form.
  const bool neg = std::signbit(v);
  int e = 0;
  std::string digits;
  if (v == 0.0 || d <= 0) {
    digits.assign(static_cast<std::size_t>(d > 0 ? d : 0), '0');
    if (v != 0.0) {
      // d = 0 is never used by the program; print the exponent of the value.
      e = static_cast<int>(std::floor(std::log10(std::fabs(v)))) + 1;
    }
  } else {
    // %.{d-1}e rounds correctly to d significant digits: m.mmm e+EE
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*e", d - 1, std::fabs(v));
    const char* s = buf;
    digits.push_back(*s++);
    if (*s == '.') ++s;
    while (*s && *s != 'e') digits.push_back(*s++);
    e = std::atoi(s + 1) + 1;  // 0.d1d2.. form has one more in the exponent
  }
  char expo[8];
  const int ae = std::abs(e);
  if (ae <= 99) {
    std::snprintf(expo, sizeof expo, "%c%c%02d", letter, e < 0 ? '-' : '+', ae);
  } else if (ae <= 999) {
    std::snprintf(expo, sizeof expo, "%c%03d", e < 0 ? '-' : '+', ae);
  } else {
    append_stars(out, w);
    return;
  }
  const int need = (neg ? 1 : 0) + 1 + d + 4;  // sign, point, digits, exponent
  if (need > w) {
    append_stars(out, w);
    return;
  }
  const bool zero = need + 1 <= w;
  out.append(static_cast<std::size_t>(w - need - (zero ? 1 : 0)), ' ');
  if (neg) out.push_back('-');
  if (zero) out.push_back('0');
  out.push_back('.');
  out.append(digits);
  out.append(expo);
}

void append_fixed(std::string& out, int w, int d, double v) {
  if (append_special(out, w, v)) return;
  char buf[512];
  const int len = std::snprintf(buf, sizeof buf, "%.*f", d, v);
  if (len < 0 || len >= static_cast<int>(sizeof buf)) {
    append_stars(out, w);
    return;
  }
  std::string s(buf, static_cast<std::size_t>(len));
  // Fw.0 still ends in the decimal point: "5." not "5".
  if (d == 0) s.push_back('.');
  if (static_cast<int>(s.size()) > w) {
    // The 0 before the point is optional: drop it when the field is tight.
    const std::size_t zero = (s[0] == '-') ? 1 : 0;
    if (s.size() >= zero + 2 && s[zero] == '0' && s[zero + 1] == '.') s.erase(zero, 1);
  }
  append_right(out, w, s);
}

}  // namespace

std::string fmt_i(int w, long long v) {
  std::string out;
  append_i(out, w, v);
  return out;
}

void append_i(std::string& out, int w, long long v) {
  char buf[32];
  const int len = std::snprintf(buf, sizeof buf, "%lld", v);
  append_right(out, w, std::string_view(buf, static_cast<std::size_t>(len)));
}

std::string fmt_f(int w, int d, double v) {
  std::string out;
  append_fixed(out, w, d, v);
  return out;
}

std::string fmt_e(int w, int d, double v) {
  std::string out;
  append_exp(out, w, d, v, 'E');
  return out;
}

void append_e(std::string& out, int w, int d, double v) { append_exp(out, w, d, v, 'E'); }

std::string fmt_d(int w, int d, double v) {
  std::string out;
  append_exp(out, w, d, v, 'D');
  return out;
}

std::string fmt_a(int w, std::string_view s) {
  if (static_cast<int>(s.size()) >= w) return std::string(s.substr(0, static_cast<std::size_t>(w)));
  std::string out(static_cast<std::size_t>(w) - s.size(), ' ');
  out.append(s);
  return out;
}

std::string fmt_x(int n) { return std::string(static_cast<std::size_t>(n > 0 ? n : 0), ' '); }

std::string free_real(double x) {
  constexpr int w = 24, d = 15, n = 5;  // 1PG24.15E3: the exponent part is 5 wide
  std::string out;
  if (append_special(out, w, x)) return out;
  const double ax = std::fabs(x);
  if (ax == 0.0) {
    // G editing of a zero: F(w-n).(d-1) followed by n blanks.
    append_fixed(out, w - n, d - 1, x);
    out.append(n, ' ');
    return out;
  }
  // The choice between fixed and exponent form is made on the value rounded
  // to d significant digits, so 0.0999...9 that rounds up to 0.1 is fixed.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*e", d - 1, ax);
  const char* epos = buf;
  while (*epos && *epos != 'e') ++epos;
  const int e10 = std::atoi(epos + 1);  // value = m.mmm * 10^e10
  const int k = e10 + 1;                // 10^(k-1) <= value < 10^k
  if (k >= 0 && k <= d) {
    append_fixed(out, w - n, d - k, x);
    out.append(n, ' ');
    return out;
  }
  // 1PE24.15E3: with the scale factor one digit stands before the point and
  // d after it, so the exponent form carries d + 1 significant digits.
  std::snprintf(buf, sizeof buf, "%.*e", d, ax);
  epos = buf;
  while (*epos && *epos != 'e') ++epos;
  const int e1p = std::atoi(epos + 1);
  std::string body;
  if (std::signbit(x)) body.push_back('-');
  body.append(buf, static_cast<std::size_t>(epos - buf));
  char expo[8];
  if (std::abs(e1p) > 999) {
    std::string stars;
    append_stars(stars, w);
    return stars;
  }
  std::snprintf(expo, sizeof expo, "E%c%03d", e1p < 0 ? '-' : '+', std::abs(e1p));
  body.append(expo);
  append_right(out, w, body);
  return out;
}

std::string real_text(double x) {
  const std::string s = free_real(x);
  const std::size_t a = s.find_first_not_of(' ');
  return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

std::string rough_real(double x) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3g", x);
  return buf;
}

std::string free_record(std::initializer_list<FreeItem> items) {
  // A write without items is an empty line, without the leading blank.
  if (items.size() == 0) return std::string();
  std::string out(" ");
  for (const FreeItem& it : items) {
    if (const auto* s = std::get_if<std::string_view>(&it.v)) {
      out.append(*s);
    } else if (const auto* i = std::get_if<long long>(&it.v)) {
      append_i(out, 12, *i);
    } else {
      out.append(free_real(std::get<double>(it.v)));
    }
  }
  return out;
}

}  // namespace tarnwick
