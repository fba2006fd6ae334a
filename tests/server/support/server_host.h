#pragma once

#include <sys/types.h>

#include <string>

#include <nlohmann/json.hpp>

#include "halvorn.h"

// A scratch folder removed with everything in it when the object goes.
class scratch_dir {
 public:
  scratch_dir();
  ~scratch_dir();
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;
  std::string file(const std::string& name) const { return path + "/" + name; }
  std::string path;
};

// A throwaway self-signed certificate and its key, made by openssl; the key
// is encrypted when a passphrase is given.
struct tls_files {
  explicit tls_files(const scratch_dir& dir, const std::string& passphrase = "");
  std::string cert;
  std::string key;
  bool made = false;
};

// A loopback port that nothing listens on, kept from every other test
// process for the rest of this one.
int free_port();

void write_file(const std::string& path, const std::string& content);

// A websocket configuration document for this port and these files.
std::string websocket_configuration_text(int port, const tls_files& tls,
                                         const std::string& extra = "");

// A library handle (48 kHz, 480 frames, stereo, quality 1) with a websocket
// server built from a configuration with these TLS files on a free port.
class server_host {
 public:
  explicit server_host(const std::string& extra_configuration = "",
                       const std::string& passphrase = "");
  ~server_host();
  server_host(const server_host&) = delete;
  server_host& operator=(const server_host&) = delete;

  hvn_handle handle = nullptr;
  int port = 0;
  scratch_dir dir;
  tls_files tls;
};

// One test client process (Python `websockets` or node `ws`) driven over
// its standard input and output: one JSON instruction, one JSON answer.
class client_process {
 public:
  enum kind { python, node };
  explicit client_process(kind k);
  ~client_process();
  client_process(const client_process&) = delete;
  client_process& operator=(const client_process&) = delete;

  static bool available(kind k);
  static const char* name(kind k) { return k == python ? "python websockets" : "node ws"; }

  // Sends one instruction and waits (bounded) for its answer; a client that
  // does not answer in time gives {"ok":false,"error":"no answer"}.
  nlohmann::json call(const nlohmann::json& instruction, double seconds = 20.0);

  // Shorthands.
  nlohmann::json open(const std::string& name, int port, const std::string& header = "Halvorn",
                      const std::string& value = "715096172");
  void send(const std::string& name, const std::string& bytes, bool binary = false);
  // The next message's bytes, or an empty optional-like answer: ok false.
  // The default wait is for a message that must come: generous, so that a
  // loaded machine is not taken for a lost message.
  nlohmann::json receive(const std::string& name, double timeout = 30.0);
  std::string receive_text(const std::string& name, double timeout = 30.0);

 private:
  pid_t pid = -1;
  int to_child = -1;
  int from_child = -1;
  std::string pending;
};

std::string to_hex(const std::string& bytes);
std::string from_hex(const std::string& hex);
