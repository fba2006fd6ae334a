/*
 * Runs the canceller one planar stereo block of 1024 frames at a time. process passes the caller's
 * frames through the input ring, and each full block goes through centre extraction, the
 * two-partition filter convolution and the centre's return before entering the output ring. Centre
 * extraction overlap-adds two batch streams, one aligned to blocks and one shifted by 512 samples,
 * each with its own accumulators. State carries over between blocks in the saved inputs and
 * outputs, the accumulators, the centre and out buffers and the two line slots, so blocks must
 * arrive in order.
 */
#include "spatial/halvorn_cross_talk_cancellation.h"

#include <cassert>
#include <cmath>
#include <stdexcept>

#include "spatial/halvorn_spatial_settings.h"
#include "foundation/halvorn_math.h"
#include "spatial/halvorn_centre_separation.h"
#include "foundation/halvorn_half_spectrum_fft.h"

namespace {

constexpr int B = halvorn_xtc::block_frames;  // 1024
constexpr int H = B / 2;                      // analysis hop
constexpr int N = halvorn_xtc::fft_size;      // 2048
constexpr float kCentreGain = 1.15f;          // applied twice: 1.3225 overall
constexpr float kSideGain = 1.08f;

// Keeps each call within one block, which is the amount process takes out of the input queue per
// call.
int checked_frames(int frames) {
  if (frames < 1 || frames > B) {
    throw std::invalid_argument("halvorn_xtc: frames must be 1 .. 1024");
  }
  return frames;
}

}  // namespace

halvorn_xtc::halvorn_xtc(int frames_48k, const halvorn::spatial_settings* common)
    : frames(checked_frames(frames_48k)),
      bins(halvorn::half_spectrum_bins(N)),
      stride(halvorn::half_spectrum_stride(N)),
      ltol(common->ltol_spectra.data()),
      ltor(common->ltor_spectra.data()),
      rtor(common->rtor_spectra.data()),
      rtol(common->rtol_spectra.data()),
      kernels(halvorn::bin_kernels::active()),
      side_left_spectrum(stride),
      side_right_spectrum(stride),
      out_left(N),
      out_right(N),
      line_left(2 * stride),
      line_right(2 * stride),
      fft(N, true),
      batch_left_spectrum(stride),
      batch_right_spectrum(stride),
      centre_spectrum(stride),
      half_acc_left(N),
      half_acc_right(N),
      half_acc_centre(N),
      cur_acc_left(N),
      cur_acc_right(N),
      cur_acc_centre(N),
      window(B),
      centre(N),
      half_input(2 * B),
      previous_input(2 * B),
      previous_batch_out(3 * B),
      half_batch_out(3 * B),
      cur_batch_out(3 * B),
      input_queue(2, 2 * B),
      output_queue(2, 2 * B),
      block(2 * B) {
  // Periodic square-root Hann of length 1024, where the constants are 2π and 1/1024; w(256) =
  // 0.707 and w(512) = 1. It is applied at both analysis and synthesis, so the overall window is
  // Hann. Since w²(k) + w²(k + 512) = 1, batches at a hop of 512 add back to the input.
  window[0] = 0.0f;
  for (int k = 1; k < B; ++k) {
    window[k] =
        std::sqrt(0.5f * (1.0f - std::cos(static_cast<float>(k) * 6.2831855f * 0.0009765625f)));
  }
}

halvorn_xtc::~halvorn_xtc() = default;

void halvorn_xtc::process(const float* in, float* out, int half_span_angle) {
  // Never refused: fewer than 1024 frames wait in the queue before this.
  input_queue.write_BLOCK(in, frames);
  // A block is processed only once 1024 frames are queued. With frames = 256, the first three
  // calls output zeros and the fourth produces the first block.
  if (input_queue.read_BLOCK(block.data(), B) == B) {
    process_internal(block.data(), half_span_angle);
    output_queue.write_BLOCK(block.data(), B);
  }
  if (output_queue.read_BLOCK(out, frames) == 0) hvn_zero(out, 2 * frames);
}

void halvorn_xtc::forward(const float* in, Ipp32fc* out) {
  // Only the first 1024 input samples are ever written; the rest stays 0.
  hvn_copy(in, fft.input(), B);
  hvn_copy(fft.forward(), out, bins);
}

void halvorn_xtc::inverse_add(const Ipp32fc* in, float* acc) { fft.inverse_add(in, acc); }

