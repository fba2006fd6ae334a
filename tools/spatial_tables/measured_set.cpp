/*
 * Loads a two-receiver SOFA set with libmysofa and groups its whole-degree measurements into
 * elevation rows sorted by clockwise azimuth. It then precomputes each ear's onset and a tabulated
 * Kaiser-windowed sinc. pair() finds the measurements around an azimuth and blends their onsets
 * linearly. Each source goes through add_resampled so that it lands on the blended onset before
 * weighting, and the nearer ear is placed at the requested position. The constructor sets ratio_
 * and kernel_ before any onset or resampling uses them.
 */
#include "measured_set.h"

#include <mysofa.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>

namespace halvorn::tables {
namespace {

// Band-limited interpolation kernel: Kaiser-windowed sinc, tabulated.
constexpr int kernel_half_width = 24;  // input samples on each side
// The kernel is stored at 512 points per input sample and linearly interpolated between those
// points in add_resampled.
constexpr int kernel_oversampling = 512;
// The sinc is scaled by the same factor, so its samples at whole input steps still sum to about
// one.
constexpr double kernel_cutoff = 0.9;  // of the input's Nyquist frequency
constexpr double kaiser_beta = 9.0;
// Onset: first crossing of this fraction of the response's largest magnitude.
constexpr double onset_threshold = 0.1;

// Power series of ((x/2)^k / k!)^2, each term built from the last, stopping once a term is below
// 1e-17 of the sum or after 59 terms.
double bessel_i0(double x) {
  double sum = 1.0, term = 1.0;
  for (int k = 1; k < 60; ++k) {
    term *= (x / (2.0 * k)) * (x / (2.0 * k));
    sum += term;
    if (term < 1e-17 * sum) break;
  }
  return sum;
}

// Returns an empty string when the attribute is absent.
std::string attribute(MYSOFA_HRTF* hrtf, const char* name) {
  for (MYSOFA_ATTRIBUTE* a = hrtf->attributes; a; a = a->next)
    if (a->name && a->value && std::string(a->name) == name) return a->value;
  return {};
}

struct sofa_deleter {
  void operator()(MYSOFA_HRTF* h) const { mysofa_free(h); }
};

}  // namespace

measured_set::measured_set(const std::string& sofa_path) {
  int err = 0;
  // The deleter frees the libmysofa data on every exit, including the throws below.
  std::unique_ptr<MYSOFA_HRTF, sofa_deleter> hrtf(mysofa_load(sofa_path.c_str(), &err));
  if (!hrtf || err != MYSOFA_OK) throw std::runtime_error("cannot read " + sofa_path + " (libmysofa error " + std::to_string(err) + ")");
  if (hrtf->R != 2 || hrtf->N == 0 || hrtf->DataSamplingRate.elements < 1)
    throw std::runtime_error(sofa_path + " is not a two-ear impulse-response set");

  attributes_.database = attribute(hrtf.get(), "DatabaseName");
  attributes_.listener = attribute(hrtf.get(), "ListenerShortName");
  attributes_.sampling_rate = hrtf->DataSamplingRate.values[0];
  attributes_.measurements = static_cast<int>(hrtf->M);
  attributes_.taps = static_cast<int>(hrtf->N);
  // The rate must lie in (8 kHz, 48 kHz], so ratio_ lies in (1/6, 1] and a set is only ever kept
  // or upsampled.
  if (!(attributes_.sampling_rate > 8000.0 && attributes_.sampling_rate <= output_rate))
    throw std::runtime_error("unsupported sampling rate in " + sofa_path);
  ratio_ = attributes_.sampling_rate / output_rate;

  // Which receiver is the left ear: the one on the +y side (Cartesian
  // receiver positions, as the convention stores them).
  if (hrtf->ReceiverPosition.elements < 6) throw std::runtime_error("no receiver positions in " + sofa_path);
  float receiver_pos[2][3];
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 3; ++c) receiver_pos[r][c] = hrtf->ReceiverPosition.values[r * 3 + c];
  // If both receivers share the same y, receiver 1 is taken as left.
  const int left_receiver = receiver_pos[0][1] > receiver_pos[1][1] ? 0 : 1;
  mysofa_tospherical(hrtf.get());  // converts the receivers too, hence after

