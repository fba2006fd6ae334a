#pragma once

// De-esser: tames sibilance one sample at a time on channel 0 and, with two
// channels, channel 1 of a planar block, each with its own history and
// states. A sibilance sense from the second difference of the last three
// samples sets a ratio between 1 and 15.85 (24 dB), smoothed by attack and
// release; the part of the sample above a level-dependent one-pole low-pass
// is divided by it. Even and odd samples run separate ratio and low-pass
// recursions (a selector shared by both channels).
// - Latency: none. Allocates nothing. Works in place (in == out allowed).
// - The low-pass factor is kept within [0, lp]: beyond full scale it would
//   turn negative and the recursion would grow without bound. Non-finite
//   samples are treated as 0, so every recursion stays finite.
class halvorn_deesser {
 public:
  halvorn_deesser(int sample_rate, int num_channels, int frames);
  ~halvorn_deesser() = default;

  void process(const float* in, float* out);

  static constexpr double kMaxRatio = 15.848931924611133;

  // Ratio and low-pass states of one channel's set (a: set A, else set B).
  double get_ratio(int channel, bool a) const { return sets[channel][a ? 0 : 1].ratio; }
  double get_lowpass(int channel, bool a) const { return sets[channel][a ? 0 : 1].lowpass; }
  double get_intensity() const { return intensity; }
  double get_lowpass_factor() const { return lp; }

 private:
  struct state_set {
    double ratio = 1.0;
    double lowpass = 0.0;
  };
  float step(int channel, float sample, state_set& s);

  int sample_rate;
  int num_channels;
  int frames;
  double p1[2] = {0.0, 0.0};
  double p2[2] = {0.0, 0.0};
  state_set sets[2][2];  // [channel][A, B]
  double intensity;
  double intensity_squared;
  double max_ratio = kMaxRatio;
  double lp;
  bool selector = false;
};
