#pragma once

// The international long-term average speech spectrum (Byrne et al. 1994,
// J. Acoust. Soc. Am. 96(4) 2108-2120): third-octave band levels for speech
// at 70 dB overall. The generators that shape or level something for speech
// take it from here.

namespace halvorn::tools {

struct third_octave_level {
  double hz;  // centre frequency
  double db;  // level of the whole band
};

inline constexpr third_octave_level long_term_speech_spectrum[] = {
    {63, 38.6},   {80, 43.5},   {100, 54.4},   {125, 57.7},   {160, 56.8},
    {200, 60.2},  {250, 60.3},  {315, 59.0},   {400, 62.1},   {500, 62.1},
    {630, 60.5},  {800, 56.8},  {1000, 53.7},  {1250, 53.0},  {1600, 52.0},
    {2000, 48.7}, {2500, 48.1}, {3150, 46.8},  {4000, 45.6},  {5000, 44.5},
    {6300, 44.3}, {8000, 43.7}, {10000, 43.4}, {12500, 41.3}, {16000, 40.7}};

}  // namespace halvorn::tools
