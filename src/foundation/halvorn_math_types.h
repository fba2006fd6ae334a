#pragma once

#include <cstdint>

// The complex sample of every spectrum in the engine: real part, then
// imaginary part, 8 bytes, no padding. Its layout matches the complex types
// of the FFT back ends, so spectra can be handed to them without copying.
struct Ipp32fc {
  float re;
  float im;
};

static_assert(sizeof(Ipp32fc) == 8, "Ipp32fc must be two packed floats");
