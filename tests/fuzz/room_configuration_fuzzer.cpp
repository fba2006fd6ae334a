// The room configuration reader and the layouts built from what it reads,
// below the library handle (no spectra are built, so an input costs
// microseconds). Checks what must hold for any text: a usable default, the
// layouts in name order, the document written back parses to itself within
// the depth limit, and every seat number gives a seat with its own id and a
// heading in range.

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "engine/halvorn_fallback_layout.h"
#include "engine/halvorn_room_configuration.h"
#include "foundation/halvorn_json_depth.h"
#include "halvorn.h"

namespace {

// Logging on, into nothing, so that every message is still formatted.
class discarding_sink : public hvn_logger_handler {
 public:
  void handle(hvn_log_level, const char*) override {}
};

void require(bool condition) {
  if (!condition) std::abort();
}

void check_seat(const halvorn_room_layout& layout, int n) {
  const hvn_seat seat = layout.get_seat(n);
  require(seat.id == n);
  require(seat.heading.azimuth_heading >= -180 && seat.heading.azimuth_heading <= 180);
  require(seat.heading.elevation_heading >= -90 && seat.heading.elevation_heading <= 90);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static discarding_sink sink;
  hvn_logger::get_logger()->initialize(&sink);
  hvn_enable_logging(true);
  hvn_set_log_level(HVN_LOG_VERBOSE);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  nlohmann::json document;
  halvorn::room_layouts built;
  try {
    document = halvorn::parse_room_configuration(text);
    built = halvorn::build_room_layouts(document);
  } catch (const std::exception&) {
    document = halvorn_fallback_room_configuration();
    built = halvorn::build_room_layouts(document);  // the fallback must always build
  }

  require(built.default_layout != nullptr);
  bool default_found = false;
  for (std::size_t i = 0; i < built.layouts.size(); ++i) {
    const halvorn_room_layout& layout = *built.layouts[i];
    if (&layout == built.default_layout) default_found = true;
    if (i > 0) require(built.layouts[i - 1]->name < layout.name);
    for (std::size_t s = 0; s < layout.seats.size(); ++s)
      require(layout.seats[s].id == static_cast<int>(s));
    const int count = static_cast<int>(layout.seats.size());
    for (int n = -2; n <= 3 * count + 2 && n <= 64; ++n) check_seat(layout, n);
    for (int n : {INT_MIN, INT_MIN + 1, INT_MAX - 1, INT_MAX}) check_seat(layout, n);
    (void)layout.get_seat_heading({INT_MAX, INT_MIN, INT_MAX});
    (void)layout.get_seat_heading({INT_MIN, INT_MAX, INT_MIN});
  }
  require(default_found);

  // The room layouts document reads back as the same value.
  const std::string written =
      document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  const nlohmann::json reread = halvorn::parse_json_with_depth_limit<nlohmann::json>(written);
  require(reread == document);
  return 0;
}
