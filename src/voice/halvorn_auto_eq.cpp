/*
 * Learns a slowly smoothed dB spectrum of a talker's speech, compares it with a target spectrum
 * whose low-frequency anchors move with the talker's average pitch, and turns the per-band
 * differences into an FIR filter. process transforms each block and, on speech blocks only, calls
 * analyze, which refits the band gains, the spline through them and the FIR; other blocks are
 * filtered with the last FIR. filter overlap-adds into accumulator, so each block's samples also
 * reach the next outputs. Rings of input and output RMS, taken on speech blocks, give a factor
 * that brings the filtered level back to the input level.
 */
#include "voice/halvorn_auto_eq.h"

#include <algorithm>
#include <cmath>

#include "foundation/halvorn_math.h"

namespace {

// Pitch readings of the last 300 speech blocks; the ring starts full of 124 Hz, so the target
// anchors start unscaled.
constexpr int kPitchHistory = 300;
constexpr int kRmsRing = 100;
// Both RMS rings start at the same value, so level_factor starts at 1.
constexpr float kInitialRms = 0.004f;
// 25 bands give 25 ascending knots plus 24 mirrored ones, hence 49.
constexpr int kKnots = 49;
constexpr int kTargetBins = 42;  // bins 0 .. 41 follow the pitch anchors
constexpr int kAnchors = 12;
constexpr int kFirTaps = 1024;

// A block whose mean square is above that of a full-scale square: no voice
// reaches it, only a glitch (samples at the input clamp, a converter's
// garbage).
bool above_full_scale(const float* block, int frames) {
  double sum = 0.0;
  for (int i = 0; i < frames; ++i) sum += static_cast<double>(block[i]) * block[i];
  // A mean square above 1 means the sum exceeds the frame count.
  return sum > static_cast<double>(frames);
}

// Target levels in dB at the anchor bins below, which are scaled by pitch / 124 Hz.
constexpr float spectra_values[kAnchors] = {-36, -29, -16, -25, -22, -28,
                                            -31, -33, -34, -35, -34, -33};
constexpr int spectra_index[kAnchors] = {0, 3, 5, 8, 11, 13, 17, 21, 26, 30, 34, 38};

constexpr int kThirdOctaves[] = {80,   100,  125,  160,  200,  250,   315,   400,   500,
                                 630,  800,  1000, 1250, 1600, 2000,  2500,  3150,  4000,
                                 5000, 6300, 8000, 10000, 12500, 16000, 20000};

}  // namespace

halvorn_auto_eq_band::halvorn_auto_eq_band(int rate, int center, int high, int low)
    : center_hz(center), high_hz(high), low_hz(low) {
  // Integer bin width in Hz: at 48000 it is 23, so a 1000 Hz band (800 to 1250) spans bins 34 to
  // 54 with centre 43.
  const int bw = rate / 2048;
  low_bin = low_hz / bw;
  high_bin = std::min(high_hz / bw, 1023);
  center_bin = center_hz / bw;
}

