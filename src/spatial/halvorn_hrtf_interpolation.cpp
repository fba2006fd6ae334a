/*
 * Turns a placement into eight weighted grid directions for interpolation over azimuth steps of 15
 * degrees, elevation steps of 30 degrees and two adjacent distance layers. Without reverb, the
 * lower layer is layer 1 and the upper layer's weights are zero. With reverb, near_distance picks
 * the lower layer, and its remainder below 100 sets the upper layer's share.
 */
#include "spatial/halvorn_hrtf_interpolation.h"

#include <cmath>
#include <cstdlib>

namespace halvorn {

hrtf_interpolation interpolate_hrtf(const hrtf_placement& placement, bool reverb) {
  int base = hrtf_grid_layer_size;  // layer 1
  float h = 0.0f;                   // share of the upper layer
  if (reverb) {
    // near_distance 150 gives lower layer 1 and h = 0.5.
    base = static_cast<int>(std::floor(placement.near_distance / 100.0)) * hrtf_grid_layer_size;
    h = static_cast<float>(placement.near_distance % 100) / 100.0f;
  }
  const int upper = base + hrtf_grid_layer_size;
  const float l = 1.0f - h;

  int a = placement.azimuth;
  if (a < 0) {
    a += 360;
  } else if (a > 360) {
    a -= 360;
  }
  const int a0 = a / 15;
  const int rest_a = a - 15 * a0;
  const int a1 = a0 == hrtf_grid_azimuths - 1 ? 0 : a0 + 1;
  const float wa = 1.0f - static_cast<float>(rest_a) * 0.06666667f;

  const int v = placement.elevation + 90;
  const int rest_e = std::abs(v) % 30;
  const int e0 = ((v - rest_e) / 30) * hrtf_grid_azimuths;
  const int e1 = e0 + hrtf_grid_azimuths;
  const float we = 1.0f - static_cast<float>(rest_e) * 0.033333335f;

  hrtf_interpolation out;
  // Azimuth 20 and elevation 10 without reverb give a0 = 1, wa = 1 - 5/15 = 0.667, e0 = row 3 and
  // we = 1 - 10/30 = 0.667. The four lower-layer weights are then 0.444, 0.222, 0.222 and 0.111,
  // summing to 1.
  const int index[8] = {base + e0 + a0,  upper + e0 + a0, base + e1 + a0,  upper + e1 + a0,
                        base + e0 + a1,  upper + e0 + a1, base + e1 + a1,  upper + e1 + a1};
  const float weight[8] = {wa * we * l,
                           wa * we * h,
                           wa * (1.0f - we) * l,
                           wa * (1.0f - we) * h,
                           (1.0f - wa) * we * l,
                           (1.0f - wa) * we * h,
                           (1.0f - wa) * (1.0f - we) * l,
                           (1.0f - wa) * (1.0f - we) * h};
  for (int k = 0; k < hrtf_interpolation_pairs; ++k) {
    out.direction_index[k] = index[k];
    out.weight[k] = weight[k];
  }
  return out;
}

}  // namespace halvorn
