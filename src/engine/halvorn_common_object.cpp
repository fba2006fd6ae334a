/*
 * Validates a host's library configuration and derives the per-handle sizes from it.
 * halvorn_frames_at_48k turns the host's frame count into its equivalent at the internal rate. The
 * check uses it to accept only counts whose equivalent is 480, 512, 960 or 1024, and
 * halvorn_make_common_object uses it again to size the partitions. The make step dereferences that
 * result without testing it, so it must only run on a configuration the check has accepted.
 */
#include "engine/halvorn_common_object.h"

#include <cmath>

#include "engine/halvorn_exception.h"
#include "foundation/halvorn_utilities.h"

namespace {

bool is_output_rate(int rate) {
  return rate == 8000 || rate == 16000 || rate == 24000 || rate == 32000 || rate == halvorn::internal_rate;
}

bool is_accepted_frames_48k(int f) { return f == 480 || f == 512 || f == 960 || f == 1024; }

}  // namespace

std::optional<int> halvorn_frames_at_48k(int sampling_rate, int number_frames) {
  if (sampling_rate <= 0) return std::nullopt;
  // At 16000 Hz, 160 frames give 3.0f * 160 = 480. At 24000 Hz, 241 frames give 482, which the
  // check refuses.
  const float f = static_cast<float>(halvorn::internal_rate) / static_cast<float>(sampling_rate) * static_cast<float>(number_frames);
  // 2^31 is exactly representable; anything at or beyond it cannot be an int.
  if (!(f > -2147483648.0f && f < 2147483648.0f)) return std::nullopt;
  return static_cast<int>(f);
}

void halvorn_check_library_configuration(const hvn_library_configuration& c) {
  if (!is_output_rate(c.output_sampling_rate)) {
    throw halvorn_exception(HVN_LOG_ERROR, HVN_ERROR_SAMPLE_RATE,
                            "You provided %i but you must choose a sampling rate of either 8000, "
                            "16000, 24000, 32000, or 48000",
                            c.output_sampling_rate);
  }
  const std::optional<int> f = halvorn_frames_at_48k(c.output_sampling_rate, c.output_number_frames);
  if (!f || !is_accepted_frames_48k(*f)) {
    throw halvorn_exception(
        HVN_LOG_ERROR, HVN_ERROR_DATA_LENGTH,
        "You provided %i must choose an output number of frames of either 10 or 20 milliseconds. "
        "Based on your chosen sampling rate of %i this would be either %i frames or %i frames.",
        c.output_number_frames, c.output_sampling_rate,
        static_cast<int>(c.output_sampling_rate * 0.01),
        static_cast<int>(c.output_sampling_rate * 0.02));
  }
  if (c.output_number_channels != 1 && c.output_number_channels != 2) {
    throw halvorn_exception(
        HVN_LOG_ERROR, HVN_ERROR_NUM_CHANNELS,
        "You provided %i but you must choose either 1 or 2 for output number of channels",
        c.output_number_channels);
  }
  if (c.spatial_quality < 1 || c.spatial_quality > 5) {
    throw halvorn_exception(HVN_LOG_ERROR, HVN_ERROR_SPATIAL_QUALITY,
                            "You provided %i but you must choose a spatial quality between 1 and 5",
                            c.spatial_quality);
  }
}

// Doubles with each quality step: 1 gives 512 taps and 5 gives 8192. It expects the range 1 to 5
// that the check enforces.
int halvorn_hrtf_size(int spatial_quality) { return 512 << (spatial_quality - 1); }

halvorn_common_object halvorn_make_common_object(const hvn_library_configuration& configuration) {
  halvorn_common_object common;
  common.configuration = configuration;
  const int f =
      *halvorn_frames_at_48k(configuration.output_sampling_rate, configuration.output_number_frames);
  const int partition = check_power_of_2(f) ? f : next_power_of_2(f);
  common.hrtf_size = halvorn_hrtf_size(configuration.spatial_quality);
  common.fft_size = 2 * partition;
  // Compared with F, not with the partition length.
  common.hrtf_padded_size = f > common.hrtf_size ? next_power_of_2(f) : common.hrtf_size;
  common.num_partitions = common.hrtf_padded_size / partition;
  return common;
}
