#pragma once

#include <array>

#include "spatial/halvorn_builtin_tables.h"

// The vector kit's complex value (float real part, then imaginary part).
struct Ipp32fc;

namespace halvorn {

// What the spatial objects of one library handle read: the partition sizes
// and the views of the dataset spectra. Built once per handle by its owner
// and only read afterwards; renderers keep a pointer to it.
struct spatial_settings {
  int fft_size = 0;        // 2 x partition length P
  int num_partitions = 0;  // padded HRTF length / P
  // Per direction, num_partitions blocks of half-spectrum bins each. Filled
  // by the HRTF renderer's dataset initialisation; null until then.
  std::array<Ipp32fc*, hrtf_directions> hrtf_left_spectra{};
  std::array<Ipp32fc*, hrtf_directions> hrtf_right_spectra{};
  // Loudspeaker cross-talk filters, one per half-span angle index. Filled by
  // the cross-talk canceller's dataset initialisation; null until then.
  std::array<Ipp32fc*, speaker_filter_angles> ltol_spectra{};
  std::array<Ipp32fc*, speaker_filter_angles> ltor_spectra{};
  std::array<Ipp32fc*, speaker_filter_angles> rtol_spectra{};
  std::array<Ipp32fc*, speaker_filter_angles> rtor_spectra{};
};

}  // namespace halvorn
