/*
 * Moves test audio between planar float blocks and the library's input and output calls, and adds
 * a phase-keeping sine source and a zero-crossing frequency meter for checking results. push and
 * pull share the scratch buffers layout_, shorts_ and doubles_, so one audio_host should not run
 * both at once on different threads. The configuration is read once at construction and sets
 * pull's block size and interleaving.
 */
#include "engine/support/audio_host.h"

#include <cmath>

const char* to_string(sample_type type) {
  switch (type) {
    case sample_type::short_samples: return "short";
    case sample_type::float_samples: return "float";
    case sample_type::double_samples: return "double";
  }
  return "?";
}

audio_host::audio_host(hvn_handle handle, int room_id)
    : handle_(handle), room_(room_id), configuration_(hvn_get_library_configuration(handle)) {}

hvn_error_code audio_host::push(int participant, sample_type type,
                                const std::vector<float>& planar, int channels, int frames) {
  const int n = channels * frames;
  // Copies the first channels × frames samples unchanged, which is already the library layout for
  // mono or planar blocks; the loop below rewrites it as L,R pairs otherwise.
  layout_.assign(planar.begin(), planar.begin() + n);
  if (channels == 2 && configuration_.interleaved) {
    for (int i = 0; i < frames; ++i) {
      layout_[2 * i] = planar[i];
      layout_[2 * i + 1] = planar[frames + i];
    }
  }
  switch (type) {
    case sample_type::short_samples:
      shorts_.resize(n);
      for (int i = 0; i < n; ++i) {
        // Scale, round to nearest, then clamp: 0.5 gives 16384, 1.0 gives 32768 clamped to 32767,
        // and -1.0 gives -32768.
        const float scaled = std::nearbyint(layout_[i] * 32768.0f);
        shorts_[i] = static_cast<int16_t>(std::fmax(-32768.0f, std::fmin(32767.0f, scaled)));
      }
      return hvn_input_audio_short(handle_, room_, participant, shorts_.data(), frames);
    case sample_type::float_samples:
      return hvn_input_audio_float(handle_, room_, participant, layout_.data(), frames);
    case sample_type::double_samples:
      doubles_.assign(layout_.begin(), layout_.end());
      return hvn_input_audio_double(handle_, room_, participant, doubles_.data(), frames);
  }
  return HVN_ERROR_INVALID_VALUE;
}

hvn_error_code audio_host::pull(int participant, sample_type type, std::vector<float>& planar) {
  const int frames = configuration_.output_number_frames;
  const int channels = configuration_.output_number_channels;
  const int n = frames * channels;
  layout_.assign(n, 0.0f);
  hvn_error_code result = HVN_ERROR_NONE;
  switch (type) {
    case sample_type::short_samples:
      // Prefilled with 12345 (and 123 in the other cases), so a sample the output call leaves
      // unwritten stands out instead of reading as silence; an untouched short comes back as about
      // 0.377.
      shorts_.assign(n, 12345);
      result = hvn_output_audio_short(handle_, room_, participant, shorts_.data());
      for (int i = 0; i < n; ++i) layout_[i] = static_cast<float>(shorts_[i]) / 32768.0f;
      break;
    case sample_type::float_samples:
      layout_.assign(n, 123.0f);
      result = hvn_output_audio_float(handle_, room_, participant, layout_.data());
      break;
    case sample_type::double_samples:
      doubles_.assign(n, 123.0);
      result = hvn_output_audio_double(handle_, room_, participant, doubles_.data());
      for (int i = 0; i < n; ++i) layout_[i] = static_cast<float>(doubles_[i]);
      break;
  }
  planar = layout_;
  if (channels == 2 && configuration_.interleaved) {
    for (int i = 0; i < frames; ++i) {
      planar[i] = layout_[2 * i];
      planar[frames + i] = layout_[2 * i + 1];
    }
  }
  return result;
}

tone::tone(double frequency, double amplitude, int rate)
    : step_(2.0 * M_PI * frequency / rate), amplitude_(amplitude) {}

void tone::next(float* out, int frames) {
  for (int i = 0; i < frames; ++i) {
    out[i] = static_cast<float>(amplitude_ * std::sin(phase_));
    phase_ += step_;
    // Wrapping keeps phase_ small so sin stays precise over long runs; 1000 Hz at 48000 Hz steps
    // about 0.131 rad, one period per 48 samples.
    if (phase_ > 2.0 * M_PI) phase_ -= 2.0 * M_PI;
  }
}

double measured_frequency(const std::vector<float>& signal, int rate) {
  double first = -1.0;
  double last = -1.0;
  int crossings = 0;
  for (size_t i = 1; i < signal.size(); ++i) {
    if (signal[i - 1] < 0.0f && signal[i] >= 0.0f) {
      // Where the line between the two samples meets zero: -0.2 then 0.6 gives a fraction of 0.25,
      // so t = i - 0.75.
      const double t = static_cast<double>(i - 1) + signal[i - 1] / (signal[i - 1] - signal[i]);
      if (first < 0.0) first = t;
      last = t;
      ++crossings;
    }
  }
  if (crossings < 2) return 0.0;
  // There are crossings - 1 whole periods between first and last: 11 crossings spanning 480
  // samples at 48000 Hz give 10 / 480 × 48000 = 1000 Hz.
  return (crossings - 1) / (last - first) * rate;
}
