#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "foundation/halvorn_transform.h"

namespace {

// Participants are built on several host threads at once; each build plans
// transforms. Planning is serialised inside, executing runs in parallel.
TEST(TransformConcurrency, ObjectsBuiltAndUsedOnManyThreads) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 20;
  std::vector<std::thread> threads;
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      for (int r = 0; r < kRounds; ++r) {
        const int n = 512 << ((t + r) % 3);
        halvorn_FFT fwd(n, true);
        halvorn_FFT inv(n, false);
        std::vector<float> x(n, 0.0f), y(n, 0.0f);
        x[t + 1] = 1.0f;
        std::vector<Ipp32fc> spectrum(n);
        fwd.RFFT(x.data(), n, spectrum.data(), n);
        inv.IFFT_no_save(spectrum.data(), y.data(), n);
        if (std::abs(y[t + 1] - 1.0f) > 1e-6f || std::abs(y[0]) > 1e-6f) ++failures[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

}  // namespace
