// Reference solid harmonics built straight from associated Legendre
// functions, independent of the recurrences the program uses.
#pragma once

#include <array>
#include <complex>

namespace tarnwick::testing {

// P_n^m(t) without the Condon-Shortley sign, 0 <= m <= n.
double legendre(int n, int m, double t);
// R(n,m)(v) = r^n P_n^m(cos th) e^{im phi} / (n+m)!, any -n <= m <= n.
std::complex<double> regular_ref(int n, int m, const std::array<double, 3>& v);
// S(n,m)(v) = (n-m)! P_n^m(cos th) e^{im phi} / r^{n+1}, any -n <= m <= n.
std::complex<double> irregular_ref(int n, int m, const std::array<double, 3>& v);

}  // namespace tarnwick::testing
