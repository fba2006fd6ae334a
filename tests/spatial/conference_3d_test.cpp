// Binaural rendering and loudspeaker cancellation as a host hears them,
// through the C interface on the built-in tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <vector>

#include "halvorn.h"
#include "spatial/support/loudness.h"
#include "voice/support/speech.h"

namespace {

constexpr int kFrames = 480;
constexpr int kTalker = 1;
constexpr int kListener = 2;

// A room with a mono talker and a stereo listener at the origin facing +z.
class conference {
 public:
  explicit conference(int quality) {
    hvn_error_code result = HVN_ERROR_NONE;
    h = hvn_initialize_library(nullptr, nullptr, &result, {48000, kFrames, 2, false, quality});
    EXPECT_EQ(result, HVN_ERROR_NONE);
    EXPECT_EQ(hvn_create_room(h, 1), HVN_ERROR_NONE);
    EXPECT_EQ(hvn_add_participant(h, 1, kTalker, "talker", {48000, 1, HVN_PARTICIPANT_SOURCE_ONLY}),
              HVN_ERROR_NONE);
    EXPECT_EQ(
        hvn_add_participant(h, 1, kListener, "listener", {48000, 1, HVN_PARTICIPANT_LISTENER_ONLY}),
        HVN_ERROR_NONE);
    place(kListener, {0, 0, 0});
  }
  ~conference() { hvn_destroy_library(h); }
  conference(const conference&) = delete;
  conference& operator=(const conference&) = delete;

  void place(int id, hvn_position p) {
    EXPECT_EQ(hvn_set_participant_position(h, 1, id, p, {0, 0}), HVN_ERROR_NONE);
  }
  void set(hvn_audio_control control, int value) {
    EXPECT_EQ(hvn_set_participant_state(h, 1, kListener, control, value), HVN_ERROR_NONE);
  }
  // One period: the talker's block in, the listener's planar stereo out.
  std::vector<float> period(const std::vector<float>& talk) {
    EXPECT_EQ(hvn_input_audio_float(h, 1, kTalker, talk.data(), kFrames), HVN_ERROR_NONE);
    std::vector<float> out(2 * kFrames);
    EXPECT_EQ(hvn_output_audio_float(h, 1, kListener, out.data()), HVN_ERROR_NONE);
    return out;
  }

  hvn_handle h = nullptr;
};

struct ear_measures {
  double left_energy = 0, right_energy = 0;
  int left_peak = 0, right_peak = 0;
};

ear_measures measure(const std::vector<float>& left, const std::vector<float>& right) {
  ear_measures m;
  for (std::size_t t = 0; t < left.size(); ++t) {
    m.left_energy += left[t] * left[t];
    m.right_energy += right[t] * right[t];
    if (std::fabs(left[t]) > std::fabs(left[m.left_peak])) m.left_peak = static_cast<int>(t);
    if (std::fabs(right[t]) > std::fabs(right[m.right_peak])) m.right_peak = static_cast<int>(t);
  }
  return m;
}

// A click from a talker 100 units to the listener's right.
ear_measures click_from_the_right(int quality, int reverb) {
  conference c(quality);
  c.set(HVN_CONTROL_MIXING_3D_ENABLE, 1);
  c.set(HVN_CONTROL_MIXING_3D_REVERB_ENABLE, reverb);
  c.place(kTalker, {100, 0, 0});
  int azimuth = 0, elevation = 0, distance = 0;
  EXPECT_EQ(hvn_get_participant_spherical(c.h, 1, kListener, kTalker, &azimuth, &elevation,
                                          &distance),
            HVN_ERROR_NONE);
  EXPECT_EQ(azimuth, 90);
  EXPECT_EQ(distance, 100);
  std::vector<float> left, right;
  std::vector<float> talk(kFrames, 0.0f);
  talk[0] = 0.25f;
  for (int call = 0; call < 8; ++call) {
    const std::vector<float> out = c.period(talk);
    left.insert(left.end(), out.begin(), out.begin() + kFrames);
    right.insert(right.end(), out.begin() + kFrames, out.end());
    talk[0] = 0.0f;
  }
  return measure(left, right);
}

TEST(Conference3d, ATalkerOnTheRightIsLouderAndEarlierInTheRightEar) {
  for (int quality : {1, 3}) {
    for (int reverb : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "quality " << quality << ", reverb " << reverb);
      const ear_measures m = click_from_the_right(quality, reverb);
      EXPECT_GT(10 * std::log10(m.right_energy / m.left_energy), 10.0);
      EXPECT_GE(m.left_peak - m.right_peak, 30);
      EXPECT_LE(m.left_peak - m.right_peak, 40);
      // One block, the onset of the response and the limiter's look-ahead.
      EXPECT_GT(m.right_peak, kFrames);
      EXPECT_LT(m.right_peak, kFrames + 80);
    }
  }
}

