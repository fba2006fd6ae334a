#pragma once

#include <cstdint>
#include <vector>

#include "halvorn.h"

// The three sample types a host can push and pull.
enum class sample_type { short_samples, float_samples, double_samples };

const char* to_string(sample_type type);

// Pushes and pulls blocks the way a host does: planar float blocks of the
// test (channel c at c x frames) converted to the sample type and the
// library's layout (interleaved when the configuration says so and the
// block has two channels), and back.
class audio_host {
 public:
  audio_host(hvn_handle handle, int room_id);

  hvn_error_code push(int participant, sample_type type, const std::vector<float>& planar,
                      int channels, int frames);
  // Output block as planar float; 16-bit samples are divided by 32768.
  hvn_error_code pull(int participant, sample_type type, std::vector<float>& planar);

  int output_frames() const { return configuration_.output_number_frames; }
  int output_channels() const { return configuration_.output_number_channels; }

 private:
  hvn_handle handle_;
  int room_;
  hvn_library_configuration configuration_;
  std::vector<float> layout_;
  std::vector<int16_t> shorts_;
  std::vector<double> doubles_;
};

// A sine that keeps its phase from block to block.
class tone {
 public:
  tone(double frequency, double amplitude, int rate);
  // Appends frames samples to out.
  void next(float* out, int frames);

 private:
  double step_;
  double amplitude_;
  double phase_ = 0.0;
};

// Frequency of a signal from its upward zero crossings (linearly
// interpolated), in Hz; 0 when fewer than two crossings.
double measured_frequency(const std::vector<float>& signal, int rate);
