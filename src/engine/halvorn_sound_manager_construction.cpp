// Construction and destruction of the library root.
#include <exception>
#include <string>

#include "engine/halvorn_exception.h"
#include "engine/halvorn_fallback_layout.h"
#include "engine/halvorn_kit_initialization.h"
#include "engine/halvorn_room_configuration.h"
#include "engine/halvorn_sound_manager.h"
#include "foundation/halvorn_file_text.h"
#include "server/halvorn_websocket_server.h"

namespace {

// Room for 204 rooms: 256 buckets at the map's maximum load of 80 %.
constexpr size_t initial_room_capacity = 204;

}  // namespace

halvorn_sound_manager::halvorn_sound_manager(const char* room_configuration_path,
                                             const char* websocket_configuration_path,
                                             hvn_library_configuration configuration) {
  // Nothing is read or built before the configuration has been accepted.
  halvorn_check_library_configuration(configuration);
  rooms.reserve(initial_room_capacity);
  load_room_configuration(room_configuration_path);

  try {
    // Built only; hvn_enable_websockets starts it.
    websocket_server = std::make_unique<hvn_websocket_server>(websocket_configuration_path);
    websocket_server->handle = reinterpret_cast<hvn_handle>(this);
  } catch (const std::exception&) {
    // The reader's own refusal was logged; the JSON library's is not.
    websocket_server.reset();
    hvn_logger::get_logger()->log(
        HVN_LOG_WARNING,
        "The library will work properly except hvn_enable_websockets and "
        "hvn_send_custom_websocket_event");
  }

  halvorn_initialize_kit_once();
  common = halvorn_make_common_object(configuration);
  // Transformed once here, so rendering only multiplies spectra.
  dataset_spectra = std::make_unique<halvorn::dataset_spectra>(&common);
}

halvorn_sound_manager::~halvorn_sound_manager() {
  // The server's loop and the demo feeders call into this handle, so they
  // end before any room goes.
  if (websocket_server != nullptr) {
    if (websocket_server->is_running()) websocket_server->stop();
    websocket_server->stop_all_demo_tracks();
    event_managers.remove(websocket_server.get());
  }
  // The handle's last call: nothing else runs on it any more. Rooms go
  // before the layouts they point at.
  rooms.clear();
  default_layout = nullptr;
  layouts.clear();
  websocket_server.reset();
  dataset_spectra.reset();
}

void halvorn_sound_manager::load_room_configuration(const char* path) {
  try {
    if (path == nullptr) {
      throw halvorn_exception(
          HVN_LOG_WARNING, HVN_ERROR_INVALID_VALUE,
          "You disabled custom room layouts by using NULL for the room layout file path.");
    }
    const halvorn::file_text file = halvorn::read_file_text(path);
    if (file.result == halvorn::file_text::outcome::cannot_open) {
      throw halvorn_exception(
          HVN_LOG_WARNING, HVN_ERROR_INVALID_VALUE,
          "%s does not exist. Please check the path to your room configuration file is correct",
          path);
    }
    if (file.result != halvorn::file_text::outcome::read) {
      throw halvorn_exception(HVN_LOG_WARNING, HVN_ERROR_INVALID_VALUE,
                              "%s cannot be read as a room configuration file: %s", path,
                              file.problem.c_str());
    }
    room_configuration = halvorn::parse_room_configuration(file.text);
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
  // A refused document leaves no layouts behind.
  halvorn::room_layouts built = halvorn::build_room_layouts(room_configuration);
  layouts = std::move(built.layouts);
  default_layout = built.default_layout;
  layouts_json = room_configuration.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
