#pragma once

#include <cstdint>

// Sample-format conversion, interleaving and planar-block helpers.
//
// The two 16-bit paths scale differently on purpose:
//   planar or mono (hvn_convert): in x 2^-15 exactly; out x 32768, rounded
//     to nearest with ties to even, saturated;
//   interleaved stereo (hvn_(de)interleave): in x 3.0518e-5 (1.0000138 x
//     2^-15); out x 32768, truncated toward zero, saturated.
// On both output paths NaN becomes 0, so no cast ever sees a value outside
// the 16-bit range.

inline constexpr float kShortToFloatScale = 3.0518e-5f;
inline constexpr float kFloatToShortScale = 32768.0f;

void hvn_convert(const int16_t* src, float* dst, int n);
void hvn_convert(const float* src, int16_t* dst, int n);
void hvn_convert(const float* src, double* dst, int n);
void hvn_convert(const double* src, float* dst, int n);

// Interleaved stereo to planar float: out[i] = in[2i], out[frames + i] =
// in[2i + 1].
void hvn_deinterleave(const int16_t* in, float* out, int frames);
void hvn_deinterleave(const float* in, float* out, int frames);
void hvn_deinterleave(const double* in, float* out, int frames);

// Planar float to interleaved stereo.
void hvn_interleave(const float* in, int16_t* out, int frames);
void hvn_interleave(const float* in, float* out, int frames);
void hvn_interleave(const float* in, double* out, int frames);

// The scaling pair around the speech denoiser, which works on 16-bit
// magnitudes. Not an exact inverse of each other: their product is 1.0000138.
void expand_float_to_short_values(float* buf, int n);
void compress_float_to_short_values(float* buf, int n);

// buf holds a planar stereo block of n frames: buf[i] = (left + right) x gain
// for i < n; the right half is left as it was.
void convert_stereo_to_mono(float* buf, float gain, int n);

// ptrs[c] = block + c x n for c < channels.
void convert_block_to_pointer(float* block, float** ptrs, int n, int channels);
// Copies ptrs[c][0 .. n) to block + c x n for c < channels.
void convert_pointer_to_block(const float* const* ptrs, float* block, int n, int channels);
