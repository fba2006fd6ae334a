#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/halvorn_math_memory.h"
#include "spatial/halvorn_hrtf_interpolation.h"

// What the binaural renderer keeps for one listener-source pair between
// calls: the interpolation it chose, the interpolated HRTF spectra and the
// previous block. The spectra are the large part, so they exist only while
// the listener renders in 3D (allocate_spectra / release_spectra).
class hrtf_source {
 public:
  explicit hrtf_source(int frames);

  // M partitions of `stride` half-spectrum bins per ear, zeroed. Marks the
  // spectra for recomputation at the next update.
  void allocate_spectra(int num_partitions, int stride);
  void release_spectra() noexcept;
  bool has_spectra() const { return hrtf_left.data() != nullptr; }
  bool spectra_stale() const { return stale; }

  // Bytes held for this pair.
  std::size_t memory_bytes() const;

  // Set when the source moved; the renderer clears it when it recomputes.
  uint8_t position_changed = 1;
  // The listener's reverb control for which the spectra were computed.
  uint8_t reverb_state = 1;

  halvorn::hrtf_interpolation interpolation;
  hvn_buffer<Ipp32fc> hrtf_left;
  hvn_buffer<Ipp32fc> hrtf_right;
  hvn_buffer<float> prev_block;  // frames samples, zeroed

 private:
  friend class mixer_3d;
  bool stale = true;  // spectra allocated but not yet computed
};