void halvorn_xtc::process_internal(float* blk, int a) {
  // The control accepts only the rows of the tables.
  assert(a >= 0 && a < angles);
  // Extraction replaces the block with the side signals and stores their centre, so the filters
  // below see only the sides.
  extract_center_channel(blk);

  forward(blk, side_left_spectrum.data());
  forward(blk + B, side_right_spectrum.data());
  // Partition 0 of the filters goes into the current slot and partition 1 into the other slot,
  // which becomes current on the next block. This delays the second 1024 taps by one block, as the
  // convolution needs.
  for (int k = 0; k < 2; ++k) {
    const int s = (slot + k) & 1;
    kernels.matrix_multiply_add(side_left_spectrum.data(), side_right_spectrum.data(),
                                ltol[a] + k * stride, ltor[a] + k * stride, rtol[a] + k * stride,
                                rtor[a] + k * stride, line(line_left.data(), s),
                                line(line_right.data(), s), bins);
  }
  inverse_add(line(line_left.data(), slot), out_left.data());
  inverse_add(line(line_right.data(), slot), out_right.data());
  hvn_copy(out_left.data(), blk, B);
  hvn_copy(out_right.data(), blk + B, B);
  // The second 1024 samples of each inverse transform carry over as the start of the next block's
  // output.
  hvn_shift_and_clear(out_left.data(), B, N);
  hvn_shift_and_clear(out_right.data(), B, N);
  hvn_zero(line(line_left.data(), slot), stride);
  hvn_zero(line(line_right.data(), slot), stride);
  slot ^= 1;

  apply_center_channel_mono(blk);
}

void halvorn_xtc::apply_center_channel_mono(float* blk) {
  // Every centre sample stays two blocks here and is raised in both.
  hvn_multiplyC_I(centre.data(), kCentreGain, N);
  hvn_multiplyC_I(blk, kSideGain, 2 * B);
  hvn_add_I(centre.data(), blk, B);
  hvn_add_I(centre.data(), blk + B, B);
  hvn_shift_and_clear(centre.data(), B, N);
}

void halvorn_xtc::extract_center_channel(float* blk) {
  float* hi = half_input.data();
  const float* prev = previous_input.data();
  hvn_copy(prev + H, hi, H);
  hvn_copy(blk, hi + H, H);
  hvn_copy(prev + B + H, hi + B, H);
  hvn_copy(blk + B, hi + B + H, H);
  // previous_input must be saved here, before the current batch below windows blk in place.
  hvn_copy(blk, previous_input.data(), 2 * B);

  cx_process_batch_with_k(cur_acc_left.data(), cur_acc_right.data(), cur_acc_centre.data(), blk,
                          cur_batch_out.data());
  cx_process_batch_with_k(half_acc_left.data(), half_acc_right.data(), half_acc_centre.data(), hi,
                          half_batch_out.data());

  // Overlap-add of the two batch streams at a hop of 512.
  const float* pb = previous_batch_out.data();
  const float* hb = half_batch_out.data();
  const float* cb = cur_batch_out.data();
  float* c = centre.data();
  // The first 512 output samples sum the tail of the previous aligned batch and the head of the
  // shifted batch. The next 512 sum the shifted batch's tail and the current batch's head. As a
  // result, the sides come out 512 samples late.
  hvn_add(pb + H, hb, blk, H);
  hvn_add(pb + B + H, hb + B, blk + B, H);
  hvn_add(pb + 2 * B + H, hb + 2 * B, c + B, H);
  hvn_add(hb + H, cb, blk + H, H);
  hvn_add(hb + B + H, cb + B, blk + B + H, H);
  hvn_add(hb + 2 * B + H, cb + 2 * B, c + B + H, H);
  hvn_copy(cb, previous_batch_out.data(), 3 * B);
}

void halvorn_xtc::cx_process_batch_with_k(float* acc_left, float* acc_right, float* acc_centre,
                                          float* batch_in, float* batch_out) {
  hvn_multiply_I(window.data(), batch_in, B);
  hvn_multiply_I(window.data(), batch_in + B, B);
  forward(batch_in, batch_left_spectrum.data());
  forward(batch_in + B, batch_right_spectrum.data());
  separate_left_right_to_center(batch_left_spectrum.data(), batch_right_spectrum.data(),
                                centre_spectrum.data(), bins);
  // The accumulators keep the 2048-sample inverse of each batch. The first 1024 samples go out,
  // and the rest waits for the next batch of the same stream, 1024 samples later.
  inverse_add(batch_left_spectrum.data(), acc_left);
  inverse_add(batch_right_spectrum.data(), acc_right);
  inverse_add(centre_spectrum.data(), acc_centre);
  hvn_copy(acc_left, batch_out, B);
  hvn_copy(acc_right, batch_out + B, B);
  hvn_copy(acc_centre, batch_out + 2 * B, B);
  hvn_shift_and_clear(acc_left, B, N);
  hvn_shift_and_clear(acc_right, B, N);
  hvn_shift_and_clear(acc_centre, B, N);
  // Synthesis window on the left, right and centre outputs, matching the analysis window applied
  // at the top.
  for (int part = 0; part < 3; ++part) hvn_multiply_I(window.data(), batch_out + part * B, B);
}

std::size_t halvorn_xtc::memory_bytes() const {
  const std::size_t complex_bins =
      static_cast<std::size_t>(5 * stride + line_left.size() + line_right.size());
  const std::size_t floats = static_cast<std::size_t>(4 * N + 6 * N + B + N + 4 * B + 9 * B + 2 * B);
  const std::size_t queues = 2 * 2 * static_cast<std::size_t>(2 * B);
  const std::size_t transform = 2 * (3 * static_cast<std::size_t>(N) + 2 * N);
  return sizeof(*this) + complex_bins * sizeof(Ipp32fc) + (floats + queues + transform) * sizeof(float);
}
