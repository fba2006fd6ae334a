#include "engine/halvorn_geometry.h"

#include <climits>
#include <cmath>

#include "spatial/halvorn_audibility.h"

namespace {

constexpr float kPi = 3.1415927f;

float degrees(float radians) { return radians * 180.0f / kPi; }

int truncate_to_int(float value) {
  // Every caller's value lies within +-180 degrees or is a non-negative
  // distance; only the distance can exceed the int range.
  if (!(value < 2147483648.0f)) return INT_MAX;
  return static_cast<int>(value);
}

}  // namespace

halvorn_direction hvn_direction_of(float dx, float dy, float dz) {
  const float r = sqrtf(dx * dx + dz * dz);
  if (r == 0.0f) {
    if (dy > 0.0f) return {0.0f, 90.0f};
    if (dy < 0.0f) return {0.0f, -90.0f};
    return {0.0f, 0.0f};
  }
  // Rounding can put |dz| / r a hair above 1, outside acos.
  const float cosine = fminf(1.0f, fmaxf(-1.0f, dz / r));
  float azimuth = degrees(acosf(cosine));
  // Left of straight ahead: the azimuth turns negative. The elevation is
  // measured against the horizontal length and keeps the sign of dy.
  if (dx < 0.0f) azimuth = -azimuth;
  return {azimuth, degrees(atanf(dy / r))};
}

hvn_heading hvn_heading_towards(hvn_position position, hvn_position centre) {
  const halvorn_direction d = hvn_direction_of(hvn_offset(position.x, centre.x),
                                               hvn_offset(position.y, centre.y),
                                               hvn_offset(position.z, centre.z));
  return {truncate_to_int(d.azimuth), truncate_to_int(d.elevation)};
}

halvorn_spherical hvn_spherical_between(const hvn_seat& source, const hvn_seat& listener) {
  const float dx = hvn_offset(listener.position.x, source.position.x);
  float dy = hvn_offset(listener.position.y, source.position.y);
  float dz = hvn_offset(listener.position.z, source.position.z);

  // Tilt of the listener's head: rotate (dz, dy) by minus its elevation.
  if (listener.heading.elevation_heading != 0) {
    float phi;
    if (dz == 0.0f) {
      phi = dy > 0.0f ? 90.0f : (dy < 0.0f ? -90.0f : 0.0f);
    } else if (dz > 0.0f) {
      phi = degrees(atanf(dy / dz));
    } else if (dy == 0.0f) {
      phi = -180.0f;
    } else {
      phi = degrees(atanf(dy / dz)) - 180.0f;
    }
    const float rho = sqrtf(dz * dz + dy * dy);
    const float theta = (phi - static_cast<float>(listener.heading.elevation_heading)) / 180.0f * kPi;
    dy = rho * sinf(theta);
    dz = rho * cosf(theta);
  }

  const float d = sqrtf(dy * dy + dx * dx + dz * dz);
  const halvorn_direction direction = hvn_direction_of(dx, dy, dz);

  // Turn of the listener's head; a source straight above or below stays at 0.
  float azimuth = direction.azimuth;
  if (dx != 0.0f || dz != 0.0f) azimuth -= static_cast<float>(listener.heading.azimuth_heading);
  if (azimuth > 180.0f) azimuth -= 360.0f;
  if (azimuth < -180.0f) azimuth += 360.0f;

  return {truncate_to_int(azimuth), truncate_to_int(direction.elevation), truncate_to_int(d)};
}

float hvn_audibility_gain(int source_whisper, int source_sidebar, int listener_whisper,
                          int listener_sidebar) {
  return halvorn::audibility_gain(source_whisper, source_sidebar, listener_whisper,
                                  listener_sidebar);
}
