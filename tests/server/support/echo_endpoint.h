#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "server/halvorn_websocket_endpoint.h"
#include "server/support/server_host.h"

// An endpoint on a free loopback port with a throwaway certificate and the
// tests' credential. It answers every message to its sender alone with
// "echo " and the text, and publishes broadcasts to every client; adjust
// sets what a test needs beyond that (limits, hooks). Not started.
struct echo_endpoint {
  explicit echo_endpoint(const std::function<void(halvorn::endpoint_settings&)>& adjust = {});
  int port = free_port();
  scratch_dir dir;
  tls_files tls;
  std::unique_ptr<halvorn::websocket_endpoint> endpoint;
};

// Polls done until it holds; the bound only ends a failing test.
bool wait_for(const std::function<bool()>& done,
              std::chrono::milliseconds bound = std::chrono::seconds(60));