  const unsigned n = hrtf->N;
  for (unsigned m = 0; m < hrtf->M; ++m) {
    const float* pos = hrtf->SourcePosition.values + 3 * m;
    // After the conversion each source position is azimuth, elevation and radius in degrees;
    // positions off a whole degree are skipped.
    const int elevation = static_cast<int>(std::lround(pos[1]));
    if (std::fabs(pos[1] - elevation) > 0.01f) continue;  // only whole-degree rows
    auto it = std::find_if(rows_.begin(), rows_.end(), [&](const row& r) { return r.elevation == elevation; });
    if (it == rows_.end()) {
      rows_.push_back(row{elevation, {}});
      it = rows_.end() - 1;
    }
    measurement meas;
    // The set's azimuths run counter-clockwise; ours run clockwise.
    double az = std::fmod(360.0 - static_cast<double>(pos[0]), 360.0);
    if (az < 0.0) az += 360.0;
    if (az >= 360.0 - 1e-9) az = 0.0;
    meas.azimuth = az;
    for (int ear = 0; ear < 2; ++ear) {
      const int receiver = ear == 0 ? left_receiver : 1 - left_receiver;
      // DataIR is laid out by measurement, then receiver, then the N taps.
      const float* ir = hrtf->DataIR.values + (static_cast<std::size_t>(m) * 2 + receiver) * n;
      meas.ear[ear].taps.assign(ir, ir + n);
    }
    it->measurements.push_back(std::move(meas));
  }
  for (auto& r : rows_)
    std::sort(r.measurements.begin(), r.measurements.end(),
              [](const measurement& a, const measurement& b) { return a.azimuth < b.azimuth; });
  std::sort(rows_.begin(), rows_.end(), [](const row& a, const row& b) { return a.elevation < b.elevation; });

  // 2·24·512 + 1 = 24577 entries cover offsets −24 to +24 input samples. The extra zero entry lets
  // the interpolation read kernel_[i + 1] at exactly +24.
  const int entries = 2 * kernel_half_width * kernel_oversampling + 1;
  kernel_.resize(entries + 1);
  for (int i = 0; i < entries; ++i) {
    const double t = static_cast<double>(i - kernel_half_width * kernel_oversampling) / kernel_oversampling;
    const double arg = M_PI * kernel_cutoff * t;
    const double sinc = t == 0.0 ? 1.0 : std::sin(arg) / arg;
    const double u = t / kernel_half_width;
    const double window = bessel_i0(kaiser_beta * std::sqrt(std::max(0.0, 1.0 - u * u))) / bessel_i0(kaiser_beta);
    kernel_[i] = kernel_cutoff * sinc * window;
  }
  kernel_[entries] = 0.0;

  for (auto& r : rows_)
    for (auto& meas : r.measurements)
      for (auto& e : meas.ear) e.onset = onset_of(e.taps);
}

double measured_set::onset_of(const std::vector<float>& taps) const {
  double peak = 0.0;
  for (float v : taps) peak = std::max(peak, static_cast<double>(std::fabs(v)));
  const double threshold = onset_threshold * peak;
  double onset = 0.0;
  for (std::size_t i = 0; i < taps.size(); ++i) {
    const double a = std::fabs(taps[i]);
    if (a >= threshold) {
      const double before = i > 0 ? std::fabs(taps[i - 1]) : 0.0;
      // The fractional crossing is interpolated between the previous sample and this one. With
      // before 0.05, a = 0.2, threshold 0.1 at i = 10, the onset is 9 + 0.05/0.15 ≈ 9.33.
      onset = static_cast<double>(i) - 1.0 + (threshold - before) / (a - before);
      break;
    }
  }
  // With a 44.1 kHz set (ratio_ 0.91875), an onset of 9.33 input samples becomes about 10.16
  // output samples.
  return onset / ratio_;  // in output samples
}

