/*
 * Ties the handle's HRTF and cross-talk spectra to this object's lifetime. The constructor fills
 * the HRTF views, then the cross-talk views, and undoes the HRTF step if the second one throws.
 * The destructor clears both in reverse order.
 */
#include "spatial/halvorn_dataset_responses.h"

#include "spatial/halvorn_spatial_settings.h"
#include "spatial/halvorn_3d_mixer.h"
#include "spatial/halvorn_cross_talk_cancellation.h"

halvorn_dataset_spectra::halvorn_dataset_spectra(halvorn::spatial_settings* common_object)
    : common(common_object) {
  mixer_3d::initialize_hrtf_dataset(common);
  try {
    halvorn_xtc::initialize_cross_talk_dataset(common);
  } catch (...) {
    mixer_3d::free_hrtf_dataset(common);
    throw;
  }
}

halvorn_dataset_spectra::~halvorn_dataset_spectra() {
  halvorn_xtc::free_cross_talk_dataset(common);
  mixer_3d::free_hrtf_dataset(common);
}

std::size_t halvorn_dataset_spectra::hrtf_bytes() const {
  return mixer_3d::hrtf_dataset_bytes(*common);
}

std::size_t halvorn_dataset_spectra::cross_talk_bytes() const {
  return halvorn_xtc::cross_talk_dataset_bytes();
}
