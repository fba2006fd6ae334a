// The noise canceller through the C interface, on held-out material: a
// recorded voice and recorded noise that training never saw (the fixture
// tools/anc_training/make_fixture.py writes), mixed at 0 dB SNR. Through the
// C interface: one talker, one listener, 3D and the other voice stages off,
// so the control alone makes the difference. The control also puts the
// denoiser after the canceller, so the canceller is checked on its own too.
// Both must keep the voice the same way up, and the control's delay is
// pinned at every frame count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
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
  // Projection gain of out[lag, lag + n) on the reference: negative when
  // the voice comes out upside down.
  double gain = 0.0;
};

// The lag in [0, max_lag] at which out[lag, lag + n) matches the reference
// (n its length) best whatever the sign, and its scale-invariant SDR there
// with the scale clamped at 0: an inverted voice counts as no voice at all
// (its target is zero, -inf dB), since any sum of it with the unprocessed
// voice cancels.
alignment best_alignment(const std::vector<float>& out, const std::vector<float>& reference,
                         int max_lag = kMaxLag) {
  const size_t n = reference.size();
  const double ref_energy = energy(reference);
  double window_energy = 0.0;  // of out[lag, lag + n)
  for (size_t i = 0; i < n; ++i) window_energy += static_cast<double>(out[i]) * out[i];
  alignment best;
  for (int lag = 0; lag <= max_lag; ++lag) {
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
    if (sdr > best.si_sdr_db) best = {sdr, lag, dot / ref_energy};
  }
  if (!(best.gain > 0.0)) best.si_sdr_db = -std::numeric_limits<double>::infinity();
  return best;
}

struct held_out_mixture {
  std::vector<float> speech;
  // The mixture followed by silence, so that the delayed end of the speech
  // is heard too; whole blocks.
  std::vector<float> padded;
};

// The signal followed by at least `tail` zeros, in whole blocks of `frames`.
std::vector<float> padded(const std::vector<float>& signal, int tail = kMaxLag,
                          int frames = kFrames) {
  std::vector<float> v((signal.size() + tail + frames - 1) / frames * frames, 0.0f);
  std::copy(signal.begin(), signal.end(), v.begin());
  return v;
}

held_out_mixture load_mixture() {
  held_out_mixture m;
  m.speech = fixture("anc_held_out_speech.wav");
  const std::vector<float> noise = fixture("anc_held_out_noise.wav");
  if (m.speech.empty() || noise.size() != m.speech.size()) return {};
  const double noise_gain = std::sqrt(energy(m.speech) / energy(noise));
  m.padded = padded(m.speech);
  for (size_t i = 0; i < m.speech.size(); ++i)
    m.padded[i] += static_cast<float>(noise_gain * noise[i]);
  return m;
}

// The built-in canceller alone on a padded signal, in 480-frame blocks.
std::vector<float> cancelled(std::vector<float> signal) {
  halvorn_anc anc(48000, 1, kFrames);
  for (size_t i = 0; i < signal.size(); i += kFrames) anc.process(&signal[i], &signal[i]);
  return signal;
}

// The listener's output for the padded mixture.
std::vector<float> heard(const std::vector<float>& padded, int anc) {
  voice_call call;
  EXPECT_EQ(call.set(1, HVN_CONTROL_ANC_ENABLE, anc), HVN_ERROR_NONE);
  EXPECT_EQ(call.set(1, HVN_CONTROL_AGC_ENABLE, 0), HVN_ERROR_NONE);
  EXPECT_EQ(call.set(1, HVN_CONTROL_AUTO_EQ_ENABLE, 0), HVN_ERROR_NONE);
  return call.run(padded);
}

