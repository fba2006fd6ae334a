/*
 * Provides fixtures for the server tests: a temporary directory removed on destruction, a
 * short-lived self-signed certificate made with the openssl command line, loopback ports kept
 * reserved for the whole process, and a library handle opened on generated websocket and room
 * files. client_process spawns a Python or Node websocket client and drives it over pipes, sending
 * one JSON instruction line and reading one JSON answer line per call. Payload bytes travel
 * through those JSON lines as hex.
 */
#include "server/support/server_host.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

scratch_dir::scratch_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "halvorn_server_XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so pattern then holds the created directory's path.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path = pattern;
}

scratch_dir::~scratch_dir() {
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing if removal fails.
  std::filesystem::remove_all(path, ignored);
}

tls_files::tls_files(const scratch_dir& dir, const std::string& passphrase)
    : cert(dir.file("cert.pem")), key(dir.file("key.pem")) {
  std::string command;
  // Without a passphrase, a single req call writes an unencrypted key (-nodes). With one, the key
  // is generated encrypted and read back through -passin to sign the certificate.
  if (passphrase.empty()) {
    command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout '" +
              key + "' -out '" + cert + "' -days 1 -subj /CN=127.0.0.1 >/dev/null 2>&1";
  } else {
    command = "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:prime256v1 -aes-256-cbc "
              "-pass pass:'" + passphrase + "' -out '" + key + "' >/dev/null 2>&1 && "
              "openssl req -x509 -new -key '" + key + "' -passin pass:'" + passphrase +
              "' -out '" + cert + "' -days 1 -subj /CN=127.0.0.1 >/dev/null 2>&1";
  }
  // Failure is only recorded in made, never thrown, so callers must check it.
  made = std::system(command.c_str()) == 0;
}

// ctest runs many server tests at once, and a port that was only probed and
// released can be handed to a parallel test in the moment before its server
// binds it ("Address already in use"). So the probe stays bound for the rest
// of the process: the kernel hands that port to no other bind(0) and to no
// outgoing connection. It is marked SO_REUSEADDR after binding, and never
// listens, so the server under test (which also sets SO_REUSEADDR) can still
// bind and listen on it.
int free_port() {
  // The destructor closes every reserved socket at process exit.
  struct reservations {
    std::vector<int> sockets;
    ~reservations() {
      for (const int s : sockets) ::close(s);
    }
  };
  static reservations held;
  // The mutex guards only the shared vector, so tests may ask for ports from several threads.
  static std::mutex guard;
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) throw std::runtime_error("socket failed");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free ephemeral port, and getsockname reads back which one.
  a.sin_port = 0;
  socklen_t n = sizeof a;
  const int on = 1;
  // On any failure the socket is closed before throwing, so no descriptor stays open.
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) != 0 ||
      ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    ::close(s);
    throw std::runtime_error("could not reserve a loopback port");
  }
  const std::lock_guard lock(guard);
  held.sockets.push_back(s);
  return ntohs(a.sin_port);
}

void write_file(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

std::string websocket_configuration_text(int port, const tls_files& tls,
                                         const std::string& extra) {
  // extra goes just before the closing brace, so it must start with a comma: ",\"x\":1" ends the
  // object as ..."key_file_name":"…","x":1}.
  return "{\"port\":" + std::to_string(port) + ",\"cert_file_name\":\"" + tls.cert +
         "\",\"key_file_name\":\"" + tls.key + "\"" + extra + "}";
}

server_host::server_host(const std::string& extra_configuration, const std::string& passphrase)
    : tls(dir, passphrase) {
  port = free_port();
  // A passphrase becomes one more field so the server can decrypt the key made for it.
  const std::string extra =
      passphrase.empty() ? extra_configuration
                         : extra_configuration + ",\"passphrase\":\"" + passphrase + "\"";
  write_file(dir.file("websocket.json"), websocket_configuration_text(port, tls, extra));
  // An open layout (id 1, the default) and one with three seats (id 2).
  write_file(dir.file("rooms.json"),
             R"({"default":"open","room_list":{"open":{"allowParticipantStacking":true,)"
             R"("centerPoint":{"x":0,"y":0,"z":0},"desc":"open","id":1,"openRoom":true,)"
             R"("seats":[{"x":0,"y":0,"z":0}]},"seated":{"allowParticipantStacking":true,)"
             R"("centerPoint":{"x":0,"y":0,"z":0},"desc":"seated","id":2,"openRoom":false,)"
             R"("seats":[{"x":-100,"y":0,"z":100},{"x":0,"y":0,"z":100},{"x":100,"y":0,"z":100}]}}})");
  hvn_error_code result = HVN_ERROR_NONE;
  // The handle stays null if initialisation fails; the destructor checks for that.
  handle = hvn_initialize_library(dir.file("rooms.json").c_str(), dir.file("websocket.json").c_str(), &result,
                                  {48000, 480, 2, false, 1});
}

server_host::~server_host() {
  if (handle != nullptr) hvn_destroy_library(handle);
}

bool client_process::available(kind k) {
  // Python needs the websockets module to be importable; Node needs the ws package under
  // HALVORN_NODE_MODULES and node on PATH.
  if (k == python) return std::system("/usr/bin/python3 -c 'import websockets' >/dev/null 2>&1") == 0;
  const std::string check = std::string("test -f '") + HALVORN_NODE_MODULES +
                            "/ws/package.json' && command -v node >/dev/null 2>&1";
  return std::system(check.c_str()) == 0;
}

client_process::client_process(kind k) {
  // The child reads in[0] as stdin and writes out[1] as stdout. O_CLOEXEC keeps the originals out
  // of the child, while dup2 gives descriptors 0 and 1 without that flag.
  int in[2];
  int out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::string script;
  std::string program;
  if (k == python) {
    program = "/usr/bin/python3";
    script = std::string(HALVORN_TEST_CLIENTS) + "/python_client.py";
  } else {
    program = "node";
    script = std::string(HALVORN_TEST_CLIENTS) + "/node_client.js";
  }
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) env_strings.emplace_back(*e);
  // NODE_PATH is appended to a copy of the current environment so node resolves ws.
  env_strings.push_back(std::string("NODE_PATH=") + HALVORN_NODE_MODULES);
  std::vector<char*> env;
  for (auto& s : env_strings) env.push_back(s.data());
  env.push_back(nullptr);
  char* argv[] = {program.data(), script.data(), nullptr};
  // posix_spawnp searches PATH, which "node" needs because it has no directory.
  const int failed = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, env.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  to_child = in[1];
  from_child = out[0];
  // If spawning fails, pid stays -1 but the pipes stay open; the destructor then closes both pipe
  // ends.
  if (failed != 0) pid = -1;
}

