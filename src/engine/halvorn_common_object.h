#pragma once

#include <array>
#include <optional>

#include "halvorn.h"
#include "spatial/halvorn_spatial_settings.h"

// Per-handle record built once at construction and only read afterwards;
// rooms, participants and renderers keep a pointer to their manager's copy.
// The spatial part (sizes and dataset views) is what the spatial objects see.
struct halvorn_common_object : halvorn::spatial_settings {
  hvn_library_configuration configuration{};
  int hrtf_size = 0;         // HRTF length L in taps, by spatial quality
  int hrtf_padded_size = 0;  // L extended to whole partitions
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
