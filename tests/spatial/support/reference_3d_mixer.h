#pragma once

#include <map>
#include <memory>
#include <vector>

#include "foundation/halvorn_math_types.h"
#include "foundation/halvorn_transform.h"

namespace spatial_test {

// A source entry as the straightforward renderer keeps it: full N-bin
// spectra, per-source block spectra.
struct reference_source {
  reference_source(int frames, int fft_size, int num_partitions);
  int azimuth = 0;
  int elevation = 0;
  int near_distance = 0;
  int far_distance = 0;
  int num_channels = 1;
  int reverb_state = 1;
  bool has_data = false;
  bool position_changed = true;
  std::vector<Ipp32fc> hrtf_left, hrtf_right;
  std::vector<float> prev_block, half_block, block;
  std::vector<Ipp32fc> block_spectrum, half_block_spectrum;
  float weight[8] = {};
  int direction_index[8] = {};
};

// The binaural renderer done the plain way, one step after the other: N-bin
// complex products, complex inverse transforms, the four delay lines kept
// apart. Dataset spectra are made on first use from the tables.
class reference_3d_mixer {
 public:
  reference_3d_mixer(const float* left_irs, const float* right_irs, int taps, int fft_size,
                     int num_partitions, int frames);

  void process(float* out, const std::vector<reference_source*>& sources, int reverb,
               int attenuation, int max_distance);

 private:
  void update(reference_source& s, int reverb);
  const Ipp32fc* dataset(int ear, int direction);

  const float* irs[2];
  int taps, N, M, P, F, e;
  std::map<int, std::vector<Ipp32fc>> spectra[2];
  halvorn_FFT complex_fft;
  halvorn_FFT real_fft;
  std::vector<Ipp32fc> scratch;
  std::vector<Ipp32fc> lines[4];  // left block, left half, right block, right half
  std::vector<float> outs[4];
  std::vector<float> window, overlap;
  std::vector<Ipp32fc> weighted;
  int slot = 0;
};

}  // namespace spatial_test
