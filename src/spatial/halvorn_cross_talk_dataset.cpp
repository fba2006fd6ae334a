// The loudspeaker filter spectra of a library handle: per table and
// half-span angle, the half spectra of two 1024-tap partitions, each
// zero-filled to 2048 points.
#include <stdexcept>

#include "spatial/halvorn_spatial_settings.h"
#include "foundation/halvorn_math.h"
#include "spatial/halvorn_builtin_tables.h"
#include "spatial/halvorn_cross_talk_cancellation.h"
#include "foundation/halvorn_half_spectrum_fft.h"
#include "spatial/halvorn_table_memory.h"

namespace {

constexpr int kPartition = halvorn_xtc::block_frames;
static_assert(halvorn::speaker_filter_angles == halvorn_xtc::angles);
static_assert(halvorn::speaker_filter_taps == halvorn_xtc::filter_taps);

constexpr int kStride = halvorn::half_spectrum_stride(halvorn_xtc::fft_size);
// Complex values per table: 90 angles x 2 partitions x a stride of 1032 (1025 bins rounded up to a
// multiple of eight) gives 185760.
constexpr std::size_t kTableBins = std::size_t{halvorn_xtc::angles} * 2 * kStride;

// Points each angle's view into the block and transforms the two 1024-tap halves of its 2048-tap
// row, placing partition k at offset k x stride. A row's spectra therefore span 2 x stride values.
void transform_rows(const float* table, halvorn::half_spectrum_fft& fft, Ipp32fc* first,
                    Ipp32fc** spectra) {
  const int stride = kStride;
  for (int a = 0; a < halvorn_xtc::angles; ++a) {
    spectra[a] = first + static_cast<std::size_t>(a) * 2 * stride;
    for (int k = 0; k < 2; ++k) {
      fft.forward_partition(table + a * halvorn_xtc::filter_taps + k * kPartition, kPartition,
                            spectra[a] + k * stride, stride);
    }
  }
}

}  // namespace

halvorn::table_block halvorn_xtc::initialize_cross_talk_dataset(halvorn::spatial_settings* common,
                                                                const float* ltol,
                                                                const float* ltor,
                                                                const float* rtol,
                                                                const float* rtor) {
  if (common == nullptr || ltol == nullptr || ltor == nullptr || rtol == nullptr ||
      rtor == nullptr) {
    throw std::invalid_argument("cross-talk tables missing");
  }
  // Clearing first means no view points at an earlier block while this one is built.
  free_cross_talk_dataset(common);
  // The four tables in one block, ltol first.
  halvorn::table_block block(
      static_cast<Ipp32fc*>(halvorn::allocate_table_memory(cross_talk_dataset_bytes())));
  try {
    halvorn::half_spectrum_fft fft(fft_size, false);
    transform_rows(ltol, fft, block.get(), common->ltol_spectra.data());
    transform_rows(ltor, fft, block.get() + kTableBins, common->ltor_spectra.data());
    transform_rows(rtol, fft, block.get() + 2 * kTableBins, common->rtol_spectra.data());
    transform_rows(rtor, fft, block.get() + 3 * kTableBins, common->rtor_spectra.data());
  } catch (...) {
    free_cross_talk_dataset(common);
    throw;
  }
  // The views stay valid only while the caller keeps the returned block.
  return block;
}

halvorn::table_block halvorn_xtc::initialize_cross_talk_dataset(
    halvorn::spatial_settings* common) {
  return initialize_cross_talk_dataset(common, halvorn::ltol_speaker_irs, halvorn::ltor_speaker_irs,
                                halvorn::rtol_speaker_irs, halvorn::rtor_speaker_irs);
}

void halvorn_xtc::free_cross_talk_dataset(halvorn::spatial_settings* common) noexcept {
  if (common == nullptr) return;
  for (auto* table : {&common->ltol_spectra, &common->ltor_spectra, &common->rtol_spectra,
                      &common->rtor_spectra}) {
    table->fill(nullptr);
  }
}

std::size_t halvorn_xtc::cross_talk_dataset_bytes() {
  // Four tables of kTableBins complex values each: 4 x 185760 values of two floats.
  return 4 * kTableBins * sizeof(Ipp32fc);
}
