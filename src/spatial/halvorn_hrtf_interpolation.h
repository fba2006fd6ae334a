#pragma once

// Where the listener hears a source, and which HRTF grid entries render it.
// The grid: 24 azimuths of 15 degrees, 7 elevations of 30 degrees from -90,
// 4 distance layers of 100 units; direction index
// d = layer x 168 + elevation_index x 24 + azimuth_index.

namespace halvorn {

inline constexpr int hrtf_grid_azimuths = 24;
inline constexpr int hrtf_grid_elevations = 7;
inline constexpr int hrtf_grid_layers = 4;
inline constexpr int hrtf_grid_layer_size = hrtf_grid_azimuths * hrtf_grid_elevations;  // 168
inline constexpr int hrtf_grid_directions = hrtf_grid_layers * hrtf_grid_layer_size;    // 672
inline constexpr int hrtf_interpolation_pairs = 8;
// Pairs lighter than this are left out, and the others keep their weights.
inline constexpr float hrtf_minimum_weight = 0.01f;

struct hrtf_placement {
  int azimuth = 0;        // degrees, -180 .. 180, + to the right
  int elevation = 0;      // degrees, -90 .. 90, + above
  int near_distance = 0;  // min(distance, 300)
  int far_distance = 0;   // max(0, distance - 300)
};

// Two azimuths x two elevations x two distance layers, in the order
// (layer, elevation, azimuth) varying fastest from the left.
struct hrtf_interpolation {
  int direction_index[hrtf_interpolation_pairs] = {};
  float weight[hrtf_interpolation_pairs] = {};
};

// With reverb off every source sits on layer 1 (mostly direct sound); with
// it on, the near distance blends the two layers around it.
hrtf_interpolation interpolate_hrtf(const hrtf_placement& placement, bool reverb);

// Whether a pair contributes: an index on the grid and a weight of at least
// hrtf_minimum_weight. Indices past the last layer arise at 300 units and
// above +90 degrees; their weights are 0 there.
inline bool hrtf_pair_used(int direction_index, float weight) {
  return direction_index >= 0 && direction_index < hrtf_grid_directions &&
         !(weight < hrtf_minimum_weight);
}

}  // namespace halvorn
