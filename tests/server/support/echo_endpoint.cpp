/*
 * Builds an unstarted endpoint that answers each message to its sender with "echo " and the text.
 * Its broadcast handler publishes through the same endpoint.
 */
#include "server/support/echo_endpoint.h"

#include <string>
#include <thread>
#include <utility>

echo_endpoint::echo_endpoint(const std::function<void(halvorn::endpoint_settings&)>& adjust)
    : tls(dir) {
  halvorn::endpoint_settings s;
  s.port = static_cast<uint16_t>(port);
  s.cert_file_name = tls.cert;
  s.key_file_name = tls.key;
  s.authentification_key = "Halvorn";
  s.authentification_value = "715096172";
  // Adjust runs after the defaults, so it can override any of them.
  if (adjust) adjust(s);
  halvorn::endpoint_handlers h;
  h.serve = [](std::string text, bool* to_all) {
    *to_all = false;
    return "echo " + text;
  };
  // The endpoint is only assigned on the next line, so broadcast must not be called before
  // construction ends.
  h.broadcast = [this](std::string text) { endpoint->publish(std::move(text)); };
  endpoint = std::make_unique<halvorn::websocket_endpoint>(s, h);
}

// Polls every 5 ms and returns false once the deadline passes.
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}