client_process::~client_process() {
  if (pid > 0) {
    // The child is asked to quit and its stdin is closed. Its exit is polled for up to 100 × 20 ms
    // = 2 s before SIGKILL and a blocking reap.
    call({{"op", "quit"}}, 5.0);
    ::close(to_child);
    for (int i = 0; i < 100; ++i) {
      if (::waitpid(pid, nullptr, WNOHANG) == pid) {
        pid = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } else if (to_child >= 0) {
    ::close(to_child);
  }
  if (from_child >= 0) ::close(from_child);
}

// Writes one line, retrying partial writes, then reads until a newline. Bytes past that newline
// stay in pending for the next call. A failure returns {"ok": false, "error": ...} instead of
// throwing.
nlohmann::json client_process::call(const nlohmann::json& instruction, double seconds) {
  const std::string line = instruction.dump() + "\n";
  size_t written = 0;
  while (written < line.size()) {
    const ssize_t n = ::write(to_child, line.data() + written, line.size() - written);
    if (n <= 0) return {{"ok", false}, {"error", "client gone"}};
    written += static_cast<size_t>(n);
  }
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(static_cast<int>(seconds * 1000));
  for (;;) {
    const size_t end = pending.find('\n');
    if (end != std::string::npos) {
      const std::string answer = pending.substr(0, end);
      pending.erase(0, end + 1);
      return nlohmann::json::parse(answer);
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) return {{"ok", false}, {"error", "no answer"}};
    pollfd p{from_child, POLLIN, 0};
    // On a poll timeout or interruption the loop goes back and recomputes what is left of the
    // deadline.
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buffer[65536];
    const ssize_t n = ::read(from_child, buffer, sizeof buffer);
    if (n <= 0) return {{"ok", false}, {"error", "client gone"}};
    pending.append(buffer, static_cast<size_t>(n));
  }
}

nlohmann::json client_process::open(const std::string& name, int port, const std::string& header,
                                    const std::string& value) {
  nlohmann::json headers = nlohmann::json::object();
  if (!header.empty()) headers[header] = value;
  return call({{"op", "open"}, {"name", name}, {"port", port}, {"headers", headers}});
}

void client_process::send(const std::string& name, const std::string& bytes, bool binary) {
  call({{"op", "send"}, {"name", name}, {"hex", to_hex(bytes)}, {"binary", binary}});
}

nlohmann::json client_process::receive(const std::string& name, double timeout) {
  // The pipe deadline is 20 s beyond the client's own timeout, so the client reports its timeout
  // before this side gives up.
  return call({{"op", "recv"}, {"name", name}, {"timeout", timeout}}, timeout + 20.0);
}

std::string client_process::receive_text(const std::string& name, double timeout) {
  const nlohmann::json answer = receive(name, timeout);
  // A failed answer is wrapped in "<...>", so string comparisons fail with the reason visible.
  if (!answer.value("ok", false)) return "<" + answer.dump() + ">";
  return from_hex(answer["hex"].get<std::string>());
}

std::string to_hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    // The high nibble comes first: byte 0xA7 becomes "a7".
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

std::string from_hex(const std::string& hex) {
  std::string out;
  // Each pair of hex digits is read as base 16 into one byte.
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}
