/*
 * Measures the integrated loudness of a planar stereo pair. Each channel is K-weighted by two
 * biquads in series, and both channels' mean squares are summed over overlapping 400 ms blocks.
 * The blocks then pass an absolute gate and a relative gate before their mean becomes LUFS.
 */
#include "spatial/support/loudness.h"

#include <cmath>
#include <cstddef>

namespace halvorn::test {
namespace {

struct biquad {
  double b0, b1, b2, a1, a2;
};

// The K-weighting's two stages at 48 kHz.
constexpr biquad shelf{1.53512485958697, -2.69169618940638, 1.19839281085285, -1.69065929318241,
                       0.73248077421585};
constexpr biquad high_pass{1.0, -2.0, 1.0, -1.99004745483398, 0.99007225036621};

constexpr int block = 19200;  // 400 ms
constexpr int hop = 4800;     // 75 % overlap
constexpr double absolute_gate_lufs = -70.0, relative_gate_lu = -10.0;

// Runs the shelf, then the high-pass, over a double copy in place in direct form I, each stage
// starting from zero state.
std::vector<double> k_weighted(const std::vector<float>& x) {
  std::vector<double> y(x.begin(), x.end());
  for (const biquad& f : {shelf, high_pass}) {
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (double& v : y) {
      const double out = f.b0 * v + f.b1 * x1 + f.b2 * x2 - f.a1 * y1 - f.a2 * y2;
      x2 = x1, x1 = v, y2 = y1, y1 = out;
      v = out;
    }
  }
  return y;
}

double lufs(double mean_square) { return -0.691 + 10.0 * std::log10(mean_square); }

}  // namespace

double integrated_loudness(const std::vector<float>& left, const std::vector<float>& right) {
  const std::vector<double> l = k_weighted(left), r = k_weighted(right);
  std::vector<double> blocks;
  // Only whole blocks count. 48000 samples give starts 0 to 28800, so seven blocks, while fewer
  // than 19200 samples give none and the result is -HUGE_VAL.
  for (std::size_t start = 0; start + block <= l.size(); start += hop) {
    double sum = 0.0;
    for (std::size_t i = start; i < start + block; ++i) sum += l[i] * l[i] + r[i] * r[i];
    blocks.push_back(sum / block);
  }
  auto gated_mean = [&](double gate_lufs) {
    double sum = 0.0;
    int n = 0;
    for (double z : blocks)
      if (z > 0.0 && lufs(z) > gate_lufs) sum += z, ++n;
    return n > 0 ? sum / n : 0.0;
  };
  const double above_silence = gated_mean(absolute_gate_lufs);
  if (above_silence == 0.0) return -HUGE_VAL;
  return lufs(gated_mean(lufs(above_silence) + relative_gate_lu));
}

}  // namespace halvorn::test
