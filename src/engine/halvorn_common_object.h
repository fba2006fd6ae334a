#pragma once

#include <array>
#include <optional>

#include "halvorn.h"

// The vector kit's complex value (float real part, then imaginary part).
struct Ipp32fc;

inline constexpr int halvorn_hrtf_directions = 672;
inline constexpr int halvorn_cross_talk_angles = 90;

// Per-handle record built once at construction and only read afterwards;
// rooms, participants and renderers keep a pointer to their manager's copy.
struct halvorn_common_object {
  hvn_library_configuration configuration{};
  int hrtf_size = 0;         // HRTF length L in taps, by spatial quality
  int fft_size = 0;          // 2 x partition length P
  int hrtf_padded_size = 0;  // L extended to whole partitions
  int num_partitions = 0;    // hrtf_padded_size / P
  // Per direction, M blocks of fft_size bins each. Filled by the HRTF
  // renderer's dataset initialisation; null until then.
  std::array<Ipp32fc*, halvorn_hrtf_directions> hrtf_left_spectra{};
  std::array<Ipp32fc*, halvorn_hrtf_directions> hrtf_right_spectra{};
  // Loudspeaker cross-talk filters, one per half-span angle index. Filled by
  // the cross-talk canceller's dataset initialisation; null until then.
  std::array<Ipp32fc*, halvorn_cross_talk_angles> ltol_spectra{};
  std::array<Ipp32fc*, halvorn_cross_talk_angles> ltor_spectra{};
  std::array<Ipp32fc*, halvorn_cross_talk_angles> rtol_spectra{};
  std::array<Ipp32fc*, halvorn_cross_talk_angles> rtor_spectra{};
};

// The 48 kHz equivalent of a frame count: (int)(48000.0f / rate * frames) in
// single precision, truncated. Empty when the rate is not positive or the
// result does not fit an int.
std::optional<int> halvorn_frames_at_48k(int sampling_rate, int number_frames);

// Throws halvorn_exception at ERROR on the first check that fails: sampling
// rate, frame count, channel count, spatial quality.
void halvorn_check_library_configuration(const hvn_library_configuration& configuration);

// The HRTF length of a spatial quality 1 to 5.
int halvorn_hrtf_size(int spatial_quality);

// Copies an accepted configuration and derives the HRTF and partition sizes;
// the spectra stay null.
halvorn_common_object halvorn_make_common_object(const hvn_library_configuration& configuration);
