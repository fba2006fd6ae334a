// The command protocol on a live handle: every request, well-formed or not,
// gets one reply that is a JSON object with "Status" and "Request", and
// nothing escapes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "halvorn.h"
#include "server/halvorn_websocket_server.h"

namespace {

constexpr int inputs_per_handle = 5000;

struct live_library {
  hvn_handle handle = nullptr;
  hvn_websocket_server* server = nullptr;
  int served = 0;

  void open() {
    hvn_error_code result = HVN_ERROR_NONE;
    handle = hvn_initialize_library(nullptr, nullptr, &result, {48000, 480, 2, false, 1});
    if (handle == nullptr) std::abort();
    for (int room = 1; room <= 2; ++room) {
      hvn_create_room(handle, room);
      for (int p = 1; p <= 3; ++p)
        hvn_add_participant(handle, room, p, "talker", {48000, 1, HVN_PARTICIPANT_REGULAR});
    }
    // Not running: commands are served, publications go nowhere.
    const std::string config =
        (std::filesystem::temp_directory_path() / "halvorn_fuzz_websocket.json").string();
    std::ofstream(config) << "{}";
    server = new hvn_websocket_server(config.c_str());
    server->handle = handle;
  }
  void close() {
    delete server;
    hvn_destroy_library(handle);
  }
};

live_library& library() {
  static live_library* lib = [] {
    auto* l = new live_library;
    l->open();
    return l;
  }();
  return *lib;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  live_library& lib = library();
  // Commands may add demo participants: start afresh now and then.
  if (++lib.served > inputs_per_handle) {
    lib.close();
    lib.open();
    lib.served = 0;
  }
  bool to_all = false;
  const std::string reply =
      lib.server->parse_incoming_message(std::string(reinterpret_cast<const char*>(data), size),
                                         &to_all);
  const nlohmann::json parsed = nlohmann::json::parse(reply);  // replies are valid UTF-8 JSON
  if (!parsed.is_object() || !parsed.contains("Status") || !parsed.contains("Request"))
    std::abort();
  if (to_all && parsed["Status"] != "OK") std::abort();
  return 0;
}