halvorn_auto_EQ::halvorn_auto_EQ(int rate, int channels, int frames_per_block)
    : sample_rate(rate),
      num_channels(channels),
      frames(frames_per_block),
      alpha(1.0f - 1.0f / (static_cast<float>(rate) * 3.0f / static_cast<float>(frames_per_block))),
      pitch_history(kPitchHistory),
      input_rms(kRmsRing),
      output_rms(kRmsRing),
      input_fft(kSize, true),
      fir_fft(kSize, true),
      inverse_fft(kSize, false),
      spectrum(kSize),
      accumulator(kSize),
      target(kBins),
      fir_spectrum(kSize),
      ltas(kBins),
      current(kBins),
      difference(kBins),
      band_gains(kBands),
      impulse_response(kSize),
      work_spectrum(kSize),
      imaginary_zeros(kSize),
      fir(kBins),
      curve(kSize) {
  input_fft.flush();
  fir_fft.flush();
  hvn_set(fir_spectrum.data(), Ipp32fc{1.0f, 0.0f}, kSize);
  knot_x.reserve(50);
  knot_y.reserve(50);
  slope_b.resize(kKnots);
  coef_c.resize(kKnots);
  coef_d.resize(kKnots);

  bands.reserve(kBands);
  bands.emplace_back(sample_rate, 80, 100, 60);
  // Each third-octave band takes its neighbours as edges, so the bands overlap; with the two end
  // bands there are 25.
  for (int i = 0; i + 2 < static_cast<int>(std::size(kThirdOctaves)); ++i)
    bands.emplace_back(sample_rate, kThirdOctaves[i + 1], kThirdOctaves[i + 2], kThirdOctaves[i]);
  bands.emplace_back(sample_rate, 20000, 24000, 16000);

  hvn_copy(target_values, target.data(), kBins);
  hvn_set(pitch_history.data(), 124.0f, kPitchHistory);
  // The long-term spectrum starts at the target, and analyze runs once so a filter exists before
  // the first speech block.
  update_target_curve();
  hvn_copy(target.data(), ltas.data(), kBins);
  analyze();
  hvn_set(input_rms.data(), kInitialRms, kRmsRing);
  hvn_set(output_rms.data(), kInitialRms, kRmsRing);
}

halvorn_auto_EQ::~halvorn_auto_EQ() = default;

void halvorn_auto_EQ::update_pitch_estimate(int hz) {
  pitch_history[pitch_index] = static_cast<float>(hz);
  pitch_index = (pitch_index + 1) % kPitchHistory;
  // The mean is truncated to whole hertz.
  pitch_estimate = static_cast<int>(hvn_mean(pitch_history.data(), kPitchHistory));
}

void halvorn_auto_EQ::compute_rms(float* block, bool input) {
  double sum = 0.0;
  for (int i = 0; i < frames; ++i) sum += static_cast<double>(block[i]) * block[i];
  // Channel 0 only; stereo output is a copy of it.
  const float rms = std::sqrt(static_cast<float>(sum / frames));
  if (input) {
    input_rms[input_rms_index] = rms;
    input_rms_index = (input_rms_index + 1) % kRmsRing;
  } else {
    output_rms[output_rms_index] = rms;
    output_rms_index = (output_rms_index + 1) % kRmsRing;
  }
}

float halvorn_auto_EQ::level_factor() const {
  // The ratio of mean input to mean output RMS undoes the overall level change the band cuts make.
  const float factor =
      hvn_mean(input_rms.data(), kRmsRing) / hvn_mean(output_rms.data(), kRmsRing);
  // Only 100 silent speech frames in a row could make it 0/0.
  return std::isfinite(factor) ? factor : 1.0f;
}

void halvorn_auto_EQ::update_target_curve() {
  // Example: a 248 Hz average doubles every anchor bin, so indices from 26 up land past bin 42 and
  // are clamped there without writing a value.
  const float a = static_cast<float>(pitch_estimate) / 124.0f;
  int anchor[kAnchors + 1];
  for (int k = 0; k < kAnchors; ++k) {
    int bin = static_cast<int>(static_cast<float>(spectra_index[k]) * a);
    if (bin > kTargetBins) {
      bin = kTargetBins;
    } else {
      target[bin] = spectra_values[k];
    }
    anchor[k] = bin;
  }
  // The last segment ends at bin 42, whose value is whatever the target already held there.
  anchor[kAnchors] = kTargetBins;
  for (int k = 0; k < kAnchors; ++k) {
    const int lo = anchor[k];
    const int hi = anchor[k + 1];
    // Anchors clamped together or truncated to the same bin leave an empty segment.
    if (lo >= hi) continue;
    for (int j = lo + 1; j < hi; ++j) {
      const float o = static_cast<float>(j - lo) / static_cast<float>(hi - lo);
      target[j] = (1.0f - o) * target[lo] + o * target[hi];
    }
  }
}

