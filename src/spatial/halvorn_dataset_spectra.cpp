/*
 * Holds the HRTF and cross-talk table blocks next to the settings' views into them. The HRTF block
 * is built in the initializer list and the cross-talk block in the body. The destructor clears the
 * views before the members, which are destroyed afterwards, release the blocks.
 */
#include "spatial/halvorn_dataset_spectra.h"

#include "spatial/halvorn_3d_mixer.h"
#include "spatial/halvorn_cross_talk_cancellation.h"
#include "spatial/halvorn_spatial_settings.h"

namespace halvorn {

dataset_spectra::dataset_spectra(spatial_settings* spatial)
    : settings(spatial), hrtf_block(mixer_3d::initialize_hrtf_dataset(spatial)) {
  try {
    cross_talk_block = halvorn_xtc::initialize_cross_talk_dataset(settings);
  } catch (...) {
    mixer_3d::free_hrtf_dataset(settings);
    throw;
  }
}

dataset_spectra::~dataset_spectra() {
  halvorn_xtc::free_cross_talk_dataset(settings);
  mixer_3d::free_hrtf_dataset(settings);
}

std::size_t dataset_spectra::hrtf_bytes() const { return mixer_3d::hrtf_dataset_bytes(*settings); }

std::size_t dataset_spectra::cross_talk_bytes() const {
  return halvorn_xtc::cross_talk_dataset_bytes();
}

}  // namespace halvorn
