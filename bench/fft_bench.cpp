// halvorn_FFT against raw FFTW plans of the same size: the wrapper's cost
// (copy into its input buffer, spectrum expansion, inverse symmetrisation
// and scaling) over the bare transform.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <random>
#include <vector>

#include "foundation/halvorn_math_memory.h"
#include "foundation/halvorn_transform.h"

namespace {

// A fixed seed means every benchmark and every size transforms the same values in [-1, 1).
hvn_buffer<float> signal(int n) {
  hvn_buffer<float> x(n);
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  for (auto& v : x) v = d(rng);
  return x;
}

void label(benchmark::State& state) {
  state.SetLabel(halvorn_FFT::backend_name());
  // One item per transform call or round trip, so items_per_second compares the wrapper and the
  // raw plans directly.
  state.SetItemsProcessed(state.iterations());
}

void BM_halvorn_RFFT(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  halvorn_FFT fft(n, true);
  auto x = signal(n);
  // Room for n complex values, the full spectrum, where the raw r2c plan below writes only n / 2 +
  // 1.
  hvn_buffer<Ipp32fc> out(n);
  for (auto _ : state) {
    fft.RFFT(x.data(), n, out.data(), n);
    benchmark::DoNotOptimize(out.data());
  }
  label(state);
}

void BM_halvorn_FFT_then_IFFT(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  halvorn_FFT fft(n, false);
  auto x = signal(n);
  hvn_buffer<Ipp32fc> spectrum(n);
  hvn_buffer<float> y(n);
  for (auto _ : state) {
    fft.FFT(x.data(), n, spectrum.data(), n);
    fft.IFFT(spectrum.data(), y.data(), n);
    benchmark::DoNotOptimize(y.data());
  }
  label(state);
}

void BM_halvorn_IFFT(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  halvorn_FFT fft(n, false);
  auto x = signal(n);
  hvn_buffer<Ipp32fc> spectrum(n);
  // The spectrum is made once before the loop, so only the inverse is timed.
  fft.FFT(x.data(), n, spectrum.data(), n);
  hvn_buffer<float> y(n);
  for (auto _ : state) {
    fft.IFFT(spectrum.data(), y.data(), n);
    benchmark::DoNotOptimize(y.data());
  }
  label(state);
}

void BM_raw_fftw_r2c(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  auto x = signal(n);
  // For real input of length n, FFTW's r2c gives n / 2 + 1 bins, the rest following by conjugate
  // symmetry; for example, 1024 gives 513.
  hvn_buffer<Ipp32fc> out(n / 2 + 1);
  // FFTW_ESTIMATE plans without trial runs, so planning leaves x intact; the plan stays bound to x
  // and out, which fftwf_execute reuses on each iteration.
  fftwf_plan p = fftwf_plan_dft_r2c_1d(n, x.data(), reinterpret_cast<fftwf_complex*>(out.data()),
                                       FFTW_ESTIMATE);
  for (auto _ : state) {
    fftwf_execute(p);
    benchmark::DoNotOptimize(out.data());
  }
  fftwf_destroy_plan(p);
  state.SetItemsProcessed(state.iterations());
}

void BM_raw_fftw_r2c_then_c2r(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  auto x = signal(n);
  hvn_buffer<Ipp32fc> half(n / 2 + 1);
  hvn_buffer<float> y(n);
  fftwf_plan f = fftwf_plan_dft_r2c_1d(n, x.data(), reinterpret_cast<fftwf_complex*>(half.data()),
                                       FFTW_ESTIMATE);
  // The c2r plan may overwrite half, but the forward plan refills it on each iteration; FFTW
  // leaves the inverse unscaled, so y comes out n times x.
  fftwf_plan b = fftwf_plan_dft_c2r_1d(n, reinterpret_cast<fftwf_complex*>(half.data()), y.data(),
                                       FFTW_ESTIMATE);
  for (auto _ : state) {
    fftwf_execute(f);
    fftwf_execute(b);
    benchmark::DoNotOptimize(y.data());
  }
  fftwf_destroy_plan(f);
  fftwf_destroy_plan(b);
  state.SetItemsProcessed(state.iterations());
}

// The complex-to-complex transform a literal port would run for the
// complex object's forward transform of real input.
void BM_raw_fftw_c2c(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  hvn_buffer<Ipp32fc> buf(n);
  auto x = signal(n);
  // Real input is widened to complex with zero imaginary parts.
  for (int i = 0; i < n; ++i) buf[i] = Ipp32fc{x[i], 0.0f};
  auto* c = reinterpret_cast<fftwf_complex*>(buf.data());
  // In place: after the first run, each execution transforms the previous output, not x.
  fftwf_plan p = fftwf_plan_dft_1d(n, c, c, FFTW_FORWARD, FFTW_ESTIMATE);
  for (auto _ : state) {
    fftwf_execute(p);
    benchmark::DoNotOptimize(buf.data());
  }
  fftwf_destroy_plan(p);
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

// Each wrapper figure sits beside its raw FFTW counterpart at the same power-of-two sizes.
BENCHMARK(BM_halvorn_RFFT)->Arg(512)->Arg(1024)->Arg(2048);
BENCHMARK(BM_raw_fftw_r2c)->Arg(512)->Arg(1024)->Arg(2048);
BENCHMARK(BM_halvorn_IFFT)->Arg(512)->Arg(1024)->Arg(2048);
BENCHMARK(BM_halvorn_FFT_then_IFFT)->Arg(512)->Arg(1024)->Arg(2048);
BENCHMARK(BM_raw_fftw_r2c_then_c2r)->Arg(512)->Arg(1024)->Arg(2048);
BENCHMARK(BM_raw_fftw_c2c)->Arg(512)->Arg(1024)->Arg(2048);

BENCHMARK_MAIN();
