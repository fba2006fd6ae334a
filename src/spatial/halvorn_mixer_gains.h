#pragma once

// The listener mixer's two output paths. With 3D off a mono talker goes into
// both channels at mono_to_stereo_gain; with 3D on the binaural renderer's
// output is scaled by binaural_gain. The built-in HRTF set's level is matched
// to the two (tools/spatial_tables), so that switching 3D on keeps a talker
// as loud as before.

namespace halvorn {

inline constexpr float mono_to_stereo_gain = 0.70710677f;
inline constexpr float binaural_gain = 1.07f;

}  // namespace halvorn
