#include "driver/readmodel.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/alloc.hpp"
#include "common/constants.hpp"
#include "common/format.hpp"
#include "common/geometry.hpp"
#include "common/runio.hpp"

namespace tarnwick {
namespace {

std::string where(const FreeReader& dat, long line) { return ", file " + dat.name() + ", line " + std::to_string(line); }

// A triangle whose height over its longest edge is at most this fraction of
// that edge is refused.  Meshers keep their thinnest triangles many orders
// above it (heights of 1e-3 to 1e-5 of the edge, in tessellations of thin
// features); at or below it lie nodes meant to lie on an edge, placed there
// exactly or within the rounding of coordinates written to ten or more
// digits.  Such a triangle's normal magnifies the rounding of its nodes by
// the inverse of the fraction, and its own row of the equations is so small
// that the leaf block holding it cannot be factored (in the bundled sphere a
// sliver 3e-10 high could still end the solve that way; 1e-9 did not).
constexpr double thin_height = 1e-10;

// Which node numbers the node table has given, one bit each, in pages that
// cost memory only as the numbers are met.
class NodeBits {
 public:
  explicit NodeBits(int nnode) { allocate(words_, (static_cast<long long>(nnode) + 63) / 64, "node table check"); }
  // Marks node k; false when it was marked already.
  bool mark(int k) {
    const std::uint64_t bit = std::uint64_t{1} << ((k - 1) % 64);
    std::uint64_t& w = words_[static_cast<std::size_t>(k - 1) / 64];
    const bool fresh = (w & bit) == 0;
    w |= bit;
    return fresh;
  }

 private:
  ZeroedArray<std::uint64_t> words_;
};

// The line each element's read starts on, kept as the elements where it is
// not the line after the previous element's start: a file of one line per
// element, as meshers write it, needs one entry.
class ElementLines {
 public:
  void add(int i, long line) {
    if (jumps_.empty() || line != next_) jumps_.push_back({i, line});
    next_ = line + 1;
  }
  long line(int i) const {
    const auto after = std::upper_bound(jumps_.begin(), jumps_.end(), i,
                                        [](int e, const std::pair<int, long>& j) { return e < j.first; });
    const auto& j = *(after - 1);
    return j.second + (i - j.first);
  }

