/*
 * Moves audio between 16-bit integer, float and double formats and between interleaved and planar
 * stereo layouts, with scaling pairs and channel-pointer helpers around them. Every float-to-short
 * output passes through one of two local helpers that scale by 32768, map NaN to 0 and saturate
 * before any cast.
 */
#include "foundation/halvorn_math_conversion.h"

#include <cmath>

#include "foundation/halvorn_math_arithmetic.h"

namespace {

// Exactly 2^-15, so hvn_convert round-trips every 16-bit value: 32767 becomes 32767/32768 and
// scales back to exactly 32767, and -32768 becomes -1.0 and back.
constexpr float kExactShortScale = 1.0f / 32768.0f;

// The range checks come before any cast: a NaN or an out-of-range product
// never reaches the integer conversion.
inline int16_t to_short_nearest(float x) {
  const float v = x * kFloatToShortScale;
  if (v != v) return 0;
  // Saturate before casting: x = 1.0 gives v = 32768, one past the largest short, and returns
  // 32767.
  if (v >= 32767.0f) return 32767;
  if (v <= -32768.0f) return -32768;
  return static_cast<int16_t>(std::nearbyint(v));  // ties to even in the default mode
}

inline int16_t to_short_truncated(float x) {
  const float v = x * kFloatToShortScale;
  if (v != v) return 0;
  if (v >= 32767.0f) return 32767;
  if (v <= -32768.0f) return -32768;
  // The cast truncates toward zero: v = -1.7 gives -1, v = 2.9 gives 2.
  return static_cast<int16_t>(v);
}

}  // namespace

void hvn_convert(const int16_t* src, float* dst, int n) {
  for (int i = 0; i < n; ++i) dst[i] = static_cast<float>(src[i]) * kExactShortScale;
}

void hvn_convert(const float* src, int16_t* dst, int n) {
  for (int i = 0; i < n; ++i) dst[i] = to_short_nearest(src[i]);
}

void hvn_convert(const float* src, double* dst, int n) {
  for (int i = 0; i < n; ++i) dst[i] = src[i];
}

void hvn_convert(const double* src, float* dst, int n) {
  for (int i = 0; i < n; ++i) dst[i] = static_cast<float>(src[i]);
}

void hvn_deinterleave(const int16_t* in, float* out, int frames) {
  for (int i = 0; i < frames; ++i) {
    out[i] = static_cast<float>(in[2 * i]) * kShortToFloatScale;
    out[frames + i] = static_cast<float>(in[2 * i + 1]) * kShortToFloatScale;
  }
}

void hvn_deinterleave(const float* in, float* out, int frames) {
  for (int i = 0; i < frames; ++i) {
    out[i] = in[2 * i];
    out[frames + i] = in[2 * i + 1];
  }
}

void hvn_deinterleave(const double* in, float* out, int frames) {
  for (int i = 0; i < frames; ++i) {
    out[i] = static_cast<float>(in[2 * i]);
    out[frames + i] = static_cast<float>(in[2 * i + 1]);
  }
}

void hvn_interleave(const float* in, int16_t* out, int frames) {
  for (int i = 0; i < frames; ++i) {
    out[2 * i] = to_short_truncated(in[i]);
    out[2 * i + 1] = to_short_truncated(in[frames + i]);
  }
}

void hvn_interleave(const float* in, float* out, int frames) {
  for (int i = 0; i < frames; ++i) {
    out[2 * i] = in[i];
    out[2 * i + 1] = in[frames + i];
  }
}

void hvn_interleave(const float* in, double* out, int frames) {
  for (int i = 0; i < frames; ++i) {
    out[2 * i] = in[i];
    out[2 * i + 1] = in[frames + i];
  }
}

void expand_float_to_short_values(float* buf, int n) { hvn_multiplyC_I(buf, kFloatToShortScale, n); }

void compress_float_to_short_values(float* buf, int n) {
  hvn_multiplyC_I(buf, kShortToFloatScale, n);
}

void convert_stereo_to_mono(float* buf, float gain, int n) {
  // Returns before buf + n is formed for a non-positive count.
  if (n <= 0) return;
  // Adds the right channel buf[n .. 2n) onto the left in place, then scales: left 0.5, right 0.25,
  // gain 0.5 gives 0.375.
  hvn_add_I(buf + n, buf, n);
  hvn_multiplyC_I(buf, gain, n);
}

void convert_block_to_pointer(float* block, float** ptrs, int n, int channels) {
  for (int c = 0; c < channels; ++c) ptrs[c] = block + static_cast<long>(c) * n;
}

void convert_pointer_to_block(const float* const* ptrs, float* block, int n, int channels) {
  // When ptrs came from convert_block_to_pointer on this same block, each source equals its
  // destination, so hvn_copy skips the copy.
  for (int c = 0; c < channels; ++c) hvn_copy(ptrs[c], block + static_cast<long>(c) * n, n);
}
