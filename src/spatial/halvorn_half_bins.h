#pragma once

// The convolutions keep only the non-redundant half of each spectrum of a
// real signal: bins 0 .. N/2 of an N-point transform. The rest follows by
// conjugate symmetry, and every product of two such spectra is again one,
// so nothing is lost. Stored partitions are padded to a multiple of eight
// bins (64 bytes), so every partition starts on a cache line.

namespace halvorn {

constexpr int half_spectrum_bins(int fft_size) { return fft_size / 2 + 1; }

constexpr int half_spectrum_stride(int fft_size) { return (half_spectrum_bins(fft_size) + 7) & ~7; }

}  // namespace halvorn
