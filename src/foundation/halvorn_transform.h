#pragma once

#include <memory>

#include "foundation/halvorn_math_types.h"

#include "foundation/halvorn_math_memory.h"

namespace halvorn {
class complex_fft_backend;
}

// The engine's transform object: a power-of-two FFT of fixed size N, set up
// for real input (RFFT) or for complex use (FFT and the two inverses).
//
// Conventions its users rely on:
// - forward transforms are unscaled, the inverses are scaled by 1/N;
// - the forward transforms deliver all N conjugate-symmetric bins;
// - IFFT adds its result into the caller's buffer (overlap-add),
//   IFFT_no_save overwrites it;
// - a forward call copies only its len samples into the object's input
//   buffer: samples len .. N-1 keep what earlier calls left there until
//   flush() zeroes them.
//
// Everything is allocated and planned at construction; no call allocates.
// One object is used by one thread at a time.
class halvorn_FFT {
 public:
  // N must be a power of two of at least 2; anything else throws
  // std::invalid_argument.
  halvorn_FFT(int N, bool real);
  ~halvorn_FFT();
  halvorn_FFT(const halvorn_FFT&) = delete;
  halvorn_FFT& operator=(const halvorn_FFT&) = delete;

  // Forward transform of in[0 .. len) followed by the stale input tail.
  // Writes bins 0 .. min(n, N) - 1 of the spectrum. FFT is the complex
  // object's form, RFFT the real object's; both give the same spectrum.
  void FFT(const float* in, int len, Ipp32fc* out, int n);
  void RFFT(const float* in, int len, Ipp32fc* out, int n);

  // Inverse transform of in[0 .. N), scaled by 1/N; the real parts of the
  // first n outputs are added to (IFFT) or written over (IFFT_no_save)
  // out[0 .. n). in is not modified. Complex objects only: a real object
  // throws std::logic_error.
  void IFFT(const Ipp32fc* in, float* out, int n);
  void IFFT_no_save(const Ipp32fc* in, float* out, int n);

  // Zeroes the whole input buffer.
  void flush();

  int get_size() const { return size; }
  bool is_real() const { return real; }

  // Name of the library behind the transforms ("FFTW" or "KissFFT").
  static const char* backend_name();

 private:
  void forward(const float* in, int len, Ipp32fc* out, int n);
  const float* inverse(const Ipp32fc* in);
  float* input();

  // Complex transforms of N/2 points carry every real transform of N points.
  std::unique_ptr<halvorn::complex_fft_backend> backend;
  hvn_buffer<Ipp32fc> twiddles;  // e^{-2 pi i k / N}, k < N/2
  hvn_buffer<Ipp32fc> spectrum;  // full spectrum for calls that want fewer bins
  int size;
  bool real;
};