 private:
  std::vector<std::pair<int, long>> jumps_;
  long next_ = 0;
};

// The first element, in file order, whose three nodes an earlier element
// has too in any order, with the earliest such element: {earlier, later}, or
// {0, 0} when every element is distinct.  The elements are grouped by their
// smallest node (a counting sort: nnode + nelem integers, freed on return),
// and each group is sorted by the other two nodes; equal triangles then
// stand side by side.  A mesh's groups hold a handful of elements each, and
// even one node in every element costs one sort, O(nelem log nelem).
std::pair<int, int> repeated_element(Mat<const int> nodes, int nelem, int nnode) {
  struct Sorted {
    int a, b, c;
  };
  const auto sorted = [&](int i) {
    int a = nodes(1, i), b = nodes(2, i), c = nodes(3, i);
    if (a > b) std::swap(a, b);
    if (b > c) std::swap(b, c);
    if (a > b) std::swap(a, b);
    return Sorted{a, b, c};
  };
  // Within one group the smallest nodes agree already.
  const auto same = [&](int x, int y) {
    const Sorted sx = sorted(x), sy = sorted(y);
    return sx.b == sy.b && sx.c == sy.c;
  };
  std::vector<int> start, order;
  allocate(start, nnode + 2LL, "element check");
  allocate(order, nelem, "element check");
  for (int i = 1; i <= nelem; ++i) ++start[sorted(i).a + 1];
  for (int k = 1; k <= nnode + 1; ++k) start[k] += start[k - 1];
  for (int i = 1; i <= nelem; ++i) order[start[sorted(i).a]++] = i;
  // Each start has moved to the next group's; group k is order[start[k-1] ..
  // start[k]) now, elements ascending.
  std::pair<int, int> first{0, 0};
  for (int k = 1; k <= nnode; ++k) {
    const auto from = order.begin() + start[k - 1], to = order.begin() + start[k];
    if (to - from < 2) continue;
    std::stable_sort(from, to, [&](int x, int y) {
      const Sorted sx = sorted(x), sy = sorted(y);
      return sx.b != sy.b ? sx.b < sy.b : sx.c < sy.c;
    });
    // Within a run of equal triangles the elements stay ascending.
    for (auto run = from; run < to;) {
      auto end = run + 1;
      while (end < to && same(*run, *end)) ++end;
      if (end - run >= 2 && (first.second == 0 || *(run + 1) < first.second)) first = {*run, *(run + 1)};
      run = end;
    }
  }
  return first;
}

}  // namespace

void READMODEL(Mat<double> xcol, Mat<double> xyz, Vec<double> bcval, Vec<int> ibc, Vec<double> corner,
               double& side, Mat<double> dnorm, Mat<int> nodes, const int& nelem, const int& nnode, FreeReader& dat) {
  dat.skip_line("the heading line before the node table");

  // The whole node table is one read, so groups may run across lines freely.
  // A node number selects the column it is stored in; checking it here keeps
  // every later xyz(:, k) inside the array.  The table holds nnode groups,
  // so with every number given at most once each is given exactly once: no
  // element can name a node whose coordinates were never read.
  NodeBits given(nnode);
  int node = 0;  // the node number of the group under way
  const FreeReader::Describe node_item = [&](int item) {
    static constexpr const char* coordinate[] = {"x", "y", "z"};
    const std::string group = "node group " + std::to_string(item / 4 + 1) + " of nnode = " + std::to_string(nnode);
    if (item % 4 == 0) return FreeReader::Item{"the node number of " + group, {}};
    return FreeReader::Item{std::string("the ") + coordinate[item % 4 - 1] + " coordinate of node " +
                                std::to_string(node) + " (" + group + ")",
                            {}};
  };
  dat.begin(&node_item);
  for (int g = 1; g <= nnode; ++g) {
    node = dat.next_int();
    const long kline = dat.line();
    if (node < 1 || node > nnode) {
      stop("node number " + std::to_string(node) + " is outside 1.." + std::to_string(nnode) + " in the node table" +
           where(dat, kline));
    }
    if (!given.mark(node)) {
      stop("node number " + std::to_string(node) + " is given twice in the node table" + where(dat, kline));
    }
    double x[3];
    for (double& c : x) c = dat.next_real();
    if (!std::isfinite(x[0]) || !std::isfinite(x[1]) || !std::isfinite(x[2])) {
      stop("node " + std::to_string(node) + " has a coordinate that is not a finite number" + where(dat, dat.line()));
    }
    for (int j = 1; j <= 3; ++j) xyz(j, node) = x[j - 1];
  }
  dat.end();

  dat.skip_line("the heading line before the elements");

  ElementLines lines;
  double lo[3] = {0, 0, 0};
  double hi[3] = {0, 0, 0};
  // The first element whose values ran on to a later line than the one they
  // began on: {element, first line, last line}.  Where a line misses a value
  // the read takes it from the next line, and every later element is read a
  // line late, so the reader stops far behind the fault.
  struct Spread {
    int elem = 0;
    long from = 0, to = 0;
  } spread;
  int i = 1;
  const FreeReader::Describe element_item = [&](int item) {
    static constexpr const char* part[] = {"the number", "the first node", "the second node", "the third node",
                                           "the type", "the given value"};
    FreeReader::Item it{std::string(part[std::min(item, 5)]) + " of element " + std::to_string(i) +
                            " of nelem = " + std::to_string(nelem),
                        {}};
    if (spread.elem != 0) {
      it.hint = "element " + std::to_string(spread.elem) + "'s values ran on from line " +
                std::to_string(spread.from) + " to line " + std::to_string(spread.to) +
                ": if a value is missing there, every later element was read a line late";
    } else if (i == 1 && item == 0) {
      it.hint = "the element lines start after the nnode = " + std::to_string(nnode) +
                " node groups and one heading line";
    }
    return it;
  };
  for (i = 1; i <= nelem; ++i) {
    dat.begin(&element_item);
    (void)dat.next_int();  // the file's element number plays no part
    const long line = dat.line();
    lines.add(i, line);
    for (int j = 1; j <= 3; ++j) {
      const int k = dat.next_int();
      if (k < 1 || k > nnode) {
        stop("element " + std::to_string(i) + " has node number " + std::to_string(k) + ", outside 1.." +
             std::to_string(nnode) + where(dat, dat.line()));
      }
      nodes(j, i) = k;
    }
    ibc(i) = dat.next_int();
    // Any other type would leave its element out of every product as a
    // source and end the solve in a singular leaf block, far from this line.
    if (ibc(i) != 1 && ibc(i) != 2) {
      stop("element " + std::to_string(i) + " has boundary-condition type " + std::to_string(ibc(i)) +
           "; only 1 (potential given) and 2 (normal derivative given) are accepted" + where(dat, dat.line()));
    }
    bcval(i) = dat.next_real();
    // A value that is not finite spreads through the first product to every
    // unknown.
    if (!std::isfinite(bcval(i))) {
      stop("element " + std::to_string(i) + " has the given value " + real_text(bcval(i)) +
           "; only finite numbers are accepted" + where(dat, dat.line()));
    }
    if (spread.elem == 0 && dat.line() != line) spread = {i, line, dat.line()};
    dat.end();

    const Vec<double> p1 = xyz.col(nodes(1, i));
    const Vec<double> p2 = xyz.col(nodes(2, i));
    const Vec<double> p3 = xyz.col(nodes(3, i));
    for (int j = 1; j <= 3; ++j) xcol(j, i) = (p1(j) + p2(j) + p3(j)) / 3.0;

    const auto [nx, ny, nz] = triangle_normal(p1.p, p2.p, p3.p);
    const double len = std::sqrt(nx * nx + ny * ny + nz * nz);
    // A degenerate triangle has no normal; every later stage would carry NaN.
    if (len == 0.0) stop("element " + std::to_string(i) + " is a triangle of zero area" + where(dat, line));
    // |n| is the longest edge times the height over it.
    double longest2 = 0;
    for (const auto& [a, b] : {std::pair{p1, p2}, std::pair{p2, p3}, std::pair{p3, p1}}) {
      const double dx = b(1) - a(1), dy = b(2) - a(2), dz = b(3) - a(3);
      longest2 = std::max(longest2, dx * dx + dy * dy + dz * dz);
    }
    if (len <= thin_height * longest2) {
      stop("element " + std::to_string(i) +
           " is a triangle of negligible area: its height is at most 1e-10 of its longest edge" + where(dat, line));
    }
    dnorm(1, i) = nx / len;
    dnorm(2, i) = ny / len;
    dnorm(3, i) = nz / len;

    for (int j = 0; j < 3; ++j) {
      const double c = xcol(j + 1, i);
      if (i == 1) {
        lo[j] = hi[j] = c;
      } else if (c <= lo[j]) {
        lo[j] = c;
      } else if (c > hi[j]) {
        hi[j] = c;
      }
    }
  }

  // Two elements on the same three nodes make two equal rows of the
  // equations, which no solver can tell apart.
  const auto [e1, e2] = repeated_element(Mat<const int>{nodes.p, 3, nelem}, nelem, nnode);
  if (e2 != 0) {
    stop("elements " + std::to_string(e1) + " and " + std::to_string(e2) + " have the same three nodes, file " +
         dat.name() + ", lines " + std::to_string(lines.line(e1)) + " and " + std::to_string(lines.line(e2)));
  }

  // Nothing after the last element is read.  When what follows is another
  // element line, nelem is most likely short of the mesh, which would be
  // solved with a hole in it; field points, which the file may also hold
  // there, take another form.
  const long last = dat.line();
  const FreeReader::Ahead next = dat.look_ahead(5, 1);
  if (next.matches) {
    put_warning("line " + std::to_string(next.line) + " of file " + dat.name() +
                " reads as another element line, but the nelem = " + std::to_string(nelem) +
                " elements end on line " + std::to_string(last) +
                ", and nothing after that is read; if the mesh has more elements, nelem has to count them.");
  }

  // The cube shares the centre of the bounding box; the 5 % margin keeps the
  // outermost collocation points off the faces of the root cell.
  side = box_margin * std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
  for (int j = 1; j <= 3; ++j) corner(j) = (lo[j - 1] + hi[j - 1] - side) / 2.0;
}

}  // namespace tarnwick
