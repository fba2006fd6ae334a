#pragma once

// Loudspeaker cross-talk cancellation filters: per half-span angle, the
// regularised inverse of the rigid-sphere speaker-to-ear matrix, with a
// modelling delay, windowed to the table's length.

#include <vector>

namespace halvorn::tables {

// Tap of the direct filters' main peak.
inline constexpr int speaker_modelling_delay = 978;
// Rows below this angle use it: a narrower pair cannot be inverted usefully.
inline constexpr int smallest_half_span = 2;

struct speaker_filter_rows {
  // angles x taps each; ltol = rtor (direct) and ltor = rtol (cross) for the
  // symmetric set-up.
  std::vector<double> direct, cross;
};

speaker_filter_rows build_speaker_filters();

}  // namespace halvorn::tables
