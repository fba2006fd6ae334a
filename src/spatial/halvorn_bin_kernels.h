#pragma once

#include "foundation/halvorn_kernel_dispatch.h"
#include "foundation/halvorn_math_types.h"

// The multiply-add loops of the partitioned convolutions, in a portable form
// and an AVX2/FMA form chosen once per process. Each reads every filter bin
// once and feeds all the products that need it, which is where these loops
// spend their time. The AVX2 forms fuse multiply and add, so their results
// may differ from the portable ones in the last bit.

namespace halvorn {

// One source against one HRTF partition, both ears, both streams:
//   left_block  += block * left      right_block += block * right
//   left_half   += half  * left      right_half  += half  * right
using binaural_multiply_add_fn = void (*)(const Ipp32fc* block, const Ipp32fc* half,
                                          const Ipp32fc* left, const Ipp32fc* right,
                                          Ipp32fc* left_block, Ipp32fc* right_block,
                                          Ipp32fc* left_half, Ipp32fc* right_half, int n);

// The same with both signals scaled by gain first (x = gain * block,
// y = gain * half): a listener's scalar gains applied to a talker's shared
// spectra without a scaled copy of them.
using scaled_binaural_multiply_add_fn = void (*)(const Ipp32fc* block, const Ipp32fc* half,
                                                 float gain, const Ipp32fc* left,
                                                 const Ipp32fc* right, Ipp32fc* left_block,
                                                 Ipp32fc* right_block, Ipp32fc* left_half,
                                                 Ipp32fc* right_half, int n);

// The 2 x 2 loudspeaker matrix against one partition, in this order:
//   out_left  += in_left * ltol;   out_right += in_left * ltor;
//   out_left  += in_right * rtol;  out_right += in_right * rtor
using matrix_multiply_add_fn = void (*)(const Ipp32fc* in_left, const Ipp32fc* in_right,
                                        const Ipp32fc* ltol, const Ipp32fc* ltor,
                                        const Ipp32fc* rtol, const Ipp32fc* rtor,
                                        Ipp32fc* out_left, Ipp32fc* out_right, int n);

struct bin_kernel_table {
  const char* name;
  binaural_multiply_add_fn binaural_multiply_add;
  matrix_multiply_add_fn matrix_multiply_add;
  scaled_binaural_multiply_add_fn scaled_binaural_multiply_add;
};

template <>
struct kernel_forms<bin_kernel_table> {
  static const bin_kernel_table& portable();
  static const bin_kernel_table* avx2_fma_if_built();  // halvorn_bin_kernels_avx2.cpp
};

namespace bin_kernels {

inline const bin_kernel_table& portable() { return kernel_forms<bin_kernel_table>::portable(); }
// Null when the processor lacks AVX2 or FMA.
inline const bin_kernel_table* avx2_fma() { return avx2_fma_kernels<bin_kernel_table>(); }
// AVX2/FMA where the processor has both, else portable.
inline const bin_kernel_table& active() { return active_kernels<bin_kernel_table>(); }

}  // namespace bin_kernels
}  // namespace halvorn
