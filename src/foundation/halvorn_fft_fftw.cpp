// FFTW single-precision back end of halvorn_FFT.
#if defined(HALVORN_FFT_FFTW)

#include <fftw3.h>

#include <mutex>
#include <stdexcept>

#include "foundation/halvorn_fft_backend.h"
#include "foundation/halvorn_math_memory.h"

namespace halvorn {
namespace {

// FFTW's planner keeps process-wide state: making and destroying plans is
// not thread-safe, executing them is.
std::mutex& planner_mutex() {
  static std::mutex m;
  return m;
}

fftwf_complex* as_fftw(Ipp32fc* p) { return reinterpret_cast<fftwf_complex*>(p); }

}  // namespace

struct complex_fft_backend::impl {
  hvn_buffer<Ipp32fc> fwd_in;
  hvn_buffer<Ipp32fc> fwd_out;
  hvn_buffer<Ipp32fc> inv_in;
  hvn_buffer<Ipp32fc> inv_out;
  fftwf_plan fwd = nullptr;
  fftwf_plan inv = nullptr;

  impl(int n, bool with_inverse)
      : fwd_in(n), fwd_out(n), inv_in(with_inverse ? n : 0), inv_out(with_inverse ? n : 0) {
    std::lock_guard<std::mutex> lock(planner_mutex());
    // FFTW_ESTIMATE: no trial runs, so construction is fast and the chosen
    // algorithm does not depend on timing noise. Out of place, inputs kept.
    const unsigned flags = FFTW_ESTIMATE | FFTW_PRESERVE_INPUT;
    fwd = fftwf_plan_dft_1d(n, as_fftw(fwd_in.data()), as_fftw(fwd_out.data()), FFTW_FORWARD,
                            flags);
    if (with_inverse) {
      inv = fftwf_plan_dft_1d(n, as_fftw(inv_in.data()), as_fftw(inv_out.data()), FFTW_BACKWARD,
                              flags);
    }
    if (fwd == nullptr || (with_inverse && inv == nullptr)) {
      destroy_plans();
      throw std::runtime_error("FFTW could not plan the transform");
    }
  }

  ~impl() {
    std::lock_guard<std::mutex> lock(planner_mutex());
    destroy_plans();
  }

  void destroy_plans() {
    if (fwd != nullptr) fftwf_destroy_plan(fwd);
    if (inv != nullptr) fftwf_destroy_plan(inv);
    fwd = inv = nullptr;
  }
};

complex_fft_backend::complex_fft_backend(int n, bool with_inverse)
    : state(std::make_unique<impl>(n, with_inverse)) {}
complex_fft_backend::~complex_fft_backend() = default;

Ipp32fc* complex_fft_backend::forward_input() { return state->fwd_in.data(); }
Ipp32fc* complex_fft_backend::forward_output() { return state->fwd_out.data(); }
Ipp32fc* complex_fft_backend::inverse_input() { return state->inv_in.data(); }
Ipp32fc* complex_fft_backend::inverse_output() { return state->inv_out.data(); }
void complex_fft_backend::forward() { fftwf_execute(state->fwd); }
void complex_fft_backend::inverse() { fftwf_execute(state->inv); }
const char* complex_fft_backend::name() { return "FFTW"; }

}  // namespace halvorn

#endif
