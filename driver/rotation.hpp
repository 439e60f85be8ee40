// Rotation tables of the regular solid harmonics for the six plane-wave
// directions: slice k of rotmat carries direction k onto +z, so that the
// far-field sweep only ever works along +z.
#pragma once

#include "common/arrays.hpp"

namespace tarnwick {

// Zeroes every entry of slice k (all degrees), in a parallel loop over the
// degree.  The entries with |m1| > n or |m2| > n are never written again.
void ROTZERO(RotTable rotmat, int k);

// Fills slice k, degrees 0..p, from the Cayley-Klein parameters a = ar + i ai,
// b = br + i bi of rotation k, so that for every point v
//   R(n,m)(R_k v) = sum_{m'} rotmat(m',m,n,k) R(n,m')(v).
// Needs p <= max_order: the factorials up to (2p)! are doubles.
void ROTCOEF(RotTable rotmat, int k, int p, double ar, double ai, double br, double bi);

// The whole table for the six directions (+z, -z, +y, -y, +x, -x), of order
// rotmat.p; rotmat.c holds RotTable::size(rotmat.p) entries.
void build_rotation_tables(RotTable rotmat);

}  // namespace tarnwick
