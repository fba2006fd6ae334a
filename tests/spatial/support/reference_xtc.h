#pragma once

#include <vector>

#include "foundation/halvorn_circular_buffer.h"
#include "foundation/halvorn_math_types.h"
#include "foundation/halvorn_transform.h"

namespace spatial_test {

// The centre of one bin by the plain segment rule (no guard against a
// foot that is not finite).
Ipp32fc plain_centre_of_bin(Ipp32fc l, Ipp32fc r);

// The cross-talk canceller done the plain way: full 2048-bin spectra, one
// complex transform object, every step in order. Filter spectra are made
// from the tables of 90 rows of 2048 taps at construction.
class reference_xtc {
 public:
  reference_xtc(int frames, const float* ltol, const float* ltor, const float* rtol,
                const float* rtor);
  void process(float* inout, int angle);

 private:
  void process_internal(float* block, int angle);
  void extract(float* block);
  void batch(float* al, float* ar, float* ac, float* in, float* out);

  int frames;
  halvorn_FFT fft;
  std::vector<Ipp32fc> spectra[4];  // ltol, ltor, rtol, rtor: 90 x 4096 bins
  std::vector<Ipp32fc> side_l, side_r, scratch, line_l, line_r, bl, br, bc;
  std::vector<float> out_l, out_r, hal, har, hac, cal, car, cac, window, centre, half_input,
      previous_input, previous_batch_out, half_batch_out, cur_batch_out, block;
  circular_buffer input_queue, output_queue;
  int slot = 0;
};

}  // namespace spatial_test
