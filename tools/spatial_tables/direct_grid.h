#pragma once

// Direct (anechoic) part of the HRTF grid: 7 elevations x 24 azimuths of
// onset-aligned pairs, for the measured distance and for a source close to
// the head.

#include <vector>

#include "measured_set.h"

namespace halvorn::tables {

inline constexpr int grid_azimuths = 24;
inline constexpr int grid_elevations = 7;
inline constexpr int grid_slots = grid_azimuths * grid_elevations;

// Where the nearer ear's onset goes (48 kHz samples). The main peak follows
// the onset by 3 to 18 samples depending on the direction; this centres the
// peaks on sample 46.
inline constexpr double direct_onset = 34.75;

inline double grid_azimuth_deg(int azimuth_index) { return 15.0 * azimuth_index; }
inline int grid_elevation_deg(int elevation_index) { return 30 * elevation_index - 90; }

struct direct_grid {
  std::vector<hrir_pair> far;   // the measured distance, slot = elevation_index * 24 + azimuth_index
  std::vector<hrir_pair> near;  // the same with the range dependence of a source close to the head
};

// Source distance of the near layer, metres from the head's centre.
inline constexpr double near_source_distance_m = 0.15;

direct_grid build_direct_grid(const measured_set& set);

}  // namespace halvorn::tables
