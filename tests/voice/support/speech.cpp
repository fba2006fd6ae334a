/*
 * Loads the spoken recordings from the system ALSA sound directory and builds test signals.
 * load_wav walks the RIFF chunks, remembers whether a "fmt " chunk declared 16-bit mono PCM, and
 * converts the first "data" chunk that follows it. speech_with_pauses joins the named files with
 * silence. speech and recorded_noise each build their vector once, on first call, in a
 * function-local static. rms_db and white_noise keep no state.
 */
#include "voice/support/speech.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

namespace voice_test {

namespace {

const char* const kSoundDir = "/usr/share/sounds/alsa/";

// p[3] is widened before the shift by 24, so its top bit lands in an unsigned value, not in a
// signed int.
uint32_t le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24; }
uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

}  // namespace

std::vector<float> load_wav(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)),
                                   std::istreambuf_iterator<char>());
  std::vector<float> samples;
  // A missing file reads as no bytes, so it also returns empty here.
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0) return samples;
  size_t pos = 12;
  bool pcm16_mono = false;
  while (pos + 8 <= bytes.size()) {
    const uint32_t size = le32(&bytes[pos + 4]);
    const unsigned char* body = &bytes[pos + 8];
    if (std::memcmp(&bytes[pos], "fmt ", 4) == 0 && size >= 16)
      pcm16_mono = le16(body) == 1 && le16(body + 2) == 1 && le16(body + 14) == 16;
    if (std::memcmp(&bytes[pos], "data", 4) == 0 && pcm16_mono) {
      // The count is limited to the bytes actually present, so a truncated file yields fewer
      // samples.
      const size_t n = std::min<size_t>(size, bytes.size() - pos - 8) / 2;
      for (size_t i = 0; i < n; ++i)
        samples.push_back(static_cast<int16_t>(le16(body + 2 * i)) / 32768.0f);
      return samples;
    }
    // Chunks are padded to even length: a size of 7 advances pos by 16.
    pos += 8 + size + (size & 1);
  }
  return samples;
}

std::vector<float> speech_with_pauses(double pause_seconds) {
  // This rounds to the nearest sample: 0.2 s gives 9600.
  const size_t pause = static_cast<size_t>(pause_seconds * 48000.0 + 0.5);
  std::vector<float> v;
  for (const char* name : {"Front_Center", "Front_Left", "Front_Right", "Rear_Center",
                           "Rear_Left", "Rear_Right", "Side_Left", "Side_Right"}) {
    const std::vector<float> part = load_wav(std::string(kSoundDir) + name + ".wav");
    v.insert(v.end(), part.begin(), part.end());
    // A missing file adds no pause, so with every file missing the result is empty.
    if (!part.empty()) v.insert(v.end(), pause, 0.0f);
  }
  return v;
}

const std::vector<float>& speech() {
  static const std::vector<float> all = speech_with_pauses(0.2);
  return all;
}

const std::vector<float>& recorded_noise() {
  static const std::vector<float> v = load_wav(std::string(kSoundDir) + "Noise.wav");
  return v;
}

double rms_db(const float* v, int n) {
  double sum = 0.0;
  for (int i = 0; i < n; ++i) sum += static_cast<double>(v[i]) * v[i];
  // The 1e-30 keeps log10 finite on silence, which reads -300 dB; n must be positive.
  return 10.0 * std::log10(sum / n + 1e-30);
}

std::vector<float> white_noise(int n, float amplitude, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> dist(-amplitude, amplitude);
  std::vector<float> v(static_cast<size_t>(n));
  for (float& x : v) x = dist(gen);
  return v;
}

}  // namespace voice_test
