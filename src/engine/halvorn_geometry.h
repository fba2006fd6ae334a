#pragma once

#include <cstdint>

#include "halvorn.h"

// Direction of an offset (dx, dy, dz) in room axes (x right, y up,
// z forward), in single precision degrees:
// - azimuth -180..180, 0 straight ahead (+z), positive to the right (+x);
// - elevation -90..90 against the horizontal length, positive upwards.
// An offset without horizontal part points straight up or down (azimuth 0,
// elevation +-90), or nowhere (0, 0).
struct halvorn_direction {
  float azimuth;
  float elevation;
};

halvorn_direction hvn_direction_of(float dx, float dy, float dz);

// Integer offset b - a, computed without overflow and rounded to float.
inline float hvn_offset(int a, int b) {
  return static_cast<float>(static_cast<int64_t>(b) - static_cast<int64_t>(a));
}

// The heading that faces centre from position, truncated to whole degrees.
hvn_heading hvn_heading_towards(hvn_position position, hvn_position centre);

// Where a listener on its seat hears a source on its seat: whole degrees
// relative to the listener's heading, and the distance in room units
// (clamped to INT_MAX). The source's own heading plays no part.
struct halvorn_spherical {
  int azimuth;
  int elevation;
  int distance;
};

halvorn_spherical hvn_spherical_between(const hvn_seat& source, const hvn_seat& listener);

// Gain at which a source is queued for a listener, from their whisper and
// sidebar room numbers (0 = main room): 0, 0.25 or 1.
float hvn_audibility_gain(int source_whisper, int source_sidebar, int listener_whisper,
                          int listener_sidebar);
