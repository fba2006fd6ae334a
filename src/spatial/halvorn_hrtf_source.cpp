/*
 * Manages the storage behind one pair's binaural state: the constructor sizes prev_block to one
 * block, and allocate_spectra and release_spectra replace both ears' spectra and set stale so they
 * are recomputed.
 */
#include "spatial/halvorn_hrtf_source.h"

hrtf_source::hrtf_source(int frames) : prev_block(frames) {}

void hrtf_source::allocate_spectra(int num_partitions, int stride) {
  hrtf_left = hvn_buffer<Ipp32fc>(num_partitions * stride);
  hrtf_right = hvn_buffer<Ipp32fc>(num_partitions * stride);
  stale = true;
}

void hrtf_source::release_spectra() noexcept {
  hrtf_left = hvn_buffer<Ipp32fc>();
  hrtf_right = hvn_buffer<Ipp32fc>();
  stale = true;
}

// Counts the object itself plus the heap samples of both spectra and prev_block; after
// release_spectra only prev_block remains.
std::size_t hrtf_source::memory_bytes() const {
  return sizeof(*this) +
         static_cast<std::size_t>(hrtf_left.size() + hrtf_right.size()) * sizeof(Ipp32fc) +
         static_cast<std::size_t>(prev_block.size()) * sizeof(float);
}
