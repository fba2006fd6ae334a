#pragma once

// Small DSP utilities (single precision unless said otherwise).

// 20 log10 x, as logf(x) x 20/ln 10.
float lin2dB(float x);
// 10^(x/20), as expf(x x ln 10/20).
float dB2lin(float x);

// True when a block of c frames at rate b spans a whole number of frames at
// rate a: (a x c) mod b == 0. The product is formed in 64 bits; b == 0 is
// false.
bool check_valid_sampling_rate(int a, int b, int c);

// True when a is a positive power of two.
bool check_power_of_2(int a);

// The smallest power of two >= x, for 1 <= x <= 2^30; 0 for x <= 0. Larger
// x has no int result and throws std::out_of_range.
int next_power_of_2(int x);

namespace halvorn {

// The rate every stage between the input and output resamplers runs at.
inline constexpr int internal_rate = 48000;

}  // namespace halvorn
