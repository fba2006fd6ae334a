// KissFFT back end of halvorn_FFT, for hosts that cannot take FFTW's licence.
#if defined(HALVORN_FFT_KISSFFT)

#include <kiss_fft.h>

#include <stdexcept>
#include <type_traits>

#include "foundation/halvorn_fft_backend.h"
#include "foundation/halvorn_math_memory.h"

// The casts below treat each Ipp32fc buffer as an array of kiss_fft_cpx, which holds only if both
// are a pair of floats of the same size; a KissFFT built for double or fixed point stops the build
// here.
static_assert(sizeof(kiss_fft_cpx) == sizeof(Ipp32fc), "KissFFT must be built for float");

namespace halvorn {
namespace {

kiss_fft_cpx* as_kiss(Ipp32fc* p) { return reinterpret_cast<kiss_fft_cpx*>(p); }

// Hands a configuration back to kiss_fft_free; unique_ptr calls it only for a non-null pointer, so
// an empty inverse slot is never passed to it.
struct kiss_config_deleter {
  void operator()(kiss_fft_cfg c) const noexcept { kiss_fft_free(c); }
};
using kiss_config = std::unique_ptr<std::remove_pointer_t<kiss_fft_cfg>, kiss_config_deleter>;

// Null memory arguments let KissFFT allocate the configuration itself; a null result becomes an
// exception, so impl never holds an unusable configuration.
kiss_config make_config(int n, bool inverse) {
  kiss_config c(kiss_fft_alloc(n, inverse ? 1 : 0, nullptr, nullptr));
  if (!c) throw std::runtime_error("KissFFT could not set up the transform");
  return c;
}

}  // namespace

struct complex_fft_backend::impl {
  hvn_buffer<Ipp32fc> fwd_in;
  hvn_buffer<Ipp32fc> fwd_out;
  hvn_buffer<Ipp32fc> inv_in;
  hvn_buffer<Ipp32fc> inv_out;
  kiss_config fwd;
  kiss_config inv;

  impl(int n, bool with_inverse)
      : fwd_in(n),
        fwd_out(n),
        inv_in(with_inverse ? n : 0),
        inv_out(with_inverse ? n : 0),
        fwd(make_config(n, false)),
        inv(with_inverse ? make_config(n, true) : nullptr) {}
};

complex_fft_backend::complex_fft_backend(int n, bool with_inverse)
    : state(std::make_unique<impl>(n, with_inverse)) {}
complex_fft_backend::~complex_fft_backend() = default;

Ipp32fc* complex_fft_backend::forward_input() { return state->fwd_in.data(); }
Ipp32fc* complex_fft_backend::forward_output() { return state->fwd_out.data(); }
Ipp32fc* complex_fft_backend::inverse_input() { return state->inv_in.data(); }
Ipp32fc* complex_fft_backend::inverse_output() { return state->inv_out.data(); }
// Out of place from fwd_in to fwd_out, using the configuration made with make_config(n, false) and
// no scaling.
void complex_fft_backend::forward() {
  kiss_fft(state->fwd.get(), as_kiss(state->fwd_in.data()), as_kiss(state->fwd_out.data()));
}
void complex_fft_backend::inverse() {
  kiss_fft(state->inv.get(), as_kiss(state->inv_in.data()), as_kiss(state->inv_out.data()));
}
const char* complex_fft_backend::name() { return "KissFFT"; }

}  // namespace halvorn

#endif
