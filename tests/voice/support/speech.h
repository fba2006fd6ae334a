#pragma once

#include <string>
#include <vector>

// Real recorded speech for the voice tests: the spoken channel names that
// Debian's alsa-utils installs (one voice, 48 kHz mono 16-bit).
namespace voice_test {

// Samples of a 16-bit PCM mono WAV file as floats (x 2^-15); empty when the
// file is missing or not that format.
std::vector<float> load_wav(const std::string& path);

// The eight spoken names one after another, each followed by 0.2 s of
// silence; empty when alsa-utils is missing.
const std::vector<float>& speech();
// The same names with pause_seconds of silence after each, as between the
// phrases of a conversation; empty when alsa-utils is missing.
std::vector<float> speech_with_pauses(double pause_seconds);
// alsa-utils' recorded noise.
const std::vector<float>& recorded_noise();

// RMS in dB (full-scale sine reads -3 dB) of v[begin, end).
double rms_db(const float* v, int n);

// Deterministic white noise in [-amplitude, amplitude].
std::vector<float> white_noise(int n, float amplitude, unsigned seed);

}  // namespace voice_test
