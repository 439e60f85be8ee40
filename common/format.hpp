// Fixed-width number text.  Every line the program writes with a number in it
// goes through these functions, so that each field has exactly the width and
// form its edit descriptor promises:
//   Iw    integer right-justified in w columns
//   Fw.d  fixed point, d decimals
//   Ew.d  0.ddddE+xx (Dw.d the same with D), leading 0 when the width allows
//   Aw    text cut to w or right-justified in w
//   nX    n blanks
// A value too wide for its field prints as w asterisks.  Not-a-number prints
// as "NaN" and infinities as "Infinity"/"Inf" (signed when negative),
// right-justified, or asterisks when even that does not fit.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

namespace tarnwick {

std::string fmt_i(int w, long long v);
std::string fmt_f(int w, int d, double v);
std::string fmt_e(int w, int d, double v);
std::string fmt_d(int w, int d, double v);
std::string fmt_a(int w, std::string_view s);
std::string fmt_x(int n);

// The free-format record: one blank, then each item without separators:
// a text unchanged, an integer as I12, a real as 1PG24.15E3.  A record
// without items is the empty line.
struct FreeItem {
  std::variant<std::string_view, long long, double> v;
  FreeItem(std::string_view s) : v(s) {}
  FreeItem(const char* s) : v(std::string_view(s)) {}
  FreeItem(const std::string& s) : v(std::string_view(s)) {}
  FreeItem(int i) : v(static_cast<long long>(i)) {}
  FreeItem(long long i) : v(i) {}
  FreeItem(double x) : v(x) {}
};
std::string free_record(std::initializer_list<FreeItem> items);

// One real of a free-format record: 24 columns, 1PG24.15E3.
std::string free_real(double x);
// The same without its blanks, for a value named in a message.
std::string real_text(double x);
// A size or distance named in a message, to three significant digits
// ("1.05e+04", "1.05", "3.2e-05"), where sixteen would hide the magnitude.
std::string rough_real(double x);

// Appends an Iw / Ew.d field to a buffer without a temporary string; used by
// the result files, which write millions of fields.
void append_i(std::string& out, int w, long long v);
void append_e(std::string& out, int w, int d, double v);

}  // namespace tarnwick
