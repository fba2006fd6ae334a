#pragma once

#include <cstddef>

namespace halvorn {
struct spatial_settings;
}

// Owns the dataset spectra of one library handle: fills the common object's
// HRTF spectra (for its fft_size and num_partitions) and its four
// loudspeaker filter spectra from the built-in tables, and frees them again
// when it goes. Nothing is left allocated when construction throws.
class halvorn_dataset_spectra {
 public:
  explicit halvorn_dataset_spectra(halvorn::spatial_settings* common);
  ~halvorn_dataset_spectra();
  halvorn_dataset_spectra(const halvorn_dataset_spectra&) = delete;
  halvorn_dataset_spectra& operator=(const halvorn_dataset_spectra&) = delete;

  std::size_t hrtf_bytes() const;
  std::size_t cross_talk_bytes() const;

 private:
  halvorn::spatial_settings* common;
};