// The same through a handle of `frames` 48 kHz frames (mono talker, mono
// listener, 3D off): the listener's output, as long as the signal.
std::vector<float> heard_at(int frames, const std::vector<float>& signal, int anc) {
  std::vector<float> out(signal.size(), 0.0f);
  hvn_error_code result = HVN_ERROR_NONE;
  hvn_handle h = hvn_initialize_library(nullptr, nullptr, &result, {48000, frames, 1, false, 1});
  EXPECT_EQ(result, HVN_ERROR_NONE);
  if (h == nullptr) return out;
  hvn_create_room(h, 1);
  hvn_add_participant(h, 1, 1, "talker", {48000, 1, HVN_PARTICIPANT_SOURCE_ONLY});
  hvn_add_participant(h, 1, 2, "listener", {48000, 1, HVN_PARTICIPANT_LISTENER_ONLY});
  hvn_set_all_participants_state(h, 1, HVN_CONTROL_MIXING_3D_ENABLE, 0);
  EXPECT_EQ(hvn_set_participant_state(h, 1, 1, HVN_CONTROL_ANC_ENABLE, anc), HVN_ERROR_NONE);
  EXPECT_EQ(hvn_set_participant_state(h, 1, 1, HVN_CONTROL_AGC_ENABLE, 0), HVN_ERROR_NONE);
  EXPECT_EQ(hvn_set_participant_state(h, 1, 1, HVN_CONTROL_AUTO_EQ_ENABLE, 0), HVN_ERROR_NONE);
  for (size_t i = 0; i + frames <= signal.size(); i += frames) {
    EXPECT_EQ(hvn_input_audio_float(h, 1, 1, &signal[i], frames), HVN_ERROR_NONE);
    EXPECT_EQ(hvn_output_audio_float(h, 1, 2, &out[i]), HVN_ERROR_NONE);
  }
  hvn_destroy_library(h);
  return out;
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
  const alignment input = best_alignment(m.padded, m.speech);
  const alignment alone = best_alignment(cancelled(m.padded), m.speech);
  std::printf("SI-SDR at 0 dB SNR: input %.2f dB, canceller alone %.2f dB (lag %d): %+.2f dB\n",
              input.si_sdr_db, alone.si_sdr_db, alone.lag, alone.si_sdr_db - input.si_sdr_db);
  EXPECT_GT(alone.si_sdr_db - input.si_sdr_db, kRequiredCancellerSiSdrGainDb);
}

// Clean speech comes out the same way up as with cancellation off: an
// inverted voice flips the talker whenever the control is switched, and any
// sum of the processed and the unprocessed voice cancels. Off, the mix
// passes a mono talker to the mono listener at unit gain.
TEST(VoiceNoiseCancellation, CleanSpeechKeepsItsPolarity) {
  const std::vector<float> speech = fixture("anc_held_out_speech.wav");
  ASSERT_FALSE(speech.empty()) << "fixture missing: tests/voice/data/anc_held_out_speech.wav";
  const std::vector<float> input = padded(speech);
  const alignment off = best_alignment(heard(input, 0), speech);
  ASSERT_GT(off.gain, 0.9);
  const struct {
    const char* path;
    std::vector<float> out;
  } paths[] = {{"canceller alone", cancelled(input)}, {"control on", heard(input, 1)}};
  for (const auto& p : paths) {
    SCOPED_TRACE(p.path);
    const alignment a = best_alignment(p.out, speech);
    std::printf("clean speech, %s: projection gain %+.3f (off %+.3f), SI-SDR %.1f dB, lag %d\n",
                p.path, a.gain, off.gain, a.si_sdr_db, a.lag);
    EXPECT_GT(a.gain, 0.5 * off.gain);
  }
}

// What the control adds to a talker's delay, through the C interface at
// each frame count: the canceller's 480 samples and the denoiser adapter's
// frame (its denoised audio replaces the voice), 480 more; at 512 and 1024
// frames each of the two queues its first block, one block more each.
TEST(VoiceNoiseCancellation, ControlDelayAtEachFrameCount) {
  const std::vector<float> speech = fixture("anc_held_out_speech.wav");
  ASSERT_FALSE(speech.empty()) << "fixture missing: tests/voice/data/anc_held_out_speech.wav";
  // The first 1.5 s (two spoken names) are enough to align on.
  const std::vector<float> reference(speech.begin(), speech.begin() + 72000);
  constexpr int kMaxDelay = 3008 + kFrames;  // the longest expected, and room beyond it
  const struct {
    int frames;
    int delay;
  } cases[] = {{480, 960}, {960, 960}, {512, 1984}, {1024, 3008}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frames);
    const std::vector<float> input = padded(reference, kMaxDelay, c.frames);
    const alignment off = best_alignment(heard_at(c.frames, input, 0), reference);
    const alignment on = best_alignment(heard_at(c.frames, input, 1), reference, kMaxDelay);
    std::printf("%d frames: cancellation on lags off by %d samples (gain %+.3f, SI-SDR %.1f dB)\n",
                c.frames, on.lag - off.lag, on.gain, on.si_sdr_db);
    EXPECT_EQ(on.lag - off.lag, c.delay);
  }
}
