#pragma once

// Reverberant part of the far layers: the early reflections of a simple
// shoebox room and a diffuse late tail. Both are the same for every direction
// of a layer, so that interpolating between neighbouring directions adds them
// coherently instead of comb-filtering.

#include <cstdint>
#include <vector>

#include "direct_grid.h"

namespace halvorn::tables {

struct binaural_response {
  std::vector<double> left, right;
};

// First- and second-order image sources of a source 2.5 m in front of the
// listener, each rendered with the grid pair nearest its direction.
binaural_response early_reflections(const direct_grid& grid, int length);

// Decaying noise, band by band with its own reverberation time (shorter at
// high frequencies), partly coherent between the ears at low frequencies,
// faded to silence before the end. Deterministic for a given seed.
binaural_response diffuse_tail(std::uint64_t seed, int length);

}  // namespace halvorn::tables
