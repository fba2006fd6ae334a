// The noise canceller through the C interface, on held-out material: a
// recorded voice and recorded noise that training never saw (the fixture
// tools/anc_training/make_fixture.py writes), mixed at 0 dB SNR. Through the
// C interface: one talker, one listener, 3D and the other voice stages off,
// so the control alone makes the difference. The control also puts the
// denoiser after the canceller, so the canceller is checked on its own too.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "voice/halvorn_noise_suppression_dtln.h"
#include "voice/support/speech.h"
#include "voice/support/voice_call.h"

namespace {

using voice_test::voice_call;

constexpr int kFrames = 480;
// Lags searched for the best alignment: the canceller's framing, the
// denoiser after it and the limiter's look-ahead stay well inside this.
constexpr int kMaxLag = 4 * kFrames;
constexpr double kRequiredControlSiSdrGainDb = 2.0;
constexpr double kRequiredCancellerSiSdrGainDb = 1.5;

std::vector<float> fixture(const char* name) {
  return voice_test::load_wav(std::string(HALVORN_VOICE_TEST_DATA) + "/" + name);
}

double energy(const std::vector<float>& v) {
  double sum = 0.0;
  for (float x : v) sum += static_cast<double>(x) * x;
  return sum;
}

struct alignment {
  double si_sdr_db = -1e9;
  int lag = -1;
};

// Scale-invariant SDR of out[lag, lag + n) against the reference (n its
// length), at the lag in [0, kMaxLag] that gives the highest value.
alignment best_alignment(const std::vector<float>& out, const std::vector<float>& reference) {
  const size_t n = reference.size();
  const double ref_energy = energy(reference);
  double window_energy = 0.0;  // of out[lag, lag + n)
  for (size_t i = 0; i < n; ++i) window_energy += static_cast<double>(out[i]) * out[i];
  alignment best;
  for (int lag = 0; lag <= kMaxLag; ++lag) {
    if (lag > 0) {
      const double gone = out[lag - 1], added = out[lag - 1 + n];
      window_energy += added * added - gone * gone;
    }
    double dot = 0.0;
    for (size_t i = 0; i < n; ++i) dot += static_cast<double>(out[lag + i]) * reference[i];
    // Target a*ref with a = dot / ref_energy; the residual's energy follows.
    const double target = dot * dot / ref_energy;
    const double residual = std::fmax(window_energy - target, 1e-30);
    const double sdr = 10.0 * std::log10(target / residual);
    if (sdr > best.si_sdr_db) best = {sdr, lag};
  }
  return best;
}

struct held_out_mixture {
  std::vector<float> speech;
  // The mixture followed by silence, so that the delayed end of the speech
  // is heard too; whole blocks.
  std::vector<float> padded;
};

held_out_mixture load_mixture() {
  held_out_mixture m;
  m.speech = fixture("anc_held_out_speech.wav");
  const std::vector<float> noise = fixture("anc_held_out_noise.wav");
  if (m.speech.empty() || noise.size() != m.speech.size()) return {};
  const double noise_gain = std::sqrt(energy(m.speech) / energy(noise));
  m.padded.assign((m.speech.size() + kMaxLag + kFrames - 1) / kFrames * kFrames, 0.0f);
  for (size_t i = 0; i < m.speech.size(); ++i)
    m.padded[i] = m.speech[i] + static_cast<float>(noise_gain * noise[i]);
  return m;
}

// The listener's output for the padded mixture.
std::vector<float> heard(const std::vector<float>& padded, int anc) {
  voice_call call;
  EXPECT_EQ(call.set(1, HVN_CONTROL_ANC_ENABLE, anc), HVN_ERROR_NONE);
  EXPECT_EQ(call.set(1, HVN_CONTROL_AGC_ENABLE, 0), HVN_ERROR_NONE);
  EXPECT_EQ(call.set(1, HVN_CONTROL_AUTO_EQ_ENABLE, 0), HVN_ERROR_NONE);
  return call.run(padded);
}

}  // namespace

TEST(VoiceNoiseCancellation, ControlRaisesSiSdrOfAHeldOutRecording) {
  const held_out_mixture m = load_mixture();
  ASSERT_FALSE(m.speech.empty()) << "fixture missing or of unequal lengths";
  const alignment input = best_alignment(m.padded, m.speech);
  const alignment off = best_alignment(heard(m.padded, 0), m.speech);
  const alignment on = best_alignment(heard(m.padded, 1), m.speech);
  std::printf("SI-SDR at 0 dB SNR: input %.2f dB, cancellation off %.2f dB (lag %d), on %.2f dB "
              "(lag %d): %+.2f dB\n",
              input.si_sdr_db, off.si_sdr_db, off.lag, on.si_sdr_db, on.lag,
              on.si_sdr_db - off.si_sdr_db);
  // Off, the plain mix passes the mixture on unchanged but for the delay.
  EXPECT_NEAR(off.si_sdr_db, input.si_sdr_db, 0.05);
  EXPECT_GT(on.si_sdr_db - off.si_sdr_db, kRequiredControlSiSdrGainDb);
}

// The built-in weights without the denoiser: the canceller itself must
// remove more noise than it distorts the voice.
TEST(VoiceNoiseCancellation, CancellerAloneRaisesSiSdrOfAHeldOutRecording) {
  const held_out_mixture m = load_mixture();
  ASSERT_FALSE(m.speech.empty()) << "fixture missing or of unequal lengths";
  halvorn_anc anc(48000, 1, kFrames);
  std::vector<float> out = m.padded;
  for (size_t i = 0; i < out.size(); i += kFrames) anc.process(&out[i], &out[i]);
  const alignment input = best_alignment(m.padded, m.speech);
  const alignment cancelled = best_alignment(out, m.speech);
  std::printf("SI-SDR at 0 dB SNR: input %.2f dB, canceller alone %.2f dB (lag %d): %+.2f dB\n",
              input.si_sdr_db, cancelled.si_sdr_db, cancelled.lag,
              cancelled.si_sdr_db - input.si_sdr_db);
  EXPECT_GT(cancelled.si_sdr_db - input.si_sdr_db, kRequiredCancellerSiSdrGainDb);
}
