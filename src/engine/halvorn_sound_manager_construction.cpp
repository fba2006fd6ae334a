// Construction and destruction of the library root.
#include <exception>
#include <fstream>

#include "engine/halvorn_exception.h"
#include "engine/halvorn_fallback_layout.h"
#include "engine/halvorn_kit_initialization.h"
#include "engine/halvorn_sound_manager.h"

namespace {

// Room for 204 rooms: 256 buckets at the map's maximum load of 80 %.
constexpr size_t initial_room_capacity = 204;

}  // namespace

halvorn_sound_manager::halvorn_sound_manager(const char* room_configuration_path,
                                             const char* /*websocket_configuration_path*/,
                                             hvn_library_configuration configuration) {
  // Nothing is read or built before the configuration has been accepted.
  halvorn_check_library_configuration(configuration);
  rooms.reserve(initial_room_capacity);
  load_room_configuration(room_configuration_path);

  // This build has no websocket server; the handle works without it, as it
  // does when the server's configuration cannot be read.
  hvn_logger::get_logger()->log(
      HVN_LOG_WARNING,
      "The library will work properly except hvn_enable_websockets and "
      "hvn_send_custom_websocket_event");

  halvorn_initialize_kit_once();
  common = halvorn_make_common_object(configuration);
  // Transformed once here, so rendering only multiplies spectra.
  dataset_spectra = std::make_unique<halvorn::dataset_spectra>(&common);
}

halvorn_sound_manager::~halvorn_sound_manager() {
  // The handle's last call: nothing else runs on it any more. Rooms go
  // before the layouts they point at.
  rooms.clear();
  default_layout = nullptr;
  layouts.clear();
  dataset_spectra.reset();
}

void halvorn_sound_manager::load_room_configuration(const char* path) {
  try {
    if (path == nullptr) {
      throw halvorn_exception(
          HVN_LOG_WARNING, HVN_ERROR_INVALID_VALUE,
          "You disabled custom room layouts by using NULL for the room layout file path.");
    }
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open()) {
      throw halvorn_exception(
          HVN_LOG_WARNING, HVN_ERROR_INVALID_VALUE,
          "%s does not exist. Please check the path to your room configuration file is correct",
          path);
    }
    // One value, a leading byte-order mark skipped, anything after it ignored.
    file >> room_configuration;
    init_room_layouts();
  } catch (const std::exception&) {
    // Already logged when it was a refusal of ours; the JSON library's
    // errors are not logged.
    room_configuration = halvorn_fallback_room_configuration();
    init_room_layouts();
    hvn_logger::get_logger()->log(
        HVN_LOG_WARNING, "The library will still function but it will use the fallback room layout");
  }
}

void halvorn_sound_manager::init_room_layouts() {
  if (!room_configuration.is_object() || !room_configuration.contains("room_list")) {
    throw halvorn_exception(HVN_LOG_WARNING, HVN_ERROR_DATA_NULL,
                            "The Room Configuration file is missing the 'room_list' property");
  }
  if (!room_configuration.contains("default")) {
    throw halvorn_exception(HVN_LOG_WARNING, HVN_ERROR_DATA_NULL,
                            "The Room Configuration file is missing its 'default' property");
  }
  const nlohmann::json room_list = room_configuration.at("room_list");
  const std::string default_name = room_configuration.at("default").get<std::string>();

  // Built aside and adopted only when the document names a usable default,
  // so that a refused document leaves no layouts behind.
  std::vector<std::unique_ptr<halvorn_room_layout>> built;
  halvorn_room_layout* chosen = nullptr;
  for (auto member = room_list.begin(); member != room_list.end(); ++member) {
    // key() throws for the elements of anything but an object.
    auto layout = std::make_unique<halvorn_room_layout>(member.key(), member.value());
    if (layout->name == default_name) chosen = layout.get();
    built.push_back(std::move(layout));
  }
  if (chosen == nullptr) {
    throw halvorn_exception(HVN_LOG_WARNING, HVN_ERROR_DATA_NULL,
                            "The Room Configuration file's 'default' property names no room "
                            "layout of its 'room_list'");
  }
  layouts = std::move(built);
  default_layout = chosen;
  layouts_json = room_configuration.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
