#pragma once

// Level of the HRTF set against the listener mixer's plain path. With 3D off
// a mono talker reaches each ear at the mixer's mono-to-stereo gain; with 3D
// on through a direct-layer pair and the renderer's output gain. Matching the
// two for speech over the horizontal circle keeps a talker as loud when a
// listener switches 3D on; single directions still differ from each other as
// they do around a real head (a talker behind is duller).

#include <vector>

#include "measured_set.h"

namespace halvorn::tables {

// The gain for the filter eq, which every pair is convolved with, that makes
// the pairs of the horizontal row (elevation 0), their powers averaged over
// the 24 azimuths, as loud as the plain mix: loudness as a K-weighting meter
// (ITU-R BS.1770) reads it, on the long-term average speech spectrum.
double speech_loudness_gain(const std::vector<hrir_pair>& pairs, const std::vector<double>& eq);

}  // namespace halvorn::tables