TEST(Conference3d, DistanceAttenuatesByTheListenersControl) {
  // Reverb off: both distances render on the same layer, so only the gain
  // differs: 6 dB per 100 units between 100 and 200.
  double energy[2];
  for (int i = 0; i < 2; ++i) {
    conference c(1);
    c.set(HVN_CONTROL_MIXING_3D_ENABLE, 1);
    c.set(HVN_CONTROL_MIXING_3D_REVERB_ENABLE, 0);
    c.place(kTalker, {0, 0, 100 * (i + 1)});
    std::vector<float> talk(kFrames, 0.0f);
    energy[i] = 0;
    for (int call = 0; call < 6; ++call) {
      talk[0] = call == 0 ? 0.25f : 0.0f;
      for (float x : c.period(talk)) energy[i] += x * x;
    }
  }
  EXPECT_NEAR(10 * std::log10(energy[0] / energy[1]), 6.0, 0.01);
}

// The far layers carry room sound: with reverb on, a talker at 250 units
// leaves more energy after the direct sound than with reverb off.
TEST(Conference3d, ReverbAddsRoomSoundForAFarTalker) {
  double late_share[2];
  for (int reverb : {0, 1}) {
    conference c(3);
    c.set(HVN_CONTROL_MIXING_3D_ENABLE, 1);
    c.set(HVN_CONTROL_MIXING_3D_REVERB_ENABLE, reverb);
    c.set(HVN_CONTROL_MIXING_3D_ATTENUATION, 0);
    c.place(kTalker, {0, 0, 250});
    std::vector<float> left;
    std::vector<float> talk(kFrames, 0.0f);
    for (int call = 0; call < 10; ++call) {
      talk[0] = call == 0 ? 0.25f : 0.0f;
      const std::vector<float> out = c.period(talk);
      left.insert(left.end(), out.begin(), out.begin() + kFrames);
    }
    // Direct sound: the first 5 ms after the block's delay.
    double early = 0, late = 0;
    for (std::size_t t = 0; t < left.size(); ++t) {
      (t < kFrames + 240 ? early : late) += left[t] * left[t];
    }
    late_share[reverb] = late / (early + late);
  }
  EXPECT_GT(late_share[1], 2 * late_share[0]);
}

// With 480 frames per call the canceller's queues leave calls 1, 2 and 17
// silent; headphones are never silent once the talker speaks. The limiter
// behind the canceller delays by 9 samples, so a silent call still carries
// the last samples of the call before it.
TEST(Conference3d, TheLoudspeakerPairStartsWithSilentCalls) {
  for (int device : {HVN_DEVICE_HEADPHONE, HVN_DEVICE_SPEAKER}) {
    SCOPED_TRACE(device);
    conference c(1);
    c.set(HVN_CONTROL_MIXING_3D_ENABLE, 1);
    c.set(HVN_CONTROL_DEVICE, device);
    c.place(kTalker, {-100, 0, 100});
    std::vector<int> silent;
    for (int call = 1; call <= 30; ++call) {
      std::vector<float> talk(kFrames);
      for (int i = 0; i < kFrames; ++i) talk[i] = 0.3f * std::sin(0.05f * (call * kFrames + i));
      const std::vector<float> out = c.period(talk);
      float peak = 0;
      for (int i = 16; i < kFrames; ++i) {
        peak = std::fmax(peak, std::fmax(std::fabs(out[i]), std::fabs(out[kFrames + i])));
      }
      if (peak == 0) silent.push_back(call);
    }
    if (device == HVN_DEVICE_SPEAKER) {
      EXPECT_EQ(silent, (std::vector<int>{1, 2, 17}));
    } else {
      EXPECT_TRUE(silent.empty());
    }
  }
}

// The meter reads a 1 kHz tone in both channels as the standard's reference:
// a full-scale sine in one channel is -3.01 LUFS, so in two it is 0.
TEST(Conference3d, TheLoudnessMeterReadsTheReferenceTone) {
  std::vector<float> tone(48000 * 3);
  for (std::size_t i = 0; i < tone.size(); ++i)
    tone[i] = static_cast<float>(std::sin(2 * M_PI * 1000.0 * i / 48000.0));
  EXPECT_NEAR(halvorn::test::integrated_loudness(tone, tone), 0.0, 0.05);
  EXPECT_NEAR(halvorn::test::integrated_loudness(tone, std::vector<float>(tone.size(), 0.0f)),
              -3.01, 0.05);
}

