#include "driver/stages.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <pmmintrin.h>
#include <xmmintrin.h>
#endif

#include "common/alloc.hpp"
#include "common/arrays.hpp"
#include "common/constants.hpp"
#include "common/format.hpp"
#include "common/freeread.hpp"
#include "common/runio.hpp"
#include "driver/meshcheck.hpp"
#include "driver/readmodel.hpp"
#include "solver/gmres.hpp"
#include "tree/buildtree.hpp"
#include "tree/deepleaf.hpp"
#include "tree/leaftable.hpp"
#include "tree/lists.hpp"
#include "tree/reach.hpp"

namespace tarnwick {
namespace {

// A fixed value of the run, for the tree stage.
constexpr int maxrwork = 100000000;  // limit on the self-block store

constexpr int banner_width = 79;

std::string padded(std::string s) {
  s.resize(banner_width, ' ');
  return s;
}

void read_run_input(FreeReader& fmm, FreeReader& dat, RunInput& in) {
  const FreeReader::Describe record1 = FreeReader::record_of({"maxl", "maxlev", "p", "nout", "tol"});
  fmm.begin(&record1);
  in.maxl = fmm.next_int();
  in.maxlev = fmm.next_int();
  in.p = fmm.next_int();
  in.nout = fmm.next_int();
  in.tol = fmm.next_real();
  fmm.end();
  const FreeReader::Describe record2 = FreeReader::record_of({"maxia", "maxcell", "maxleaf", "mkryl", "ireuse"});
  fmm.begin(&record2);
  in.maxia = fmm.next_int();
  in.maxcell = fmm.next_int();
  in.maxleaf = fmm.next_int();
  in.mkryl = fmm.next_int();
  in.ireuse = fmm.next_int();
  fmm.end();

  in.title = dat.read_text(80, "the title");
  const FreeReader::Describe counts = FreeReader::record_of({"nelem", "nnode", "nfield"});
  dat.begin(&counts);
  in.nelem = dat.next_int();
  in.nnode = dat.next_int();
  in.nfield = dat.next_int();
  dat.end();
  const FreeReader::Describe coupling = FreeReader::record_of({"alpha", "beta"});
  dat.begin(&coupling);
  in.alpha = dat.next_real();
  in.beta = dat.next_real();
  dat.end();
}

// The two inputs no run can work with.  A negative zero counts as zero; a NaN
// does not.
void stop_on_unusable_input(const RunInput& in) {
  if (in.nout != 8 && in.nout != 17 && in.nout != 26) stop("nout has to be 8/17/26, change it in file input.fmm");
  if (in.alpha == 0.0 && in.beta == 0.0) stop("  Check alpha and beta!");
}

void refuse_below(const char* name, int value, int least, const char* file) {
  if (value < least) {
    stop(std::string(name) + " has to be at least " + std::to_string(least) + ", found " + std::to_string(value) +
         ", change it in file " + file);
  }
}

// A real that only some values make sense for: refused with the value read
// and what is accepted.
void refuse_real(const char* name, double value, bool usable, const char* accepted, const char* file) {
  if (!usable) {
    stop(std::string(name) + " has to be " + accepted + ", found " + real_text(value) + ", change it in file " + file);
  }
}

void refuse_beyond_int(const char* what, long long value, const char* advice) {
  if (value < INT_MIN || value > INT_MAX) {
    stop(std::string(what) + " = " + std::to_string(value) + " does not fit a 32-bit integer, " + advice);
  }
}

// Refuses the values the later stages cannot work with (a leaf holds at
// least one element, the expansion scale is taken from tree level 1, the
// root takes a cell, the rotation tables' factorials overflow a double
// beyond p = max_order, GMRES needs a tolerance it can reach and miss, and
// coupling constants that are not finite make every value NaN) and the
// sizes whose 32-bit arithmetic would overflow.  tol = 0 asks for the
// solver's own tolerance.
// Runs before the echo, so a refused run shows only the banner.  Returns
// lgwork, the length of the GMRES work array.
int refuse_out_of_range(const RunInput& in) {
  refuse_below("maxl", in.maxl, 1, "input.fmm");
  refuse_below("maxlev", in.maxlev, 1, "input.fmm");
  if (in.p < 1 || in.p > max_order) {
    stop("p has to be between 1 and " + std::to_string(max_order) + ", found " + std::to_string(in.p) +
         ", change it in file input.fmm");
  }
  refuse_real("tol", in.tol, in.tol >= 0 && in.tol < 1, "at least 0 and below 1", "input.fmm");
  refuse_below("maxcell", in.maxcell, 1, "input.fmm");
  refuse_below("mkryl", in.mkryl, 0, "input.fmm");
  refuse_below("nelem", in.nelem, 1, "input.dat");
  refuse_below("nnode", in.nnode, 1, "input.dat");
  // A negative count would run the pool layout backwards onto earlier arrays.
  refuse_below("nfield", in.nfield, 0, "input.dat");
  refuse_real("alpha", in.alpha, std::isfinite(in.alpha), "a finite number", "input.dat");
  refuse_real("beta", in.beta, std::isfinite(in.beta), "a finite number", "input.dat");

  const long long nelem = in.nelem;
  refuse_beyond_int("3*(maxlev+1)", 3 * (in.maxlev + 1LL), "change maxlev in file input.fmm");
  refuse_beyond_int("3*nelem", 3 * nelem, "change nelem in file input.dat");
  refuse_beyond_int("3*nnode", 3LL * in.nnode, "change nnode in file input.dat");
  refuse_beyond_int("2*nfield", 2LL * in.nfield, "change nfield in file input.dat");
  refuse_beyond_int("3*maxleaf+nelem+2", LeafTable::length(in.maxleaf, nelem), "change maxleaf in file input.fmm");
  // Sized for the restart length the solver uses: a longer one asked for is
  // capped at nelem and would only reserve memory that is never touched.
  const long long lgwork = gmres_work_length(in.nelem, effective_restart(in.mkryl, in.nelem));
  refuse_beyond_int("lgwork", lgwork, "reduce mkryl in file input.fmm or nelem in file input.dat");
  return static_cast<int>(lgwork);
}

// A tolerance below the solver's floor is not refused (the floor is what
// tol = 0 asks for), but the run says that it gets the floor instead.
void warn_unreachable_tol(double tol) {
  if (tol > 0.0 && tol < tol_floor) {
    put_warning("tol = " + real_text(tol) + " in file input.fmm is below 5.6e-14 (500 times the unit roundoff), " +
                "the smallest tolerance the solver can rely on reaching; it is taken as that, as tol = 0 is.");
  }
}

void echo_summary(const RunInput& in) {
  put_both(Order::log_first, in.title);
  put_both(Order::console_first, "  Number of elements                 =" + fmt_i(12, in.nelem) + "\n" +
                                     "  Number of nodes                    =" + fmt_i(12, in.nnode) + "\n" +
                                     "  Number of field points             =" + fmt_i(12, in.nfield) + "\n" +
                                     "  Coupling constant alpha, beta      =" + fmt_d(12, 3, in.alpha) +
                                     fmt_d(12, 3, in.beta));
  put_both(Order::log_first, free_record({}));
  put_both(Order::console_first, "  Max. number of elements in a leaf  =" + fmt_i(12, in.maxl) + "\n" +
                                     "  Number of terms used in expansions =" + fmt_i(12, in.p) + "\n" +
                                     "  Tolerance for convergence          =" + fmt_d(12, 3, in.tol));
  put_both(Order::log_first, free_record({}));
}

// An array's name for the message of an allocation that fails, with the
// input that sized it: the limits of "input.fmm" are ceilings that a user
// may set far above what a model needs, and the array's name alone does not
// say which of them to lower.
std::string sized_by(const char* array, const char* input, long long value, const char* file) {
  return std::string(array) + " for " + input + " = " + std::to_string(value) + " in file " + file;
}

void allocate_model(const RunInput& in, ModelArrays& m) {
  const long long nelem = in.nelem, nnode = in.nnode;
  const auto by_nelem = [&](const char* array) { return sized_by(array, "nelem", nelem, "input.dat"); };
  allocate(m.xcol, 3 * nelem, by_nelem("xcol"));
  allocate(m.xyz, 3 * nnode, sized_by("xyz", "nnode", nnode, "input.dat"));
  allocate(m.bcval, nelem, by_nelem("bcval"));
  allocate(m.ibc, nelem, by_nelem("ibc"));
  allocate(m.corner, 3, "corner");
  allocate(m.dnorm, 3 * nelem, by_nelem("dnorm"));
  allocate(m.nodes, 3 * nelem, by_nelem("nodes"));
}

}  // namespace

// Denormal operands and results are taken as zero for the whole run: values
// that small carry nothing at the accuracy the method reaches, and gradual
// underflow is slow on this hardware.
void set_float_mode() {
#if defined(__SSE2__)
  _MM_SET_FLUSH_ZERO_MODE(_MM_FLUSH_ZERO_ON);
  _MM_SET_DENORMALS_ZERO_MODE(_MM_DENORMALS_ZERO_ON);
#endif
}

// User plus system time of the process, in seconds.
double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

void put_banner() {
  const std::string rule(banner_width, '-');
  const std::string indent(12, ' ');
  const std::string banner = rule + "\n" + padded(" Program:   Tarnwick") + "\n" +
                             padded(indent + "Adaptive fast multipole boundary element code for general 3-D") + "\n" +
                             padded(indent + "potential problems, based on the dual boundary integral equations") +
                             "\n" + rule;
  put_both(Order::console_first, banner);
  put_both(Order::console_first, free_record({}));
}

int read_input(FreeReader& fmm, FreeReader& dat, RunInput& in) {
  read_run_input(fmm, dat, in);
  stop_on_unusable_input(in);
  const int lgwork = refuse_out_of_range(in);
  warn_unreachable_tol(in.tol);
  echo_summary(in);
  return lgwork;
}

void read_model(const RunInput& in, FreeReader& dat, ModelArrays& m) {
  allocate_model(in, m);
  READMODEL(Mat<double>{m.xcol.data(), 3, in.nelem}, Mat<double>{m.xyz.data(), 3, in.nnode},
            Vec<double>{m.bcval.data(), in.nelem}, Vec<int>{m.ibc.data(), in.nelem}, Vec<double>{m.corner.data(), 3},
            m.side, Mat<double>{m.dnorm.data(), 3, in.nelem}, Mat<int>{m.nodes.data(), 3, in.nelem}, in.nelem,
            in.nnode, dat);
}

void warn_mesh_faults(const RunInput& in, const ModelArrays& m) {
  const EdgeFaults f = check_edges(MeshEdges(Mat<const double>{m.xyz.data(), 3, in.nnode},
                                             Mat<const int>{m.nodes.data(), 3, in.nelem}, in.nelem, in.nnode));
  const auto more = [](long long count) { return count > named_faults ? ", ..." : ""; };
  if (in.alpha != 0.0 && f.open_edges > 0) {
    std::string elems;
    for (const int e : f.open_elements) elems += (elems.empty() ? "" : ", ") + std::to_string(e);
    put_warning(std::to_string(f.open_edges) + " edges belong to one element only (elements " + elems +
                more(f.open_edges) + ", by their place in file input.dat): the surface is open, and with alpha " +
                "not 0 the conventional equation, which holds on closed surfaces only, spoils the results; close the " +
                "mesh (an element missing, nelem short of the mesh), or for an open surface (a plate, a crack face) " +
                "take alpha = 0 and beta = 1.  A non-conforming mesh (a node in the middle of a neighbour's edge) " +
                "leaves such edges as well.");
  }
  if (f.flipped_edges > 0) {
    std::string pairs;
    for (const auto& [a, b] : f.flipped_pairs) {
      pairs += (pairs.empty() ? "" : ", ") + std::to_string(a) + " and " + std::to_string(b);
    }
    put_warning(std::to_string(f.flipped_edges) + " pairs of neighbouring elements run through their common edge " +
                "in the same direction (elements " + pairs + more(f.flipped_edges) +
                ", by their place in file input.dat), so their normals point to opposite sides of the surface; the " +
                "nodes of every element have to run counter-clockwise seen from the side its normal points to, " +
                "out of the problem's domain.");
  }
}

void build_tree(const RunInput& in, ModelArrays& m, TreeArrays& t) {
  const long long nelem = in.nelem, maxcell = in.maxcell;
  // With maxlev < 1 the tree is the root alone and level 1 is recorded empty.
  const int top = std::max(in.maxlev, 1);
  allocate(t.ielem, nelem, sized_by("ielem", "nelem", nelem, "input.dat"));
  // The leaf table of maxleaf leaves less its flag word, which the pool adds.
  // Word 1 (the leaf count) is written whatever maxleaf says; a negative
  // maxleaf only stops the build once a leaf is made.
  allocate(t.iwork, std::max(LeafTable::length(in.maxleaf, nelem) - 1, 1LL),
           sized_by("iwork", "maxleaf", in.maxleaf, "input.fmm"));
  const auto by_maxlev = [&](const char* array) { return sized_by(array, "maxlev", in.maxlev, "input.fmm"); };
  const auto by_maxcell = [&](const char* array) { return sized_by(array, "maxcell", maxcell, "input.fmm"); };
  allocate(t.levcel, top + 2LL, by_maxlev("levcel"));
  allocate(t.nelcel, maxcell, by_maxcell("nelcel"));
  allocate(t.ifirst, maxcell, by_maxcell("ifirst"));
  allocate(t.iparent, maxcell, by_maxcell("iparent"));
  allocate(t.ccent, 3 * maxcell, by_maxcell("ccent"));
  allocate(t.csize, 3 * (top + 1LL), by_maxlev("csize"));
  BUILDTREE(in.nelem, in.nnode, Vec<int>{t.iwork.data(), static_cast<int>(t.iwork.size())}, in.maxleaf, maxrwork,
            Mat<double>{m.xcol.data(), 3, in.nelem}, Mat<double>{m.xyz.data(), 3, in.nnode},
            Vec<int>{t.ielem.data(), in.nelem}, OffVec<int>{t.levcel.data(), 0, top + 1},
            Vec<int>{t.ifirst.data(), in.maxcell}, Vec<int>{t.nelcel.data(), in.maxcell},
            Vec<int>{t.iparent.data(), in.maxcell}, in.maxcell, Vec<double>{m.corner.data(), 3}, m.side, in.maxlev,
            in.maxl, t.nlevel, t.lrwork, t.nleaf, t.ncell, t.ilist, t.lenlist,
            OffMat<double>{t.csize.data(), 3, 0, top}, Mat<double>{t.ccent.data(), 3, in.maxcell});
}

void warn_deep_leaves(const RunInput& in, const ModelArrays& m, const TreeArrays& t) {
  if (t.nlevel != in.maxlev) return;
  int count = 0, largest = 0;
  long long reals = 0;
  for (int c = t.levcel[in.maxlev]; c < t.levcel[in.maxlev + 1]; ++c) {
    const int n = t.nelcel[c - 1];
    if (n <= in.maxl) continue;
    ++count;
    reals += static_cast<long long>(n) * (n + 1);
    if (largest == 0 || n > t.nelcel[largest - 1]) largest = c;
  }
  if (count == 0) return;
  const double root_edge = std::max({t.csize[0], t.csize[1], t.csize[2]});
  put_warning(deep_leaf_text(Mat<const double>{m.xcol.data(), 3, in.nelem}, in.nelem,
                             Vec<const int>{t.ielem.data(), in.nelem}, t.ifirst[largest - 1], t.nelcel[largest - 1],
                             root_edge, in.maxlev, in.maxl) +
              ".  Every product integrates all pairs of elements of such leaves directly (" + std::to_string(count) +
              (count == 1 ? " leaf, " : " leaves, ") + std::to_string(reals) + " reals of self blocks).");
}

void warn_far_reach(const RunInput& in, const ModelArrays& m, const TreeArrays& t) {
  const int top = std::max(in.maxlev, 1);
  const int far = count_far_reaching(
      Mat<const double>{m.xyz.data(), 3, in.nnode}, Mat<const int>{m.nodes.data(), 3, in.nelem},
      Vec<const int>{t.ielem.data(), in.nelem}, OffVec<const int>{t.levcel.data(), 0, top + 1},
      Vec<const int>{t.ifirst.data(), in.maxcell}, Vec<const int>{t.nelcel.data(), in.maxcell},
      Mat<const double>{t.ccent.data(), 3, in.maxcell}, OffMat<const double>{t.csize.data(), 3, 0, top},
      ConstLeafTable{Vec<const int>{t.iwork.data(), static_cast<int>(t.iwork.size())}}, t.nlevel);
  if (far == 0) return;
  put_warning(std::to_string(far) +
              " elements reach out of their leaf cells by more than half the cells' edge, which leaves an error in "
              "the results that no p or nout removes; a larger maxl removes it, as does a finer mesh where elements "
              "are much larger than their neighbours.");
}

ModelView view(const ModelArrays& m) {
  return ModelView{.xcol = m.xcol, .xyz = m.xyz, .bcval = m.bcval, .corner = m.corner, .dnorm = m.dnorm,
                   .ibc = m.ibc, .nodes = m.nodes};
}

TreeView view(const TreeArrays& t) {
  return TreeView{.ielem = t.ielem, .iwork = t.iwork, .levcel = t.levcel, .nelcel = t.nelcel, .ifirst = t.ifirst,
                  .iparent = t.iparent, .ccent = t.ccent, .csize = t.csize, .ilist = &t.ilist, .nlevel = t.nlevel,
                  .lrwork = t.lrwork, .nleaf = t.nleaf, .ncell = t.ncell, .lenlist = t.lenlist};
}

// The expansions halve per level from twice the level-1 edge.  A tree that
// is the root alone never uses it, and its level-1 column was not written.
double root_size(const TreeView& t) { return 2 * t.csize[3]; }

void put_times(double t0, std::chrono::steady_clock::time_point w0) {
  const double t1 = cpu_seconds();
  const auto w1 = std::chrono::steady_clock::now();
  const double wall = std::chrono::duration<double>(w1 - w0).count();
  put_both(Order::log_first, free_record({}));
  put_both(Order::log_first,
           " Total CPU time, wall-clock time used =" + fmt_f(10, 2, t1 - t0) + " (sec)," + fmt_f(10, 2, wall) + " (sec)");
}

}  // namespace tarnwick
