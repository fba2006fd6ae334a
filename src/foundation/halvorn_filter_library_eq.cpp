#include <algorithm>
#include <stdexcept>

#include "foundation/halvorn_filter_library.h"
#include "foundation/halvorn_math_arithmetic.h"

halvorn_EQ::halvorn_EQ()
    : response(kSize),
      scratch(kSize),
      denominator(kSize),
      real_fft(kSize, true),
      complex_fft(kSize, false) {
  filters.reserve(30);
  // Until a filter is added the equaliser is the identity.
  hvn_set(response.data(), Ipp32fc{1.0f, 0.0f}, kSize);
}

halvorn_EQ::~halvorn_EQ() = default;

void halvorn_EQ::transform_zero_padded(const float* values, int len, Ipp32fc* out) {
  // The transform object keeps whatever an earlier, longer call left behind
  // the copied samples; clear it so the padding is really zero.
  if (len < kSize) real_fft.flush();
  real_fft.RFFT(values, len, out, kSize);
}

void halvorn_EQ::add_filter(int n, const float* a, const float* b) {
  if (n < 1 || n > kSize) throw std::invalid_argument("halvorn_EQ: 1 to 512 coefficients");
  filters.push_back(std::make_unique<halvorn_filter>(n, a, b));
  recompute_response();
}

void halvorn_EQ::recompute_response() {
  hvn_set(response.data(), Ipp32fc{1.0f, 0.0f}, kSize);
  for (const auto& f : filters) {
    const int n = f->get_number_coefficients();
    transform_zero_padded(f->get_a_coefficients(), n, denominator.data());
    transform_zero_padded(f->get_b_coefficients(), n, scratch.data());
    hvn_divide(scratch.data(), denominator.data(), scratch.data(), kSize);
    hvn_multiply_I(scratch.data(), response.data(), kSize);
  }
}

void halvorn_EQ::process(const float* in, float* out, int len) {
  len = std::min(len, kSize);
  if (len <= 0) return;
  transform_zero_padded(in, len, scratch.data());
  hvn_multiply_I(response.data(), scratch.data(), kSize);
  complex_fft.IFFT_no_save(scratch.data(), out, len);
}
