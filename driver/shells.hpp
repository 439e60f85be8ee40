// Whether the boundary conditions fix the potential, read from the mesh's
// closed surfaces.  With the normal derivative given on a whole closed
// surface, a constant added to the potential there can satisfy the
// equations as well as the potential itself:
//  - alpha != 0: where the surface encloses the problem's domain (normals
//    out of the volume it encloses), as the physics says for a region
//    bounded all round by given fluxes;
//  - alpha = 0: on every closed surface, whichever its orientation, since
//    the hypersingular equation alone sees only the gradient of the
//    potential, which a constant on a closed surface leaves unchanged.
#pragma once

#include "common/arrays.hpp"

namespace tarnwick {

struct RunInput;
struct ModelArrays;

enum class Uniqueness {
  unique,
  interior_flux,         // alpha != 0, flux given everywhere, a surface enclosing the domain
  hypersingular_closed,  // alpha = 0, flux given on every element of a closed surface
};

// A surface is closed when every edge is run through once in each direction
// by its elements (consistently oriented, without a rim); surfaces are the
// sets of elements connected through shared nodes, nodes at one place
// counting as one (as the mesh check pairs edges).  Surfaces with a rim
// (plates, crack faces) or with elements of both orientations are never
// counted, so a doubtful mesh goes without a warning.
Uniqueness potential_uniqueness(double alpha, Mat<const double> xyz, Mat<const int> nodes, Vec<const int> ibc);

// One line on standard error when the potential is fixed only up to a
// constant; the run goes on and its results stay as they are.
void warn_not_unique(const RunInput& in, const ModelArrays& m);

}  // namespace tarnwick
