#pragma once

// Programme loudness of a 48 kHz stereo signal as ITU-R BS.1770 measures it:
// K-weighted (a high shelf and a high-pass, two biquads), mean square over
// 400 ms blocks overlapping by 75 %, the two channels' powers added, gated
// at -70 LUFS and 10 LU below the mean of the blocks above that.

#include <vector>

namespace halvorn::test {

// Integrated loudness in LUFS of the planar pair left, right (same length).
double integrated_loudness(const std::vector<float>& left, const std::vector<float>& right);

}  // namespace halvorn::test
