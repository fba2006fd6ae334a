// The voice stages on real recorded speech, through the C interface: one
// talker, one listener, 3D off.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <limits>
#include <numeric>
#include <vector>

#include "foundation/halvorn_transform.h"
#include "voice/halvorn_agc.h"
#include "voice/halvorn_auto_eq.h"
#include "voice/halvorn_rnn.h"
#include "voice/support/speech.h"
#include "voice/support/voice_call.h"

namespace {

using voice_test::voice_call;

constexpr int kFrames = 480;

std::vector<float> looped_speech(double seconds, double gain_db) {
  const std::vector<float>& s = voice_test::speech();
  std::vector<float> v;
  const size_t n = static_cast<size_t>(seconds * 48000.0) / kFrames * kFrames;
  const float g = static_cast<float>(std::pow(10.0, gain_db / 20.0));
  while (v.size() < n) v.insert(v.end(), s.begin(), s.end());
  v.resize(n);
  for (float& x : v) x *= g;
  return v;
}

// The gain control's own meter on a signal: the mean weighted loudness, in
// dB, of the 240-sample sub-blocks from `from` on that the adapter marks as
// speech (the sub-blocks its level is learnt from).
double meter(const std::vector<float>& signal, size_t from) {
  halvorn_rnn rnn(kFrames, 1);
  halvorn_agc agc(1, kFrames);
  std::vector<float> block(kFrames), scratch(kFrames);
  double sum = 0.0;
  int count = 0;
  for (size_t i = 0; i + kFrames <= signal.size(); i += kFrames) {
    std::copy(signal.begin() + i, signal.begin() + i + kFrames, block.begin());
    const float vad = rnn.process(block.data(), scratch.data());
    if (i < from || !(vad > 0.85f)) continue;
    for (int k = 0; k < 2; ++k) {
      sum += agc.compute_loudness(block.data() + 240 * k);
      ++count;
    }
  }
  return sum / count;
}

// The level a gain control fed the signal has learnt (its smoothed
// loudness), averaged over the blocks from `from` on.
double learnt_level(const std::vector<float>& signal, size_t from) {
  halvorn_rnn rnn(kFrames, 1);
  halvorn_agc agc(1, kFrames);
  std::vector<float> block(kFrames), scratch(kFrames);
  double sum = 0.0;
  int count = 0;
  for (size_t i = 0; i + kFrames <= signal.size(); i += kFrames) {
    std::copy(signal.begin() + i, signal.begin() + i + kFrames, block.begin());
    const float vad = rnn.process(block.data(), scratch.data());
    agc.process(block.data(), vad);
    if (i >= from) {
      sum += agc.get_smoothed_loudness();
      ++count;
    }
  }
  return sum / count;
}

#define REQUIRE_SPEECH()                  \
  ASSERT_FALSE(voice_test::speech().empty()) \
      << "alsa-utils' recorded voice is missing: run scripts/setup, which installs alsa-utils"

// A talker 15 dB below the window's centre is raised and one 10 dB above it
// lowered, both to within a few dB of the window once settled. They do not
// land inside it: pauses of more than 100 silent sub-blocks reset a low
// learnt level to -24.2 dB, and rises are learnt faster than falls (0.97
// against 0.99), so the learnt level sits above the mean speech level.
TEST(VoiceSpeech, GainControlBringsTalkersTowardTheWindow) {
  REQUIRE_SPEECH();
  const double raw = meter(looped_speech(20.0, 0.0), 48000 * 10);
  std::printf("recorded speech meters %.2f dB\n", raw);
  const double centre = -24.2;
  for (const double offset : {-15.0, 10.0}) {
    SCOPED_TRACE(offset);
    const std::vector<float> in = looped_speech(40.0, centre + offset - raw);
    voice_call call;
    ASSERT_EQ(call.set(1, HVN_CONTROL_AGC_ENABLE, 1), HVN_ERROR_NONE);
    const std::vector<float> out = call.run(in);
    const size_t settled = 48000 * 20;
    const double before = meter(in, settled);
    const double after = meter(out, settled);
    const double learnt_before = learnt_level(in, settled);
    const double learnt_after = learnt_level(out, settled);
    std::printf("talker %+.0f dB: speech sub-blocks meter %.2f dB in, %.2f dB out; learnt level "
                "%.2f dB in, %.2f dB out (window -25.2 .. -23.2)\n",
                offset, before, after, learnt_before, learnt_after);
    const double distance_before = std::fabs(before - centre);
    const double distance_after = std::fabs(after - centre);
    EXPECT_LT(distance_after, distance_before - 5.0);
    EXPECT_LT(std::fabs(learnt_after - centre), 5.0);
  }
}

// 30 dB below, most speech sub-blocks are more than 20 dB under the learnt
// level, which holds it: only the loudest pull it down, and the talker is
// raised by far less than the 30 dB it lacks.
TEST(VoiceSpeech, TalkerThirtyDbBelowIsHeld) {
  REQUIRE_SPEECH();
  const double raw = meter(looped_speech(20.0, 0.0), 48000 * 10);
  const std::vector<float> in = looped_speech(30.0, -24.2 - 30.0 - raw);
  voice_call call;
  ASSERT_EQ(call.set(1, HVN_CONTROL_AGC_ENABLE, 1), HVN_ERROR_NONE);
  const std::vector<float> out = call.run(in);
  const size_t settled = 48000 * 10;
  const double before = voice_test::rms_db(in.data() + settled, static_cast<int>(in.size() - settled));
  const double after =
      voice_test::rms_db(out.data() + settled, static_cast<int>(out.size() - settled - 1000));
  std::printf("talker -30 dB: input RMS %.2f dB, output RMS %.2f dB (raised %.2f dB)\n", before,
              after, after - before);
  EXPECT_LT(after - before, 15.0);
}

// The same talker with pauses between phrases, as in a conversation, so that
// pauses of more than 0.25 s reset its level to the window: the hold still
// keeps it from being boosted up to the window. 33 dB below it is not
// raised at all (printed, for the README's figure).
TEST(VoiceSpeech, QuietTalkerWithPausesIsHeld) {
  ASSERT_FALSE(voice_test::speech().empty())
      << "the alsa-utils recordings are missing (scripts/setup installs them)";
  const double raw = meter(looped_speech(20.0, 0.0), 48000 * 10);
  const size_t length = 48000 * 30;
  const size_t settled = 48000 * 10;
  for (const double pause : {0.5, 1.0}) {
    const std::vector<float> phrases = voice_test::speech_with_pauses(pause);
    for (const double below : {30.0, 33.0}) {
      SCOPED_TRACE(pause);
      SCOPED_TRACE(below);
      const float gain = static_cast<float>(std::pow(10.0, (-24.2 - below - raw) / 20.0));
      std::vector<float> in;
      while (in.size() < length) in.insert(in.end(), phrases.begin(), phrases.end());
      in.resize(length);
      for (float& x : in) x *= gain;
      voice_call call;
      ASSERT_EQ(call.set(1, HVN_CONTROL_AGC_ENABLE, 1), HVN_ERROR_NONE);
      const std::vector<float> out = call.run(in);
      const int n = static_cast<int>(length - settled - 1000);
      const double before = voice_test::rms_db(in.data() + settled, n);
      const double after = voice_test::rms_db(out.data() + settled, n);
      std::printf("talker -%.0f dB, %.1f s pauses: input RMS %.2f dB, output RMS %.2f dB over "
                  "seconds 10-30 (raised %.2f dB)\n",
                  below, pause, before, after, after - before);
      EXPECT_LT(after - before, 15.0);
    }
  }
}

// A first-order tilt of +-6 dB per octave.
std::vector<float> tilted(const std::vector<float>& x, int sign) {
  std::vector<float> y(x.size());
  double state = 0.0;
  for (size_t i = 0; i < x.size(); ++i) {
    if (sign > 0) {
      y[i] = static_cast<float>(4.0 * (x[i] - state));  // difference: rising
      state = x[i];
    } else {
      state = 0.97 * state + x[i];  // leaky sum: falling above 230 Hz
      y[i] = static_cast<float>(0.25 * state);
    }
  }
  return y;
}

// Deviation of a signal's long-term spectrum from the equaliser's target, in
// the third-octave bands 200 Hz to 12.5 kHz, after removing the mean offset: the
// RMS over bands of the remaining difference, in dB.
double deviation_from_target(const std::vector<float>& x, size_t from, size_t to) {
  halvorn_FFT fft(2048, true);
  fft.flush();
  std::vector<Ipp32fc> spectrum(2048);
  std::vector<double> power(1024, 0.0);
  for (size_t i = from; i + kFrames <= to; i += kFrames) {
    fft.RFFT(x.data() + i, kFrames, spectrum.data(), 2048);
    for (int k = 0; k < 1024; ++k)
      power[k] += spectrum[k].re * spectrum[k].re + spectrum[k].im * spectrum[k].im;
  }
  halvorn_auto_EQ eq(48000, 1, kFrames);
  const auto& bands = eq.get_bands();
  std::vector<double> diff;
  for (int j = 4; j <= 22; ++j) {
    double p = 0.0, t = 0.0;
    for (int k = bands[j].low_bin; k < bands[j].high_bin; ++k) {
      p += power[k];
      t += std::pow(10.0, target_values[k] / 10.0);
    }
    diff.push_back(10.0 * std::log10(p / t));
  }
  const double mean = std::accumulate(diff.begin(), diff.end(), 0.0) / diff.size();
  double sq = 0.0;
  for (double d : diff) sq += (d - mean) * (d - mean);
  return std::sqrt(sq / diff.size());
}

TEST(VoiceSpeech, EqualiserMovesATiltedTalkerTowardTheTarget) {
  REQUIRE_SPEECH();
  const std::vector<float> speech = looped_speech(20.0, -6.0);
  for (const int sign : {+1, -1}) {
    SCOPED_TRACE(sign);
    const std::vector<float> in = tilted(speech, sign);
    voice_call call;
    ASSERT_EQ(call.set(1, HVN_CONTROL_AUTO_EQ_ENABLE, 1), HVN_ERROR_NONE);
    const std::vector<float> out = call.run(in);
    const size_t from = 48000 * 10;
    const double before = deviation_from_target(in, from, in.size());
    const double after = deviation_from_target(out, from, out.size());
    std::printf("tilt %+d dB/octave: deviation from the target %.2f dB before, %.2f dB after\n",
                6 * sign, before, after);
    EXPECT_LT(after, before);
  }
}

// The equaliser is refused for a talker whose input is not 48 kHz.
TEST(VoiceSpeech, EqualiserRefusedBelow48k) {
  voice_call call(16000);
  EXPECT_EQ(call.set(1, HVN_CONTROL_AUTO_EQ_ENABLE, 1), HVN_ERROR_INVALID_CONTROL);
  EXPECT_EQ(call.set(1, HVN_CONTROL_AUTO_EQ_ENABLE, 0), HVN_ERROR_INVALID_CONTROL);
  EXPECT_EQ(call.set(1, HVN_CONTROL_AGC_ENABLE, 1), HVN_ERROR_NONE);
  EXPECT_EQ(call.set(1, HVN_CONTROL_ANC_ENABLE, 1), HVN_ERROR_NONE);
}

// Energy of x[from .. from + 480) in the bins of lo .. hi Hz of a 2048-point
// transform.
double band_energy(halvorn_FFT& fft, std::vector<Ipp32fc>& spectrum, const float* x, double lo,
                   double hi) {
  fft.RFFT(x, kFrames, spectrum.data(), 2048);
  double e = 0.0;
  for (int k = static_cast<int>(lo / 23.4375); k <= static_cast<int>(hi / 23.4375); ++k)
    e += spectrum[k].re * spectrum[k].re + spectrum[k].im * spectrum[k].im;
  return e;
}

// Gain control on: the chain's output against the same adapter and gain
// control without the de-esser. During /s/ sounds the 5-10 kHz energy is
// lower; in vowels the 200 Hz - 2 kHz band changes by less than 1 dB.
TEST(VoiceSpeech, DeesserTamesSibilantsOnly) {
  REQUIRE_SPEECH();
  const std::vector<float> in = looped_speech(12.0, 0.0);
  voice_call call;
  ASSERT_EQ(call.set(1, HVN_CONTROL_AGC_ENABLE, 1), HVN_ERROR_NONE);
  const std::vector<float> out = call.run(in);

  halvorn_rnn rnn(kFrames, 1);
  halvorn_agc agc(1, kFrames);
  std::vector<float> reference;
  std::vector<float> block(kFrames), scratch(kFrames);
  for (size_t i = 0; i + kFrames <= in.size(); i += kFrames) {
    std::copy(in.begin() + i, in.begin() + i + kFrames, block.begin());
    const float vad = rnn.process(block.data(), scratch.data());
    agc.process(block.data(), vad);
    reference.insert(reference.end(), block.begin(), block.end());
  }
  // The listener's limiter delays by its look-ahead: align on the best match.
  int delay = 0;
  double best = std::numeric_limits<double>::max();
  for (int d = 0; d < 40; ++d) {
    double e = 0.0;
    for (size_t i = 48000; i < 96000; ++i) e += std::fabs(out[i + d] - reference[i]);
    if (e < best) best = e, delay = d;
  }
  halvorn_FFT fft(2048, true);
  fft.flush();
  std::vector<Ipp32fc> spectrum(2048);
  double sib_in = 0, sib_out = 0, vowel_in = 0, vowel_out = 0;
  int sib_frames = 0, vowel_frames = 0;
  for (size_t i = 48000; i + kFrames + delay < reference.size(); i += kFrames) {
    const float* r = reference.data() + i;
    const float* o = out.data() + i + delay;
    const double high = band_energy(fft, spectrum, r, 5000, 10000);
    const double low = band_energy(fft, spectrum, r, 200, 2000);
    if (high + low < 1e-6) continue;
    if (high > 2.0 * low) {
      sib_in += high;
      sib_out += band_energy(fft, spectrum, o, 5000, 10000);
      ++sib_frames;
    } else if (low > 100.0 * high) {
      vowel_in += low;
      vowel_out += band_energy(fft, spectrum, o, 200, 2000);
      ++vowel_frames;
    }
  }
  ASSERT_GT(sib_frames, 10);
  ASSERT_GT(vowel_frames, 10);
  const double sib_db = 10.0 * std::log10(sib_out / sib_in);
  const double vowel_db = 10.0 * std::log10(vowel_out / vowel_in);
  std::printf("de-esser: sibilant 5-10 kHz %.2f dB over %d frames, vowel 0.2-2 kHz %.2f dB over %d "
              "frames (delay %d)\n",
              sib_db, sib_frames, vowel_db, vowel_frames, delay);
  EXPECT_LT(sib_db, -1.0);
  EXPECT_LT(std::fabs(vowel_db), 1.0);
}

// The adapter's voice activity: high on speech, low on digital silence and
// on steady noise.
TEST(VoiceSpeech, VoiceActivityFollowsSpeech) {
  REQUIRE_SPEECH();
  const std::vector<float>& s = voice_test::speech();
  auto mean_vad = [](const std::vector<float>& x, bool only_loud) {
    halvorn_rnn rnn(kFrames, 1);
    std::vector<float> block(kFrames);
    double sum = 0.0;
    int n = 0;
    for (size_t i = 0; i + kFrames <= x.size(); i += kFrames) {
      std::copy(x.begin() + i, x.begin() + i + kFrames, block.begin());
      const double level = voice_test::rms_db(block.data(), kFrames);
      const float vad = rnn.process(block.data(), block.data());
      if (i < 48000 / 2) continue;  // let the network settle
      if (only_loud && level < -40.0) continue;
      sum += vad;
      ++n;
    }
    return sum / n;
  };
  std::vector<float> noise = voice_test::recorded_noise();
  ASSERT_FALSE(noise.empty()) << "alsa-utils' recorded noise is missing: run scripts/setup";
  while (noise.size() < 48000 * 5) noise.insert(noise.end(), noise.begin(), noise.end());
  const double speech_vad = mean_vad(s, true);
  const double silence_vad = mean_vad(std::vector<float>(48000 * 3, 0.0f), false);
  const double noise_vad = mean_vad(noise, false);
  const double white_vad = mean_vad(voice_test::white_noise(48000 * 5, 0.05f, 12), false);
  std::printf("voice activity: speech %.3f, silence %.3f, recorded noise %.3f, white noise %.3f\n",
              speech_vad, silence_vad, noise_vad, white_vad);
  EXPECT_GT(speech_vad, 0.6);
  EXPECT_LT(silence_vad, 0.05);
  EXPECT_LT(noise_vad, 0.2);
  EXPECT_LT(white_vad, 0.2);
}

}  // namespace
