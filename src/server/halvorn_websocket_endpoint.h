#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace halvorn {

// What the TLS websocket endpoint needs to listen and to admit clients.
struct endpoint_settings {
  uint16_t port = 9002;
  std::string cert_file_name;
  std::string key_file_name;
  std::string passphrase;
  std::string authentification_key;
  std::string authentification_value;
  size_t max_connections = 1000;
  // Connections still in the TLS handshake or the upgrade request, in all
  // and from one source address: beyond either they are closed at once, so
  // that idle sockets cannot keep clients with the credential out.
  size_t max_handshakes = 128;
  size_t max_handshakes_per_address = 16;
  size_t max_queued_bytes = 4u << 20;  // per client, beyond it the client is dropped
  size_t max_message_bytes = 16384;
  std::chrono::milliseconds handshake_timeout{10000};  // TLS handshake and upgrade request
  std::chrono::milliseconds close_grace{1000};         // stop waits this long for clients
  std::chrono::milliseconds start_timeout{2000};       // start waits this long for the listener
  // Tests only: runs on the loop thread once the TLS files are loaded and
  // before it listens, to make a start late.
  std::function<void()> before_listen;
};

// How the endpoint hands a message to its owner. Both run on the loop
// thread and must not throw.
struct endpoint_handlers {
  // Serves one request; sets *to_all when the reply goes to every client.
  std::function<std::string(std::string text, bool* to_all)> serve;
  // Publishes a reply meant for every client.
  std::function<void(std::string text)> broadcast;
};

// The TLS websocket listener and its connections, run by one thread of its
// own (the loop thread) per start. Every socket, stream and timer belongs to
// that thread; other threads only hand it work, without waiting. Texts
// published from any thread reach each client in publication order, each
// client with its own bounded write queue.
// Lock order: its hand-over mutex is innermost (taken under the engine's
// room lock, nothing taken while it is held).
// Allocates per connection and per queued message; Beast, Asio and OpenSSL
// stay inside its source file.
class websocket_endpoint {
 public:
  websocket_endpoint(endpoint_settings settings, endpoint_handlers handlers);
  ~websocket_endpoint();  // stops; waits for a late start's thread to end
  websocket_endpoint(const websocket_endpoint&) = delete;
  websocket_endpoint& operator=(const websocket_endpoint&) = delete;

  // Starts the loop thread and waits at most the start timeout until it
  // listens. Returns an empty text when it listens, else why not; then
  // nothing listens, and a thread still loading the TLS files (a slow
  // passphrase key derivation, say) never will: it ends on its own and is
  // joined by a later start once it has, or by the destructor.
  std::string start();
  // Closes the listener, sends every client a close frame and ends the loop
  // after the grace period whatever the clients do, then joins the thread.
  // On the loop thread itself it only asks for that; the thread is joined
  // by the next start, stop or the destructor.
  void stop();
  // Queues text for every open connection; never waits for the loop.
  void publish(std::string text);
  bool on_loop_thread() const;
  // Open (upgraded) connections, as last seen by the loop.
  size_t open_connections() const;
  // Accepted connections still in the TLS handshake or the upgrade request.
  size_t handshaking_connections() const;

 private:
  struct implementation;
  std::unique_ptr<implementation> self;
};

}  // namespace halvorn
