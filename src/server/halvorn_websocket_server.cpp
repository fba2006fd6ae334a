// Construction, lifecycle and publication of the websocket server.
#include "server/halvorn_websocket_server.h"

#include <stdexcept>

#include "server/halvorn_demo_feeders.h"
#include "server/halvorn_websocket_configuration.h"
#include "server/halvorn_websocket_endpoint.h"

namespace {

hvn_logger& logger() { return *hvn_logger::get_logger(); }

constexpr size_t max_demo_feeders = 64;

// The reply when even an error reply cannot be built (no memory).
constexpr const char* fallback_reply =
    R"({"Error Code":-9990,"Error Description":"The server could not serve the request",)"
    R"("Request":null,"Status":"ERROR"})";

}  // namespace

// A null path is both logged as a warning and thrown, so the caller never gets a half-built
// server.
hvn_websocket_server::hvn_websocket_server(const char* websocket_configuration_path) {
  if (websocket_configuration_path == nullptr) {
    const char* text =
        "You disabled the websocket server by using NULL for the websocket config file path.";
    logger().log(HVN_LOG_WARNING, "%s", text);
    throw std::invalid_argument(text);
  }
  // The file is read before anything else is built, so a file that cannot be read throws before
  // any endpoint or feeder exists.
  configuration = std::make_unique<halvorn::websocket_configuration>(
      halvorn::read_websocket_configuration(websocket_configuration_path));

  // Only the port, the TLS files and the credential come from the configuration; every limit and
  // timeout keeps its endpoint_settings default.
  halvorn::endpoint_settings settings;
  settings.port = configuration->port;
  settings.cert_file_name = configuration->cert_file_name;
  settings.key_file_name = configuration->key_file_name;
  settings.passphrase = configuration->passphrase;
  settings.authentification_key = configuration->authentification_key;
  settings.authentification_value = configuration->authentification_value;

  halvorn::endpoint_handlers handlers;
  // Runs on the loop thread for each request. parse_incoming_message already turns its own
  // failures into error replies, so this catch only meets what escapes it, such as a failed
  // allocation while the reply is built. The fixed text is returned as it stands, and to_all is
  // cleared so it reaches only the asker.
  handlers.serve = [this](std::string text, bool* to_all) -> std::string {
    // Whatever escapes a command becomes an error reply; the loop goes on.
    try {
      return parse_incoming_message(std::move(text), to_all);
    } catch (...) {
      *to_all = false;
      return fallback_reply;
    }
  };
  handlers.broadcast = [this](std::string text) { broadcast_message(std::move(text)); };
  // Both handlers capture this, so the endpoint must not outlive the server; the destructor resets
  // it explicitly.
  endpoint = std::make_unique<halvorn::websocket_endpoint>(std::move(settings), std::move(handlers));
  feeders = std::make_unique<halvorn::demo_feeders>(max_demo_feeders);
}

hvn_websocket_server::~hvn_websocket_server() {
  // The endpoint is stopped first, so its loop, which serves play_audio_file, is asked to end
  // before every feeder is stopped and joined. The endpoint is destroyed last. On a server that is
  // already stopped, this stop only logs its warning.
  stop();
  stop_all_demo_tracks();
  endpoint.reset();
}

hvn_error_code hvn_websocket_server::run() {
  const int port = configuration->port;
  // running is set only after a successful start, so a failed run leaves is_running false and a
  // later run tries again.
  if (running.load()) {
    logger().log(HVN_LOG_WARNING, "Server is already running on port %i", port);
    return HVN_ERROR_NONE;
  }
  if (endpoint->on_loop_thread()) {
    // The loop that is ending cannot wait for itself.
    logger().log(HVN_LOG_ERROR,
                 "The websocket server on port %i cannot be restarted from its own thread", port);
    return HVN_ERROR_INVALID_CONTROL;
  }
  // Blocks for up to the endpoint's start timeout; an empty text means the listener is up.
  const std::string problem = endpoint->start();
  if (!problem.empty()) {
    logger().log(HVN_LOG_ERROR, "The websocket server cannot listen on port %i: %s", port,
                 problem.c_str());
    return HVN_ERROR_INVALID_CONTROL;
  }
  running.store(true);
  if (configuration->builtin_credential) {
    logger().log(HVN_LOG_WARNING,
                 "The websocket server on port %i accepts the built-in credential; set your own "
                 "authentification_key and authentification_value in the websocket "
                 "configuration file",
                 port);
  }
  logger().log(HVN_LOG_INFO, "Started server on port %i", port);
  return HVN_ERROR_NONE;
}

void hvn_websocket_server::stop() {
  // The exchange lets only one of several concurrent callers reach endpoint->stop; the others read
  // false and only log.
  if (!running.exchange(false)) {
    logger().log(HVN_LOG_WARNING, "Server was not running when stop called");
    return;
  }
  endpoint->stop();
}

void hvn_websocket_server::broadcast_message(std::string text) {
  // Texts published while the server is stopped are dropped here, before they reach the endpoint.
  if (!running.load()) return;
  endpoint->publish(std::move(text));
}

void hvn_websocket_server::stop_all_demo_tracks() { feeders->stop_all(); }
