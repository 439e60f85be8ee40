#include "solver/results.hpp"

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "common/format.hpp"
#include "common/runio.hpp"

namespace tarnwick {
namespace {

// The result files are built in memory and handed to the file in pieces of
// about this size: few writes, and a bounded buffer on a model of millions of
// elements.
constexpr std::size_t chunk_bytes = std::size_t{1} << 20;

// Writes what the buffer holds once it has grown past a chunk (or always,
// when `last`), and empties it.
void drain(std::FILE* f, const char* name, std::string& buf, bool last) {
  if (!last && buf.size() < chunk_bytes) return;
  write_text(f, name, buf);
  buf.clear();
}

// Node sums of the corner count, the potential and the normal derivative,
// turned into averages.  A node that one element names twice counts twice;
// a node that no element names gets 0 for both averages.
void node_averages(Mat<const int> nodes, Vec<const double> b, Vec<const double> bcval, Mat<double> sums) {
  for (int k = 1; k <= sums.ncol; ++k) sums(1, k) = sums(2, k) = sums(3, k) = 0;
  for (int e = 1; e <= b.n; ++e) {
    for (int j = 1; j <= 3; ++j) {
      const int k = nodes(j, e);
      sums(1, k) += 1;
      sums(2, k) += b(e);
      sums(3, k) += bcval(e);
    }
  }
  for (int k = 1; k <= sums.ncol; ++k) {
    if (sums(1, k) > 0) {
      sums(2, k) /= sums(1, k);
      sums(3, k) /= sums(1, k);
    }
  }
}

}  // namespace

void write_output_dat(Vec<const double> b, Vec<const double> bcval) {
  std::FILE* f = run_files().out;
  const char* name = "output.dat";
  std::string buf;
  buf.reserve(chunk_bytes + 256);
  buf += " BEM Solution on the Boundary:\n";
  buf += "   \tNode\t  Potential        Normal Derivative\n";
  for (int e = 1; e <= b.n; ++e) {
    append_i(buf, 10, e);
    append_e(buf, 20, 8, b(e));
    append_e(buf, 20, 8, bcval(e));
    buf += '\n';
    drain(f, name, buf, false);
  }
  drain(f, name, buf, true);
  flush_output(f, name);
}

void write_output_plt(Mat<const double> xyz, Mat<const int> nodes, Vec<const double> b, Vec<const double> bcval,
                      Vec<double> rwork) {
  const int nnode = xyz.ncol, nelem = b.n;
  const char* name = "output.plt";
  std::FILE* f = open_output(name);
  std::string buf;
  buf.reserve(chunk_bytes + 256);
  buf += free_record({"title =\"ZUDAZ model and results\""});
  buf += '\n';
  buf += free_record({"Variables = \"x\",\"y\",\"z\",\"phi\",\"q\""});
  buf += '\n';
  // (1X,A19,I8,A4,I8,A28): A4 keeps ", e=" of ", e= ", A28 puts four blanks
  // before the last text.
  buf += ' ';
  buf += fmt_a(19, "zone t=\"model\", n= ");
  append_i(buf, 8, nnode);
  buf += fmt_a(4, ", e= ");
  append_i(buf, 8, nelem);
  buf += fmt_a(28, ", f=fepoint, et=triangle");
  buf += '\n';

  // The self blocks are spent once the solver has returned, so their store
  // holds the sums when it is long enough; a coarse model (or a tree without
  // leaves) has fewer block reals than 3 nnode and gets scratch of its own.
  const long long need = 3LL * nnode;
  std::vector<double> scratch;
  double* front = rwork.p;
  if (rwork.n < need) {
    scratch.resize(static_cast<std::size_t>(need));
    front = scratch.data();
  }
  const Mat<double> sums{front, 3, nnode};
  node_averages(nodes, b, bcval, sums);

  for (int k = 1; k <= nnode; ++k) {
    append_e(buf, 25, 8, xyz(1, k));
    append_e(buf, 25, 8, xyz(2, k));
    append_e(buf, 25, 8, xyz(3, k));
    append_e(buf, 25, 8, sums(2, k));
    append_e(buf, 25, 8, sums(3, k));
    buf += '\n';
    drain(f, name, buf, false);
  }
  for (int e = 1; e <= nelem; ++e) {
    append_i(buf, 12, nodes(1, e));
    append_i(buf, 12, nodes(2, e));
    append_i(buf, 12, nodes(3, e));
    buf += '\n';
    drain(f, name, buf, false);
  }
  drain(f, name, buf, true);
  // The lines below point to the plot, so it is complete before they are
  // written; a close that fails is a write error like any other.
  flush_output(f, name);
  if (std::fclose(f) != 0) write_error(nullptr, name, errno);

  const std::string open_line = free_record({"Open 'output.plt' to view the model and result plots with tecplot"});
  put_console(open_line);
  put_console(free_record({}));
  put_log(open_line);
  put_log(free_record({}));
}

}  // namespace tarnwick
