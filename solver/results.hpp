// The two result files of a solve, written from the element values.
#pragma once

#include "common/arrays.hpp"

namespace tarnwick {

// "output.dat" through the run's open unit: two heading lines, then element
// e's number, potential b(e) and normal derivative bcval(e) (element order).
void write_output_dat(Vec<const double> b, Vec<const double> bcval);

// "output.plt" (opened and closed here): the nodes xyz with the averages of
// b and bcval over the element corners at each node, then the elements'
// node numbers; then its console and log lines.  The averages are formed in
// the front of rwork when it holds 3 nnode reals (the self blocks are spent
// once the solver has returned), else in scratch of their own.
void write_output_plt(Mat<const double> xyz, Mat<const int> nodes, Vec<const double> b, Vec<const double> bcval,
                      Vec<double> rwork);

}  // namespace tarnwick
