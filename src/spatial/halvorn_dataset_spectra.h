#pragma once

#include <cstddef>

#include "spatial/halvorn_table_memory.h"

namespace halvorn {

struct spatial_settings;

// Owns the dataset spectra of one library handle: holds the table blocks,
// fills the settings' HRTF views (for its fft_size and num_partitions) and
// its four loudspeaker filter views from the built-in tables, and clears
// the views again when it goes. Nothing is left allocated when
// construction throws.
class dataset_spectra {
 public:
  explicit dataset_spectra(spatial_settings* settings);
  ~dataset_spectra();
  dataset_spectra(const dataset_spectra&) = delete;
  dataset_spectra& operator=(const dataset_spectra&) = delete;

  std::size_t hrtf_bytes() const;
  std::size_t cross_talk_bytes() const;

 private:
  spatial_settings* settings;
  table_block hrtf_block;
  table_block cross_talk_block;
};

}  // namespace halvorn
