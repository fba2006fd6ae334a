// The renderers on the built-in tables: the dataset spectra of a handle and
// the cues a listener hears.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "foundation/halvorn_math.h"
#include "foundation/halvorn_transform.h"
#include "spatial/halvorn_3d_mixer.h"
#include "spatial/halvorn_builtin_tables.h"
#include "spatial/halvorn_cross_talk_cancellation.h"
#include "spatial/halvorn_dataset_spectra.h"
#include "foundation/halvorn_half_spectrum_fft.h"
#include "support/spatial_fixtures.h"

namespace {

using namespace spatial_test;

// Partition p of a stored spectrum against a plain transform of its taps.
void expect_partition(const Ipp32fc* stored, const float* taps, int P, int fft_size) {
  // The reference transforms P taps at the full fft_size. Only the first
  // half_spectrum_bins(fft_size) bins are compared, each part to within 1e-4.
  halvorn_FFT fft(fft_size, false);
  std::vector<Ipp32fc> want(fft_size);
  fft.FFT(taps, P, want.data(), fft_size);
  for (int k = 0; k < halvorn::half_spectrum_bins(fft_size); ++k) {
    ASSERT_NEAR(stored[k].re, want[k].re, 1e-4f) << k;
    ASSERT_NEAR(stored[k].im, want[k].im, 1e-4f) << k;
  }
}

TEST(BuiltinResponsesDatasetSpectra, AreThePartitionedSpectraOfTheBuiltInTables) {
  struct size_case {
    int frames, quality;
  };
  // Each frames/quality pair gives the fixture its own fft_size and partition count. Partition p
  // of a direction sits at p * stride in the stored spectrum and holds taps p*P to p*P+P-1 of its
  // table row, where P is half the FFT size. For N = 1024, P is 512 and partition 2 covers taps
  // 1024 to 1535.
  for (const size_case c : {size_case{480, 3}, size_case{1024, 5}}) {
    SCOPED_TRACE(testing::Message() << c.frames << " frames, quality " << c.quality);
    fixture_common common(c.frames, c.quality);
    halvorn::dataset_spectra spectra(common.get());
    const int N = common->fft_size;
    const int P = N / 2;
    const int stride = halvorn::half_spectrum_stride(N);
    // Directions 0 and 671 are the first and last of the 672, with one in between. Only each
    // direction's first and last partitions are checked.
    for (int d : {0, 246, 671}) {
      for (int p : {0, common->num_partitions - 1}) {
        expect_partition(common->hrtf_left_spectra[d] + p * stride,
                         halvorn::j_l_irs + d * halvorn::hrtf_taps + p * P, P, N);
        expect_partition(common->hrtf_right_spectra[d] + p * stride,
                         halvorn::j_r_irs + d * halvorn::hrtf_taps + p * P, P, N);
      }
    }
    // Each loudspeaker row holds 2048 taps at offset a * 2048. It is split into two 1024-tap
    // partitions, each transformed at size 2048. Angles 0 and 89 are the first and last rows.
    const int xs = halvorn::half_spectrum_stride(2048);
    for (int a : {0, 89}) {
      for (int k : {0, 1}) {
        expect_partition(common->ltol_spectra[a] + k * xs,
                         halvorn::ltol_speaker_irs + a * 2048 + 1024 * k, 1024, 2048);
        expect_partition(common->rtol_spectra[a] + k * xs,
                         halvorn::rtol_speaker_irs + a * 2048 + 1024 * k, 1024, 2048);
      }
    }
    // Both ears count: 2 x 672 directions x partitions x stride complex values.
    EXPECT_EQ(spectra.hrtf_bytes(),
              2u * 672 * common->num_partitions * stride * sizeof(Ipp32fc));
  }
}

// While dataset_spectra lives, the common's spectrum pointers are set. Once it is destroyed they
// are null again, for an HRTF table and for a loudspeaker table alike.
TEST(BuiltinResponsesDatasetSpectra, AreReleasedWithTheirOwner) {
  fixture_common common(512, 1);
  {
    halvorn::dataset_spectra spectra(common.get());
    EXPECT_NE(common->hrtf_right_spectra[5], nullptr);
  }
  EXPECT_EQ(common->hrtf_right_spectra[5], nullptr);
  EXPECT_EQ(common->ltor_spectra[5], nullptr);
}

// A talker at +90 degrees, rendered on the built-in HRTF set.
TEST(BuiltinResponsesHrtf, ATalkerOnTheRightIsLouderAndEarlierInTheRightEar) {
  for (int frames : {480, 1024}) {
    SCOPED_TRACE(testing::Message() << frames << " frames");
    fixture_common common(frames, 3);
    halvorn::dataset_spectra spectra(common.get());
    mixer_3d renderer(common.get(), frames);
    hrtf_source source(frames);
    const halvorn::hrtf_placement right{90, 0, 100, 0};
    // An impulse, then silence: the output is the response itself.
    std::vector<float> in(frames, 0.0f);
    in[0] = 1.0f;
    std::vector<float> left, right_ear, out(2 * frames);
    // The impulse enters only the first block, because in[0] is cleared after it; the later blocks
    // collect the response's tail. Each render writes the left frames and then the right frames
    // into out, and those halves are appended to separate per-ear buffers.
    for (int c = 0; c < 6; ++c) {
      renderer.update_source_in_3d_mixer(source, right, 0);
      renderer.convolve_source(source, right, in.data(), 1, 0, 300);
      renderer.render(out.data());
      left.insert(left.end(), out.begin(), out.begin() + frames);
      right_ear.insert(right_ear.end(), out.begin() + frames, out.end());
      in[0] = 0.0f;
    }
    double el = 0, er = 0;
    int peak_l = 0, peak_r = 0;
    for (std::size_t t = 0; t < left.size(); ++t) {
      el += left[t] * left[t];
      er += right_ear[t] * right_ear[t];
      if (std::fabs(left[t]) > std::fabs(left[peak_l])) peak_l = static_cast<int>(t);
      if (std::fabs(right_ear[t]) > std::fabs(right_ear[peak_r])) peak_r = static_cast<int>(t);
    }
    // The right ear must be more than 10 dB louder over all six blocks. Its main peak must also
    // come 30 to 40 samples before the left ear's.
    EXPECT_GT(10 * std::log10(er / el), 10.0);
    EXPECT_GE(peak_l - peak_r, 30);
    EXPECT_LE(peak_l - peak_r, 40);
  }
}

// Rows 0, 1 and 2 of the loudspeaker tables hold the same filters.
TEST(BuiltinResponsesCrossTalk, TheThreeSmallestAnglesSoundTheSame) {
  // The processors for rows 0, 1 and 2 filter the same six consecutive blocks in place. Equal
  // output in every block means the state they carry from block to block agrees as well. The
  // loudest-sample check rules out outputs that are equal only because all three are silent.
  fixture_common common(1024, 1);
  halvorn::dataset_spectra spectra(common.get());
  halvorn_xtc a0(1024, common.get()), a1(1024, common.get()), a2(1024, common.get());
  const std::vector<float> x = random_signal(2048 * 6, 4);
  float loudest = 0;
  for (int c = 0; c < 6; ++c) {
    std::vector<float> o0(x.begin() + 2048 * c, x.begin() + 2048 * (c + 1));
    std::vector<float> o1 = o0, o2 = o0;
    a0.process(o0.data(), o0.data(), 0);
    a1.process(o1.data(), o1.data(), 1);
    a2.process(o2.data(), o2.data(), 2);
    EXPECT_EQ(o0, o1);
    EXPECT_EQ(o0, o2);
    loudest = std::fmax(loudest, max_abs(o0.data(), 2048));
  }
  EXPECT_GT(loudest, 0.1f);
}

}  // namespace