bool measured_set::has_row(int elevation_deg) const {
  return std::any_of(rows_.begin(), rows_.end(), [&](const row& r) { return r.elevation == elevation_deg; });
}

const measured_set::row& measured_set::find_row(int elevation_deg) const {
  for (const auto& r : rows_)
    if (r.elevation == elevation_deg) return r;
  // has_row lets callers check for a row before this throws.
  throw std::runtime_error("the measured set has no elevation row " + std::to_string(elevation_deg));
}

// out[n] += weight * x((n - shift) * ratio), band-limited.
void measured_set::add_resampled(const std::vector<float>& taps, double shift, double weight,
                                 std::vector<double>& out) const {
  const int nx = static_cast<int>(taps.size());
  for (int n = 0; n < static_cast<int>(out.size()); ++n) {
    // t is the input-sample position of output sample n; only taps within ±24 of t contribute.
    const double t = (n - shift) * ratio_;
    const int k_lo = std::max(0, static_cast<int>(std::ceil(t - kernel_half_width)));
    const int k_hi = std::min(nx - 1, static_cast<int>(std::floor(t + kernel_half_width)));
    if (k_lo > k_hi) continue;
    double acc = 0.0;
    for (int k = k_lo; k <= k_hi; ++k) {
      // The offset t − k is shifted to the table's centre; its fractional part interpolates
      // between neighbouring entries.
      const double pos = (t - k + kernel_half_width) * kernel_oversampling;
      const int i = static_cast<int>(pos);
      const double f = pos - i;
      acc += taps[k] * (kernel_[i] + f * (kernel_[i + 1] - kernel_[i]));
    }
    out[n] += weight * acc;
  }
}

hrir_pair measured_set::pair(double azimuth_deg, int elevation_deg, double onset_position) const {
  const row& r = find_row(elevation_deg);
  const auto& ms = r.measurements;
  double az = std::fmod(azimuth_deg, 360.0);
  if (az < 0.0) az += 360.0;

  // The two measurements around az (a single one when it was measured).
  std::size_t hi = 0;
  while (hi < ms.size() && ms[hi].azimuth < az - 1e-9) ++hi;
  const measurement* a;
  const measurement* b;
  double wb;
  if (hi < ms.size() && std::fabs(ms[hi].azimuth - az) < 1e-9) {
    a = b = &ms[hi];
    wb = 0.0;
  } else {
    // Past the last or before the first measurement, the row wraps around. With measurements at 0
    // and 350 and az 355: lo is 350 and up is 0, the span becomes 10 after the +360 correction,
    // and wb is 0.5. A row with one measurement gets a span of 360.
    const std::size_t lo = hi == 0 ? ms.size() - 1 : hi - 1;
    const std::size_t up = hi == ms.size() ? 0 : hi;
    a = &ms[lo];
    b = &ms[up];
    double span = b->azimuth - a->azimuth;
    double offset = az - a->azimuth;
    if (span <= 0.0) span += 360.0;
    if (offset < 0.0) offset += 360.0;
    wb = offset / span;
  }
  const double wa = 1.0 - wb;

  double onset[2];
  // Each ear's onset is blended, and each source is shifted to that blended onset before summing,
  // so the peaks add instead of smearing.
  for (int e = 0; e < 2; ++e) onset[e] = wa * a->ear[e].onset + wb * b->ear[e].onset;
  // With onsets 10 and 14 and onset_position 34.75, shift is 24.75: the left ear lands at 34.75
  // and the right at 38.75, keeping the 4-sample interaural delay.
  const double shift = onset_position - std::min(onset[0], onset[1]);

  hrir_pair p;
  for (int e = 0; e < 2; ++e) {
    auto& out = e == 0 ? p.left : p.right;
    // Zero-weight sources are skipped, so an exactly measured azimuth needs one resample per ear.
    if (wa > 0.0) add_resampled(a->ear[e].taps, onset[e] - a->ear[e].onset + shift, wa, out);
    if (wb > 0.0) add_resampled(b->ear[e].taps, onset[e] - b->ear[e].onset + shift, wb, out);
  }
  return p;
}

}  // namespace halvorn::tables