// Cubic Hermite spline: three-point slopes at interior knots, end slopes from the end secant and
// the neighbour's slope. Needs at least three knots with strictly increasing x.
void halvorn_auto_EQ::build_spline() {
  const std::vector<double>& x = knot_x;
  const std::vector<double>& y = knot_y;
  const int n = static_cast<int>(x.size());
  for (int i = 1; i < n - 1; ++i) {
    const double h0 = x[i] - x[i - 1];
    const double h1 = x[i + 1] - x[i];
    slope_b[i] = -h1 / ((h0 + h1) * h0) * y[i - 1] + (h1 - h0) / (h0 * h1) * y[i] +
                 h0 / ((h0 + h1) * h1) * y[i + 1];
  }
  const double hl = x[1] - x[0];
  slope_b[0] = 0.5 * (3.0 * (y[1] - y[0]) / hl - slope_b[1]);
  const double hr = x[n - 1] - x[n - 2];
  slope_b[n - 1] = 0.5 * (3.0 * (y[n - 1] - y[n - 2]) / hr - slope_b[n - 2]);
  coef_c[n - 1] = 0.0;
  coef_d[n - 1] = 0.0;
  for (int i = 0; i < n - 1; ++i) {
    const double h = x[i + 1] - x[i];
    coef_c[i] = (3.0 * (y[i + 1] - y[i]) / h - (2.0 * slope_b[i] + slope_b[i + 1])) / h;
    // With c as above, d equals (b_i + b_{i+1} - 2 secant) / h^2, so each piece matches both end
    // values and slopes.
    coef_d[i] = ((slope_b[i + 1] - slope_b[i]) / (3.0 * h) - (2.0 / 3.0) * coef_c[i]) / h;
  }
}

double halvorn_auto_EQ::spline_at(double x) const {
  const int n = static_cast<int>(knot_x.size());
  // Left of the first knot (bin 0, for instance) the first piece is extended as a quadratic.
  if (x < knot_x[0]) {
    const double t = x - knot_x[0];
    return knot_y[0] + slope_b[0] * t + coef_c[0] * t * t;
  }
  int lo = 0;
  int hi = n - 1;
  while (lo < hi) {  // the last knot with knot_x <= x
    const int mid = (lo + hi + 1) / 2;
    if (knot_x[mid] <= x)
      lo = mid;
    else
      hi = mid - 1;
  }
  const double t = x - knot_x[lo];
  // Right of the last knot the curve continues as a straight line.
  if (lo == n - 1 && x > knot_x[n - 1]) return knot_y[n - 1] + slope_b[n - 1] * t;
  return knot_y[lo] + slope_b[lo] * t + coef_c[lo] * t * t + coef_d[lo] * t * t * t;
}

