#include <gtest/gtest.h>

#include <climits>

#include "engine/halvorn_geometry.h"

namespace {

hvn_seat at(int x, int y, int z, int azimuth_heading = 0, int elevation_heading = 0) {
  return {-1, {x, y, z}, {azimuth_heading, elevation_heading}};
}

}  // namespace

// The heading a seat gets, facing the layout's centre.
TEST(GeometryTest, SeatHeadingFacesTheCentre) {
  const struct {
    hvn_position centre;
    hvn_position seat;
    int azimuth;
    int elevation;
  } cases[] = {
      {{0, 0, 0}, {0, 0, -100}, 0, 0},
      {{0, 0, 0}, {100, 0, 0}, -90, 0},
      {{0, 0, 0}, {-100, 0, 0}, 90, 0},
      {{0, 0, 0}, {0, 0, 100}, 180, 0},
      {{0, 0, 0}, {30, 0, -100}, -16, 0},
      {{0, 0, 0}, {0, -10, 0}, 0, 90},
      {{0, 0, 0}, {0, 10, 0}, 0, -90},
      {{0, 0, 0}, {0, 0, 0}, 0, 0},
      {{0, 50, 0}, {0, 0, -100}, 0, 26},
      {{0, 50, 0}, {100, 0, 0}, -90, 26},
      // The elevation is taken against the horizontal length (100.5), not
      // against dx (10), which would give 78.
      {{0, 50, 0}, {-10, 0, -100}, 5, 26},
      // Upwards on the listener's left stays upwards.
      {{0, 50, 0}, {10, 0, -100}, -5, 26},
      {{0, -50, 0}, {10, 0, -100}, -5, -26},
      // Coordinates at the ends of the int range do not overflow.
      {{INT_MAX, 0, 0}, {INT_MIN, 0, 0}, 90, 0},
      {{0, INT_MIN, 0}, {0, INT_MAX, INT_MAX}, 180, -63},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "centre " << c.centre.x << "," << c.centre.y << ","
                                    << c.centre.z << " seat " << c.seat.x << "," << c.seat.y
                                    << "," << c.seat.z);
    const hvn_heading h = hvn_heading_towards(c.seat, c.centre);
    EXPECT_EQ(h.azimuth_heading, c.azimuth);
    EXPECT_EQ(h.elevation_heading, c.elevation);
  }
}

TEST(GeometryTest, WhereTheListenerHearsTheSource) {
  const struct {
    const char* what;
    hvn_seat listener;
    hvn_seat source;
    int azimuth;
    int elevation;
    int distance;
  } cases[] = {
      {"ahead", at(0, 0, 0), at(0, 0, 100), 0, 0, 100},
      {"right", at(0, 0, 0), at(100, 0, 0), 90, 0, 100},
      {"left", at(0, 0, 0), at(-100, 0, 0), -90, 0, 100},
      {"behind", at(0, 0, 0), at(0, 0, -100), 180, 0, 100},
      {"above", at(0, 0, 0), at(0, 100, 0), 0, 90, 100},
      {"below", at(0, 0, 0), at(0, -100, 0), 0, -90, 100},
      {"above, listener turned", at(0, 0, 0, 90), at(0, 100, 0), 0, 90, 100},
      {"same place", at(5, 5, 5), at(5, 5, 5), 0, 0, 0},
      {"turned right", at(0, 0, 0, 90), at(100, 0, 0), 0, 0, 100},
      {"turned left, behind wraps", at(0, 0, 0, -90), at(0, 0, -100), -90, 0, 100},
      {"source heading plays no part", at(0, 0, 0), hvn_seat{3, {100, 0, 0}, {77, -45}}, 90, 0,
       100},
      {"listener looks up", at(0, 0, 0, 0, 90), at(0, 100, 0), 0, 0, 100},
      {"listener tilted 10", at(0, 0, 0, 0, 10), at(0, 50, 100), 0, 16, 111},
      // Elevation against the horizontal length: 100 up at 1000 ahead is
      // about 5.7 degrees up, not 89.
      {"far ahead, a little up", at(0, 0, 0), at(1, 100, 1000), 0, 5, 1004},
      {"far ahead, a little up, left", at(0, 0, 0), at(-1, 100, 1000), 0, 5, 1004},
      {"up and to the left", at(0, 0, 0), at(-100, 100, 0), -90, 45, 141},
      {"down and to the right", at(0, 0, 0), at(100, -100, 0), 90, -45, 141},
      {"up, right and behind", at(0, 0, 0), at(100, 100, -100), 135, 35, 173},
      // Offsets beyond the int range: no overflow, distance clamped.
      {"far right", at(INT_MIN, 0, 0), at(INT_MAX, 0, 0), 90, 0, INT_MAX},
      {"far left", at(INT_MAX, 0, 0), at(INT_MIN, 0, 0), -90, 0, INT_MAX},
      {"far behind", at(0, 0, INT_MAX), at(0, 0, INT_MIN), 180, 0, INT_MAX},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const halvorn_spherical s = hvn_spherical_between(c.source, c.listener);
    EXPECT_EQ(s.azimuth, c.azimuth);
    EXPECT_EQ(s.elevation, c.elevation);
    EXPECT_EQ(s.distance, c.distance);
  }
}

TEST(GeometryTest, WhisperAndSidebarGains) {
  const struct {
    int ws, ss, wl, sl;
    float gain;
  } cases[] = {
      {0, 0, 0, 0, 1.0f},   // main room to main room
      {0, 0, 3, 0, 0.25f},  // main room into a whisper room
      {0, 0, 0, 2, 0.0f},   // main room into a sidebar
      {0, 0, 3, 2, 0.0f},   // the sidebar wins over the whisper room
      {3, 0, 3, 0, 1.0f},   // whisperers hear each other
      {3, 1, 3, 4, 1.0f},   // whatever the sidebars
      {3, 0, 4, 0, 0.0f},   // another whisper room
      {3, 0, 0, 0, 0.0f},   // the main room does not hear a whisper
      {0, 2, 5, 2, 1.0f},   // same sidebar, listener also whispering
      {0, 2, 0, 1, 0.0f},   // another sidebar
      {0, 2, 0, 0, 0.0f},   // the main room does not hear a sidebar
  };
  for (const auto& c : cases)
    EXPECT_EQ(hvn_audibility_gain(c.ws, c.ss, c.wl, c.sl), c.gain)
        << c.ws << " " << c.ss << " " << c.wl << " " << c.sl;
}
