#pragma once

// Diffuse-field equalisation of the HRTF set. Headphones are tuned to a
// roughly diffuse-field response themselves, so the part of the set that is
// common to all directions (above all the ear-canal resonance) would colour
// every talker twice. One filter, the same for both ears and every
// direction, removes it and leaves the interaural and directional cues.

#include <vector>

#include "direct_grid.h"

namespace halvorn::tables {

// Solid angle of each grid slot, as a share of the sphere (they sum to 1):
// each elevation row stands for the band of +-15 degrees around it, split
// evenly among its 24 azimuths; the poles for the caps above 75 degrees.
std::vector<double> slot_weights();

// Power average over the sphere of both ears' magnitude responses of the
// pairs (one per grid slot), at bins 0 ... n/2 of an n-point transform.
std::vector<double> diffuse_field_power(const std::vector<hrir_pair>& pairs, int n);

// Taps of the equaliser of the grid's diffuse-field response.
inline constexpr int equaliser_taps = 1024;

// The minimum-phase filter whose magnitude is the inverse of the grid's
// diffuse-field response smoothed to a third of an octave, its gain held
// at the band edges outside 100 Hz to 16 kHz and limited everywhere against
// its gain at 1 kHz, and levelled so that speech from the horizontal circle
// is as loud through the equalised pairs as in the plain mix
// (speech_level.h). equaliser_taps long, faded out at the end.
std::vector<double> diffuse_field_equaliser(const std::vector<hrir_pair>& pairs);

// x convolved with h, cut to `length` samples.
std::vector<double> convolve(const std::vector<double>& x, const std::vector<double>& h, int length);

}  // namespace halvorn::tables