void halvorn_auto_EQ::analyze() {
  // Zero bins are replaced before the dB conversion, which would otherwise give minus infinity.
  hvn_remove_zeroes(spectrum.data(), kBins);
  hvn_power_spectrum_dB(spectrum.data(), current.data(), kBins);
  for (int k = 0; k < kBins; ++k) ltas[k] = alpha * ltas[k] + (1.0f - alpha) * current[k];
  update_target_curve();
  hvn_subtract(ltas.data(), target.data(), difference.data(), kBins);
  const float mx = hvn_max(difference.data(), kBins);
  for (int j = 0; j < kBands; ++j) {
    const halvorn_auto_eq_band& band = bands[j];
    if (band.center_hz > 14000) {
      // Cut only: -mx of a talker louder than the target everywhere would
      // be a boost, applied twice in dB by the curve.
      band_gains[j] = -std::max(mx, 0.0f);
    } else {
      const float mean =
          hvn_mean(difference.data() + band.low_bin, band.high_bin - band.low_bin);
      // A band's mean never exceeds the maximum, so every band up to 14 kHz gets a cut of at most
      // 0 dB: mean -5 with mx 10 gives -10.5 dB.
      band_gains[j] = (mean - mx) * 0.7f;
    }
  }
  knot_x.clear();
  knot_y.clear();
  for (int j = 0; j < kBands; ++j) {
    knot_x.push_back(bands[j].center_bin);
    knot_y.push_back(band_gains[j]);
  }
  // Mirrored knots at kSize minus each centre bin make the spline symmetric about the middle of
  // the transform.
  for (int j = kBands - 1; j >= 1; --j) {
    knot_x.push_back(kSize - bands[j].center_bin);
    knot_y.push_back(band_gains[j]);
  }
  build_spline();
  float* c = curve.data();
  for (int k = 0; k < kBins; ++k) c[k] = static_cast<float>(spline_at(k));
  hvn_power_dB_to_linear_I(c, kBins);
  // A real, mirror-symmetric spectrum gives a real, zero-phase impulse response.
  for (int k = 1; k < kBins; ++k) c[kSize - k] = c[k];
  c[kBins] = c[kBins - 1];
  hvn_real_to_complex(c, imaginary_zeros.data(), work_spectrum.data(), kSize);
  inverse_fft.IFFT_no_save(work_spectrum.data(), impulse_response.data(), kSize);
  // Rotates the impulse so its peak at sample 0 lands at tap 512 of the 1024-tap FIR.
  hvn_copy(impulse_response.data() + 1536, fir.data(), 512);
  hvn_copy(impulse_response.data(), fir.data() + 512, 512);
  fir_fft.RFFT(fir.data(), kBins, fir_spectrum.data(), kSize);
}

void halvorn_auto_EQ::filter(float* out) {
  hvn_multiply_I(fir_spectrum.data(), spectrum.data(), kSize);
  inverse_fft.IFFT(spectrum.data(), accumulator.data(), kSize);
  hvn_copy(accumulator.data(), out, frames);
  // The samples after the first block are kept and moved forward; the filter tail reaches later
  // blocks.
  hvn_shift_and_clear(accumulator.data(), frames, kSize);
}

void halvorn_auto_EQ::process(float* in, float* out, float vad, int pitch_hz) {
  // A NaN or infinity would enter the spectrum average for good.
  for (int i = 0; i < frames; ++i)
    if (!std::isfinite(in[i])) in[i] = 0.0f;
  // One glitch block in a level ring outweighs a hundred speech frames, and
  // the filter moves its samples into the next blocks' output, which the
  // voice activity may mark as speech when the glitch block itself was not
  // (or the other way round): the talker would come out tens of dB too loud
  // or muted until 100 speech frames had passed. The equaliser learns nothing
  // from a glitch, and the rings take no entry until its samples have left
  // the filter.
  const bool glitch = above_full_scale(in, frames);
  // A glitch's samples spread over frames + 1023 output samples: with 480 frames, (479 + 1023) /
  // 480 = 3 later blocks take no ring entry.
  if (glitch) glitch_blocks_in_filter = (frames - 1 + kFirTaps - 1) / frames;
  input_fft.RFFT(in, frames, spectrum.data(), kSize);
  // Glitch and non-speech blocks update nothing and are filtered with the previous FIR.
  if (vad > 0.85f && !glitch) {
    const bool ring_entry = glitch_blocks_in_filter == 0;
    update_pitch_estimate(pitch_hz);
    if (ring_entry) compute_rms(in, true);
    analyze();
    filter(out);
    if (ring_entry) compute_rms(out, false);
  } else {
    filter(out);
  }
  // The glitch block itself is not counted down, so the count covers only the blocks after it.
  if (!glitch && glitch_blocks_in_filter > 0) --glitch_blocks_in_filter;
  hvn_multiplyC_I(out, level_factor(), frames);
  if (num_channels > 1) hvn_copy(out, out + frames, frames);
}
