#pragma once

#include "foundation/halvorn_math_memory.h"

namespace halvorn {

// Kaiser-windowed sinc interpolation filters for one fixed conversion ratio
// of up / down (in lowest terms): `up` phases, one per fractional output
// position p/up between two input samples.
//
// Each phase is stored as kTaps coefficients for the input samples
// centre - kReach .. centre + kReach + 1 around the output position; at most
// kLength of them are nonzero (the window spans +-kLength/2 input samples).
// Each phase is normalised to unity DC gain and then scaled by the gain.
class polyphase_filter_bank {
 public:
  static constexpr int kLength = 254;
  static constexpr int kReach = kLength / 2;  // 127
  static constexpr int kTaps = 256;           // kLength padded to whole vectors

  // cutoff: the pass band as a fraction of the lower rate's Nyquist
  // frequency; kaiser_beta: window parameter.
  polyphase_filter_bank(int up, int down, double cutoff, double kaiser_beta, double gain);

  int up() const { return up_factor; }
  int down() const { return down_factor; }
  const float* phase(int p) const { return taps.data() + static_cast<long>(p) * kTaps; }

 private:
  int up_factor;
  int down_factor;
  hvn_buffer<float> taps;
};

}  // namespace halvorn
