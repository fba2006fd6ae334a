/*
 * Splits each 1024-frame stereo block into left, right and centre parts in the frequency domain,
 * runs the sides through two-partition cross filters chosen by angle, and mixes the scaled centre
 * back in. process queues frames into blocks; process_internal calls extract, which overlap-adds
 * two half-shifted batch passes, then convolves. Spectral slots, the centre line and the previous
 * batch output carry over between blocks, so blocks must come in order.
 */
#include "reference_xtc.h"

#include <algorithm>
#include <cmath>

#include "foundation/halvorn_math.h"

namespace spatial_test {

// Returns the point nearest the origin on the line through l and r when it lies between them, else
// the endpoint of smaller magnitude (r on a tie). Example: l = (2, 0), r = (0, 2) give m = -1, b =
// 2, x = -2 / -2 = 1, y = 1, so (1, 1).
Ipp32fc plain_centre_of_bin(Ipp32fc l, Ipp32fc r) {
  const float dr = l.re - r.re, di = l.im - r.im;
  if (dr == 0 && di == 0) return l;
  if (dr == 0) return {std::min(l.re, r.re), 0};
  if (di == 0) return {0, std::min(l.im, r.im)};
  const float m = di / dr;
  const float b = l.im - l.re * m;
  const float x = -b / (m - (-1 / m));
  const float y = (-1 / m) * x;
  if (x < std::min(l.re, r.re) || x > std::max(l.re, r.re)) {
    const float ml = std::sqrt(l.re * l.re + l.im * l.im);
    const float mr = std::sqrt(r.re * r.re + r.im * r.im);
    return mr > ml ? l : r;
  }
  return {x, y};
}

namespace {

void separate(Ipp32fc* L, Ipp32fc* R, Ipp32fc* C) {
  for (int k = 0; k < 2048; ++k) C[k] = plain_centre_of_bin(L[k], R[k]);
  // Bin 0 takes the plain average instead; then the centre is subtracted in place from both sides.
  C[0] = {(L[0].re + R[0].re) * 0.5f, (L[0].im + R[0].im) * 0.5f};
  hvn_subtract_I(C, L, 2048);
  hvn_subtract_I(C, R, 2048);
}

}  // namespace

reference_xtc::reference_xtc(int f, const float* ltol, const float* ltor, const float* rtol,
                             const float* rtor)
    : frames(f),
      fft(2048, false),
      side_l(2048), side_r(2048), scratch(2048), line_l(4096), line_r(4096),
      bl(2048), br(2048), bc(2048),
      out_l(2048), out_r(2048), hal(2048), har(2048), hac(2048), cal(2048), car(2048),
      cac(2048), window(1024), centre(2048), half_input(2048), previous_input(2048),
      previous_batch_out(3072), half_batch_out(3072), cur_batch_out(3072), block(2048),
      input_queue(2, 2048),
      output_queue(2, 2048) {
  const float* tables[4] = {ltol, ltor, rtol, rtor};
  for (int t = 0; t < 4; ++t) {
    // Each of the 90 angle rows of 2048 taps becomes two 1024-tap partitions, stored as 2048 bins
    // at row * 4096 + partition * 2048.
    spectra[t].resize(90 * 4096);
    halvorn_FFT f2(2048, false);
    for (int a = 0; a < 90; ++a) {
      for (int k = 0; k < 2; ++k) {
        f2.FFT(tables[t] + a * 2048 + 1024 * k, 1024, spectra[t].data() + a * 4096 + k * 2048,
               2048);
      }
    }
  }
  window[0] = 0;
  for (int k = 1; k < 1024; ++k) {
    // Square root of a periodic 1024-point Hann window; batch applies it before the transform and
    // after the inverse, giving Hann weighting overall.
    window[k] = sqrtf(0.5f * (1.0f - cosf(k * 6.2831855f * 0.0009765625f)));
  }
}

void reference_xtc::process(float* inout, int angle) {
  input_queue.write_BLOCK(inout, frames);
  // Until 1024 frames are queued nothing is processed and the caller gets silence.
  if (input_queue.read_BLOCK(block.data(), 1024) == 1024) {
    process_internal(block.data(), angle);
    output_queue.write_BLOCK(block.data(), 1024);
  }
  if (output_queue.read_BLOCK(inout, frames) == 0) hvn_zero(inout, 2 * frames);
}

void reference_xtc::process_internal(float* b, int a) {
  extract(b);
  fft.FFT(b, 1024, side_l.data(), 2048);
  fft.FFT(b + 1024, 1024, side_r.data(), 2048);
  for (int k = 0; k < 2; ++k) {
    // Partition 0 adds into the current slot and partition 1 into the other, which is output on
    // the next block.
    const int s = (slot + k * 2048) % 4096;
    const std::size_t at = static_cast<std::size_t>(a) * 4096 + k * 2048;
    hvn_fused_multiply_add(side_l.data(), spectra[0].data() + at, line_l.data() + s,
                           scratch.data(), 2048);
    hvn_fused_multiply_add(side_l.data(), spectra[1].data() + at, line_r.data() + s,
                           scratch.data(), 2048);
    hvn_fused_multiply_add(side_r.data(), spectra[2].data() + at, line_l.data() + s,
                           scratch.data(), 2048);
    hvn_fused_multiply_add(side_r.data(), spectra[3].data() + at, line_r.data() + s,
                           scratch.data(), 2048);
  }
  fft.IFFT(line_l.data() + slot, out_l.data(), 2048);
  fft.IFFT(line_r.data() + slot, out_r.data(), 2048);
  hvn_copy(out_l.data(), b, 1024);
  hvn_copy(out_r.data(), b + 1024, 1024);
  hvn_shift_and_clear(out_l.data(), 1024, 2048);
  hvn_shift_and_clear(out_r.data(), 1024, 2048);
  // The slot just output is cleared before the next block's partition 1 adds into it.
  hvn_zero(line_l.data() + slot, 2048);
  hvn_zero(line_r.data() + slot, 2048);
  slot = (slot + 2048) % 4096;
  hvn_multiplyC_I(centre.data(), 1.15f, 2048);
  hvn_multiplyC_I(b, 1.08f, 2048);
  // The centre extracted on the previous call goes into both channels; the shift moves this call's
  // centre forward for the next call.
  hvn_add_I(centre.data(), b, 1024);
  hvn_add_I(centre.data(), b + 1024, 1024);
  hvn_shift_and_clear(centre.data(), 1024, 2048);
}

void reference_xtc::extract(float* b) {
  hvn_copy(previous_input.data() + 512, half_input.data(), 512);
  hvn_copy(b, half_input.data() + 512, 512);
  hvn_copy(previous_input.data() + 1536, half_input.data() + 1024, 512);
  hvn_copy(b + 1024, half_input.data() + 1536, 512);
  // Saved before batch windows b in place, so the next half-shifted frame is built from unwindowed
  // samples.
  hvn_copy(b, previous_input.data(), 2048);
  batch(cal.data(), car.data(), cac.data(), b, cur_batch_out.data());
  batch(hal.data(), har.data(), hac.data(), half_input.data(), half_batch_out.data());
  const float* pb = previous_batch_out.data();
  const float* hb = half_batch_out.data();
  const float* cb = cur_batch_out.data();
  for (int i = 0; i < 512; ++i) {
    // Each 512-sample span sums the two windowed frames that overlap it, so these outputs lag the
    // input by 512 samples.
    b[i] = pb[512 + i] + hb[i];
    b[1024 + i] = pb[1536 + i] + hb[1024 + i];
    centre[1024 + i] = pb[2560 + i] + hb[2048 + i];
    b[512 + i] = hb[512 + i] + cb[i];
    b[1536 + i] = hb[1536 + i] + cb[1024 + i];
    centre[1536 + i] = hb[2560 + i] + cb[2048 + i];
  }
  previous_batch_out = cur_batch_out;
}

void reference_xtc::batch(float* al, float* ar, float* ac, float* in, float* out) {
  hvn_multiply_I(window.data(), in, 1024);
  hvn_multiply_I(window.data(), in + 1024, 1024);
  fft.FFT(in, 1024, bl.data(), 2048);
  fft.FFT(in + 1024, 1024, br.data(), 2048);
  separate(bl.data(), br.data(), bc.data());
  fft.IFFT(bl.data(), al, 2048);
  fft.IFFT(br.data(), ar, 2048);
  fft.IFFT(bc.data(), ac, 2048);
  hvn_copy(al, out, 1024);
  hvn_copy(ar, out + 1024, 1024);
  hvn_copy(ac, out + 2048, 1024);
  hvn_shift_and_clear(al, 1024, 2048);
  hvn_shift_and_clear(ar, 1024, 2048);
  hvn_shift_and_clear(ac, 1024, 2048);
  for (int p = 0; p < 3; ++p) hvn_multiply_I(window.data(), out + p * 1024, 1024);
}

}  // namespace spatial_test
