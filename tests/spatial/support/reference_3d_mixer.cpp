/*
 * A plain binaural renderer for tests to compare against. update blends up to eight dataset
 * directions into a source's per-ear spectra, and dataset transforms and caches each direction's
 * responses on first use. process filters each source's block through those spectra, and also a
 * copy shifted by half a block, with partitioned convolution into four frequency-domain delay
 * lines. It then inverse-transforms the current slot, windows it and overlap-adds the result into
 * planar stereo.
 */
#include "reference_3d_mixer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "foundation/halvorn_math.h"
#include "foundation/halvorn_utilities.h"

namespace spatial_test {

reference_source::reference_source(int frames, int fft_size, int num_partitions)
    : hrtf_left(static_cast<std::size_t>(fft_size) * num_partitions),
      hrtf_right(static_cast<std::size_t>(fft_size) * num_partitions),
      prev_block(frames, 0.0f),
      half_block(frames, 0.0f),
      block(frames, 0.0f),
      block_spectrum(fft_size),
      half_block_spectrum(fft_size) {}

reference_3d_mixer::reference_3d_mixer(const float* left_irs, const float* right_irs, int t,
                                       int fft_size, int num_partitions, int frames)
    : irs{left_irs, right_irs},
      taps(t),
      N(fft_size),
      M(num_partitions),
      P(fft_size / 2),
      F(frames),
      e(frames / 2),
      complex_fft(fft_size, false),
      real_fft(fft_size, true),
      scratch(fft_size),
      window(frames),
      overlap(2 * frames, 0.0f),
      weighted(static_cast<std::size_t>(fft_size) * num_partitions) {
  // Each delay line holds M slots of N bins. The window starts as ones and is Hann-weighted in
  // place.
  for (auto& l : lines) l.assign(static_cast<std::size_t>(M) * N, Ipp32fc{0, 0});
  for (auto& o : outs) o.assign(N, 0.0f);
  hvn_set(window.data(), 1.0f, F);
  hvn_hann_window_I(window.data(), F);
}

// Spectra are cached per ear and direction. Map nodes never move, so returned pointers stay valid
// as directions are added. Partition p transforms P = N/2 taps of direction d's response, starting
// at p*P.
const Ipp32fc* reference_3d_mixer::dataset(int ear, int d) {
  auto it = spectra[ear].find(d);
  if (it != spectra[ear].end()) return it->second.data();
  std::vector<Ipp32fc> s(static_cast<std::size_t>(M) * N);
  halvorn_FFT fft(N, false);
  for (int p = 0; p < M; ++p) {
    fft.FFT(irs[ear] + static_cast<long>(d) * taps + p * P, P, s.data() + p * N, N);
  }
  return spectra[ear].emplace(d, std::move(s)).first->second.data();
}

void reference_3d_mixer::update(reference_source& s, int rv) {
  if (s.position_changed) {
    s.position_changed = false;
  } else if (s.reverb_state == rv) {
    return;
  }
  s.reverb_state = rv != 0;
  int base = 168, upper = 336;
  float h = 0.0f, l = 1.0f;
  // With reverb, near_distance picks two groups and a blend: 150 gives base 168, upper 336 and h =
  // l = 0.5. Without reverb, all weight rests on base 168.
  if (rv != 0) {
    base = static_cast<int>(std::floor(s.near_distance / 100.0)) * 168;
    upper = base + 168;
    h = static_cast<float>(s.near_distance % 100) / 100.0f;
    l = 1.0f - h;
  }
  int a = s.azimuth;
  if (a < 0) {
    a += 360;
  } else if (a > 360) {
    a -= 360;
  }
  // Example: azimuth 60 and elevation 0 give a0 = 4, a1 = 5, wa = 1, v = 90, e0 = 72, e1 = 96 and
  // we = 1.
  const int a0 = a / 15;
  const int R = a - 15 * a0;
  const int a1 = a0 == 23 ? 0 : a0 + 1;
  const float wa = 1.0f - R * 0.06666667f;
  const int v = s.elevation + 90;
  const int r = std::abs(v) % 30;
  const int e0 = ((v - r) / 30) * 24;
  const int e1 = e0 + 24;
  const float we = 1.0f - r * 0.033333335f;
  const int idx[8] = {base + e0 + a0, upper + e0 + a0, base + e1 + a0, upper + e1 + a0,
                      base + e0 + a1, upper + e0 + a1, base + e1 + a1, upper + e1 + a1};
  const float w[8] = {wa * we * l,         wa * we * h,         wa * (1 - we) * l,
                      wa * (1 - we) * h,   (1 - wa) * we * l,   (1 - wa) * we * h,
                      (1 - wa) * (1 - we) * l, (1 - wa) * (1 - we) * h};
  const int n = M * N;
  hvn_zero(s.hrtf_left.data(), n);
  hvn_zero(s.hrtf_right.data(), n);
  for (int k = 0; k < 8; ++k) {
    s.direction_index[k] = idx[k];
    s.weight[k] = w[k];
    // An index past 671 or a weight under 0.01 adds nothing, yet both are still recorded.
    if (idx[k] > 671 || w[k] < 0.01f) continue;
    hvn_multiplyC(dataset(0, idx[k]), weighted.data(), Ipp32fc{w[k], 0.0f}, n);
    hvn_add_I(weighted.data(), s.hrtf_left.data(), n);
    hvn_multiplyC(dataset(1, idx[k]), weighted.data(), Ipp32fc{w[k], 0.0f}, n);
    hvn_add_I(weighted.data(), s.hrtf_right.data(), n);
  }
}

void reference_3d_mixer::process(float* out, const std::vector<reference_source*>& sources,
                                 int reverb, int att, int maxd) {
  for (reference_source* src : sources) {
    reference_source& s = *src;
    update(s, reverb);
    if (!s.has_data) continue;
    // The cut is dist*att/100 dB, with dist capped at maxd. For example, near 150, far 0 and att 6
    // give a 9 dB cut, a gain of about 0.355.
    if (att != 0 && s.near_distance != 0) {
      const int dist = std::min(s.near_distance + s.far_distance, maxd);
      const float g = dB2lin(-(static_cast<float>(dist) * static_cast<float>(att) / 100.0));
      hvn_multiplyC_I(s.block.data(), g, F);
    }
    if (s.num_channels == 2) hvn_multiplyC_I(s.block.data(), 1.4142135f, F);
    // half_block is the previous block's second half followed by the current block's first half.
    // block_spectrum is taken from the previous block before it is overwritten, so output runs one
    // period behind.
    hvn_copy(s.prev_block.data() + e, s.half_block.data(), F - e);
    hvn_copy(s.block.data(), s.half_block.data() + (F - e), e);
    real_fft.RFFT(s.prev_block.data(), F, s.block_spectrum.data(), N);
    real_fft.RFFT(s.half_block.data(), F, s.half_block_spectrum.data(), N);
    hvn_copy(s.block.data(), s.prev_block.data(), F);
    for (int p = 0; p < M; ++p) {
      // Partition p's product lands p slots ahead of the current slot, so it is heard p periods
      // later.
      const int at = (slot + p * N) % (M * N);
      const Ipp32fc* hl = s.hrtf_left.data() + p * N;
      const Ipp32fc* hr = s.hrtf_right.data() + p * N;
      hvn_fused_multiply_add(s.block_spectrum.data(), hl, lines[0].data() + at, scratch.data(), N);
      hvn_fused_multiply_add(s.block_spectrum.data(), hr, lines[2].data() + at, scratch.data(), N);
      hvn_fused_multiply_add(s.half_block_spectrum.data(), hl, lines[1].data() + at,
                             scratch.data(), N);
      hvn_fused_multiply_add(s.half_block_spectrum.data(), hr, lines[3].data() + at,
                             scratch.data(), N);
    }
  }
  // Only the current slot is complete. It is cleared after reading so it can collect products
  // again.
  for (int i = 0; i < 4; ++i) complex_fft.IFFT(lines[i].data() + slot, outs[i].data(), N);
  for (int i = 0; i < 4; ++i) hvn_multiply_I(window.data(), outs[i].data(), F);
  const float* lb = outs[0].data();
  const float* lh = outs[1].data();
  const float* rb = outs[2].data();
  const float* rh = outs[3].data();
  // The first e samples add the previous call's saved tail. The rest add the half block shifted by
  // e, whose tail is saved for the next call.
  for (int i = 0; i < e; ++i) out[i] = lb[i] + overlap[i];
  for (int i = e; i < F; ++i) out[i] = lb[i] + lh[i - e];
  for (int i = 0; i < e; ++i) out[F + i] = rb[i] + overlap[F + i];
  for (int i = e; i < F; ++i) out[F + i] = rb[i] + rh[i - e];
  for (int i = 0; i < e; ++i) {
    overlap[i] = lh[e + i];
    overlap[F + i] = rh[e + i];
  }
  for (auto& l : lines) hvn_zero(l.data() + slot, N);
  slot = (slot + N) % (M * N);
  for (auto& o : outs) hvn_shift_and_clear(o.data(), F, N);
}

}  // namespace spatial_test
