#include "common/format.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tarnwick {
namespace {

struct Case {
  std::string got;
  const char* want;
};

TEST(Format, EditDescriptors) {
  const Case cases[] = {
      {fmt_d(12, 3, 1.0), "   0.100D+01"},
      {fmt_d(12, 3, 0.0), "   0.000D+00"},
      {fmt_d(12, 3, -2.5e-7), "  -0.250D-06"},
      {fmt_f(10, 2, 1.25), "      1.25"},
      {fmt_f(10, 2, 0.5), "      0.50"},
      {fmt_f(3, 2, 0.5), ".50"},
      {fmt_f(4, 2, 123.0), "****"},
      {fmt_e(20, 8, 1.5), "      0.15000000E+01"},
      {fmt_e(20, 8, -1.5), "     -0.15000000E+01"},
      {fmt_e(20, 8, 0.0), "      0.00000000E+00"},
      {fmt_e(20, 8, 1.5e-120), "      0.15000000-119"},
      {fmt_e(14, 8, -1.5), "-.15000000E+01"},
      {fmt_e(13, 8, -1.5), "*************"},
      {fmt_d(16, 7, 1.234567e-5), "   0.1234567D-04"},
      {fmt_d(16, 7, 0.99999999), "   0.1000000D+01"},
      {fmt_d(16, 7, std::numeric_limits<double>::quiet_NaN()), "             NaN"},
      // Rounding that carries into a new decade moves the exponent.
      {fmt_d(12, 3, 9.9995), "   0.100D+02"},
      {fmt_e(10, 3, 0.9995), " 0.100E+01"},
      // Three-digit exponents give up the letter.
      {fmt_d(12, 3, 1e100), "   0.100+101"},
      {fmt_d(12, 3, -1e-300), "  -0.100-299"},
      // Without room for the leading 0 it is dropped, then the field fills with asterisks.
      {fmt_e(9, 3, -1.25), "-.125E+01"},
      {fmt_f(3, 2, -0.5), "***"},
      // A negative zero keeps its sign in every form.
      {fmt_d(12, 3, -0.0), "  -0.000D+00"},
      {fmt_f(10, 2, -0.004), "     -0.00"},
      // Fw.0 ends in the decimal point.
      {fmt_f(5, 0, 5.0), "   5."},
      {fmt_f(5, 0, -0.4), "  -0."},
      {fmt_d(16, 7, -std::numeric_limits<double>::infinity()), "       -Infinity"},
      {fmt_i(12, 42), "          42"},
      {fmt_i(4, 12345), "****"},
      {fmt_i(8, -1234567), "-1234567"},
      {fmt_a(8, " Element "), " Element"},
      {fmt_a(43, " has wrong boundary condition type!"), "         has wrong boundary condition type!"},
      {fmt_x(3), "   "},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Format, FreeRecord) {
  // An empty write is an empty line, without the leading blank.
  EXPECT_EQ(free_record({}), "");
  EXPECT_EQ(free_record({" number of tree levels              =", 3}),
            "  number of tree levels              =           3");
  // Fixed form: 15 significant digits, then the 5 columns of the absent exponent.
  EXPECT_EQ(free_real(1.5), "   1.50000000000000     ");
  EXPECT_EQ(free_real(0.5), "  0.500000000000000     ");
  EXPECT_EQ(free_real(-123.25), "  -123.250000000000     ");
  EXPECT_EQ(free_real(0.0), "   0.00000000000000     ");
  // Fifteen digits before the point leave none after it; the point stays.
  EXPECT_EQ(free_real(123456789012345.0), "   123456789012345.     ");
  // Exponent form below 0.1 and from 1e15 on.
  EXPECT_EQ(free_real(0.05), "  5.000000000000000E-002");
  EXPECT_EQ(free_real(1e15), "  1.000000000000000E+015");
  EXPECT_EQ(free_real(999999999999999.9), "  9.999999999999999E+014");
  EXPECT_EQ(free_real(0.0999999999999999), "  9.999999999999989E-002");
  EXPECT_EQ(free_real(-2.5e-300), " -2.500000000000000E-300");
  // 0.09999999999999999 rounds to 0.1 at 15 digits and so takes the fixed form.
  EXPECT_EQ(free_real(0.09999999999999999), "  0.100000000000000     ");
  EXPECT_EQ(free_record({" CPU =", 1.5, "(sec)"}), "  CPU =   1.50000000000000     (sec)");
}

}  // namespace
}  // namespace tarnwick
