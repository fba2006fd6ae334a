#pragma once

#include <vector>

#include "engine/halvorn_common_object.h"

namespace spatial_test {

// A common object for 48 kHz, `frames` frames and a spatial quality, whose
// dataset spectra (filled by the caller through the renderers' own
// initialisers, which hand the blocks to the caller) are cleared again when
// it goes.
class fixture_common {
 public:
  fixture_common(int frames, int spatial_quality);
  ~fixture_common();
  fixture_common(const fixture_common&) = delete;
  fixture_common& operator=(const fixture_common&) = delete;

  halvorn_common_object* get() { return &common; }
  halvorn_common_object& operator*() { return common; }
  halvorn_common_object* operator->() { return &common; }

  // M x P, the taps of each response that the renderer uses.
  int used_taps() const { return common.num_partitions * common.fft_size / 2; }

 private:
  halvorn_common_object common;
};

// 672 responses of `taps` taps where direction d is a unit impulse at
// impulse_tap(d, taps, ear), so an output can be read off as weights.
std::vector<float> impulse_table(int taps, int ear);
int impulse_tap(int direction, int taps, int ear);

// Uniform noise in [-1, 1), decaying along each response of `taps` taps.
std::vector<float> random_table(int rows, int taps, unsigned seed);
std::vector<float> random_signal(int n, unsigned seed);

float max_abs(const float* x, int n);
float max_abs_difference(const float* a, const float* b, int n);

}  // namespace spatial_test