// Speech through one listener on headphones, the talker at `azimuth` (3D on)
// or anywhere with 3D off: the listener's K-weighted loudness.
double speech_loudness(const std::vector<float>& speech, bool mixing_3d, int azimuth) {
  conference c(3);
  c.set(HVN_CONTROL_DEVICE, HVN_DEVICE_HEADPHONE);
  c.set(HVN_CONTROL_MIXING_3D_ENABLE, mixing_3d ? 1 : 0);
  c.set(HVN_CONTROL_MIXING_3D_REVERB_ENABLE, 0);
  c.set(HVN_CONTROL_MIXING_3D_ATTENUATION, 0);
  // The engine truncates the azimuth towards straight ahead: aim a tenth of
  // a degree beyond it.
  const int to_the_right = azimuth <= 180 ? azimuth : azimuth - 360;
  const double beyond = to_the_right % 180 == 0 ? 0.0 : std::copysign(0.1, to_the_right);
  const double a = (to_the_right + beyond) * M_PI / 180.0;
  c.place(kTalker, {static_cast<int>(std::lround(1000 * std::sin(a))), 0,
                    static_cast<int>(std::lround(1000 * std::cos(a)))});
  int heard = 0, elevation = 0, distance = 0;
  EXPECT_EQ(
      hvn_get_participant_spherical(c.h, 1, kListener, kTalker, &heard, &elevation, &distance),
      HVN_ERROR_NONE);
  EXPECT_EQ((heard + 360) % 360, azimuth);
  EXPECT_EQ(elevation, 0);
  std::vector<float> left, right;
  // The speech and then a second more, which takes in the renderer's delay.
  const std::size_t calls = (speech.size() + 48000) / kFrames;
  for (std::size_t call = 0; call < calls; ++call) {
    std::vector<float> talk(kFrames, 0.0f);
    for (std::size_t i = 0; i < kFrames && call * kFrames + i < speech.size(); ++i)
      talk[i] = speech[call * kFrames + i];
    const std::vector<float> out = c.period(talk);
    left.insert(left.end(), out.begin(), out.begin() + kFrames);
    right.insert(right.end(), out.begin() + kFrames, out.end());
  }
  return halvorn::test::integrated_loudness(left, right);
}

// Switching 3D on keeps a talker as loud as before, taken over the
// horizontal circle: the HRTF set's level is matched to the plain stereo
// mix. Single directions differ, as heads do: a talker behind is duller.
TEST(Conference3d, SpeechRoundTheListenerIsAsLoudAsWith3dOff) {
  const std::vector<float>& recorded = voice_test::speech();
  ASSERT_FALSE(recorded.empty())
      << "the alsa-utils speech recordings are missing (scripts/setup installs them)";
  // Well below the listener's limiter, as a talker after the gain control.
  float peak = 0.0f;
  for (float x : recorded) peak = std::max(peak, std::fabs(x));
  std::vector<float> speech(recorded);
  for (float& x : speech) x *= 0.1f / peak;

  const double plain = speech_loudness(speech, false, 0);
  double power_sum = 0.0;
  double ahead = 0.0, behind = 0.0;
  int directions = 0;
  for (int azimuth = 0; azimuth < 360; azimuth += 30, ++directions) {
    const double difference = speech_loudness(speech, true, azimuth) - plain;
    power_sum += std::pow(10.0, difference / 10.0);
    if (azimuth == 0) ahead = difference;
    if (azimuth == 180) behind = difference;
    std::cout << "azimuth " << azimuth << ": " << difference << " LU against 3D off\n";
  }
  const double circle = 10.0 * std::log10(power_sum / directions);
  std::cout << "3D on against 3D off (" << plain << " LUFS): power mean over the circle " << circle
            << " LU, ahead " << ahead << " LU, behind " << behind << " LU\n";
  EXPECT_NEAR(circle, 0.0, 1.0);
}

TEST(Conference3d, HalfSpanAnglesBeyondTheFilterRowsAreRefused) {
  conference c(1);
  EXPECT_EQ(hvn_set_participant_state(c.h, 1, kListener, HVN_CONTROL_HALF_SPAN_ANGLE, 89),
            HVN_ERROR_NONE);
  EXPECT_EQ(hvn_set_participant_state(c.h, 1, kListener, HVN_CONTROL_HALF_SPAN_ANGLE, 90),
            HVN_ERROR_INVALID_VALUE);
  EXPECT_EQ(hvn_set_participant_state(c.h, 1, kListener, HVN_CONTROL_HALF_SPAN_ANGLE, -1),
            HVN_ERROR_INVALID_VALUE);
}

}  // namespace
