// The endpoint's caps on connections still in the TLS handshake or the
// upgrade request, in all and per source address, with raw TCP sockets as
// the idle ones and real websocket clients beside them; and listening on
// both address families. Loopback only: 127.0.0.x are distinct sources.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/support/log_capture.h"
#include "halvorn.h"
#include "server/support/echo_endpoint.h"

using ::testing::Contains;
using ::testing::HasSubstr;

namespace {

// A TCP connection from a given loopback address that never says a word.
class idle_socket {
 public:
  // Close-on-exec, so that a client process started later does not keep
  // it open. The local port is left to connect, which never takes a port
  // another test process has reserved for its server; bind(0) on this
  // address could.
  idle_socket(const char* from, int port) : fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    server.sin_port = htons(static_cast<uint16_t>(port));
    connected = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
                ::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) == 0;
  }
  ~idle_socket() {
    if (fd >= 0) ::close(fd);
  }
  idle_socket(const idle_socket&) = delete;
  idle_socket& operator=(const idle_socket&) = delete;

  // Whether the server has closed it, waiting at most that long to see it.
  bool closed_by_server(std::chrono::milliseconds wait) const {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) != 1) return false;
    char byte = 0;
    const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno == ECONNRESET);
  }
  bool still_open() const { return !closed_by_server(std::chrono::milliseconds(0)); }

  int fd;
  bool connected = false;
};

// Long enough for any machine: a socket closed within it was refused at
// once, as the handshake deadline of the endpoint below is longer still.
constexpr std::chrono::milliseconds event_wait{30000};

nlohmann::json open_from(client_process& c, const std::string& name, int port,
                         const std::string& source, const std::string& host = "127.0.0.1") {
  return c.call({{"op", "open"},
                 {"name", name},
                 {"port", port},
                 {"host", host},
                 {"source", source},
                 {"headers", {{"Halvorn", "715096172"}}}});
}

// An echoing endpoint with small handshake caps and a deadline no test
// reaches.
struct capped_endpoint : echo_endpoint {
  capped_endpoint()
      : echo_endpoint([](halvorn::endpoint_settings& s) {
          s.max_handshakes = 4;
          s.max_handshakes_per_address = 2;
          s.handshake_timeout = std::chrono::minutes(10);
        }) {}
};

void require_python_client() {
  ASSERT_TRUE(client_process::available(client_process::python))
      << "Python's websockets is not installed: run scripts/setup";
}

}  // namespace

TEST(WebsocketEndpointLimits, HandshakeCapsCloseExtraSocketsAtOnce) {
  require_python_client();
  capped_endpoint f;
  ASSERT_TRUE(f.tls.made) << "openssl could not make a certificate";
  ASSERT_EQ(f.endpoint->start(), "");
  log_capture sink(HVN_LOG_WARNING);

  // Two from one address are held; the third from it is closed at once. The
  // server takes connections in order, so by then the first two are held.
  std::vector<std::unique_ptr<idle_socket>> held;
  for (int i = 0; i < 2; ++i) held.push_back(std::make_unique<idle_socket>("127.0.0.2", f.port));
  idle_socket third("127.0.0.2", f.port);
  ASSERT_TRUE(third.connected);
  EXPECT_TRUE(third.closed_by_server(event_wait));
  // Two more from another address fill the cap of four; a fifth from a
  // third address is closed at once.
  for (int i = 0; i < 2; ++i) held.push_back(std::make_unique<idle_socket>("127.0.0.3", f.port));
  idle_socket fifth("127.0.0.4", f.port);
  ASSERT_TRUE(fifth.connected);
  EXPECT_TRUE(fifth.closed_by_server(event_wait));
  for (const auto& s : held) {
    ASSERT_TRUE(s->connected);
    EXPECT_TRUE(s->still_open());
  }
  EXPECT_EQ(f.endpoint->handshaking_connections(), 4u);
  EXPECT_THAT(sink.messages(HVN_LOG_WARNING),
              Contains(HasSubstr("still in the TLS handshake or the upgrade request")));

  // While the cap is full a real client gets no further either.
  client_process c(client_process::python);
  const auto refused = open_from(c, "a", f.port, "127.0.0.1");
  EXPECT_FALSE(refused.value("ok", true)) << refused.dump();
  EXPECT_FALSE(refused.contains("status")) << "closed before TLS, not answered: " << refused.dump();

  // One idle socket goes: a real client gets its place, and once upgraded it
  // leaves the handshake count, so a second one gets in as well.
  held.pop_back();
  ASSERT_TRUE(wait_for([&] { return f.endpoint->handshaking_connections() == 3; }, event_wait));
  ASSERT_TRUE(open_from(c, "a", f.port, "127.0.0.1").value("ok", false));
  ASSERT_TRUE(wait_for([&] { return f.endpoint->open_connections() == 1; }, event_wait));
  EXPECT_EQ(f.endpoint->handshaking_connections(), 3u);
  ASSERT_TRUE(open_from(c, "b", f.port, "127.0.0.1").value("ok", false));
  c.send("b", "x");
  EXPECT_EQ(c.receive_text("b"), "echo x");
  for (const auto& s : held) EXPECT_TRUE(s->still_open());
}

// As found: 1000 idle sockets from one address made a real client get 503;
// it was admitted only once the handshake deadline (10 s) had closed them
// all. Now at most 16 of them are held, and the client is admitted while
// they still are.
TEST(WebsocketEndpointLimits, IdleSocketsFromOneAddressDoNotKeepClientsOut) {
  require_python_client();
  constexpr int idle_count = 1000;
  rlimit files{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
  if (files.rlim_cur < 2 * idle_count + 200 && files.rlim_max >= 2 * idle_count + 200) {
    files.rlim_cur = 2 * idle_count + 200;
    ::setrlimit(RLIMIT_NOFILE, &files);
    ::getrlimit(RLIMIT_NOFILE, &files);
  }
  ASSERT_GE(files.rlim_cur, static_cast<rlim_t>(2 * idle_count + 200))
      << "this test needs " << 2 * idle_count + 200 << " open files (ulimit -n)";
  server_host host;
  ASSERT_TRUE(host.tls.made) << "openssl could not make a certificate";
  ASSERT_NE(host.handle, nullptr);
  ASSERT_EQ(hvn_enable_websockets(host.handle, true), HVN_ERROR_NONE);
  client_process c(client_process::python);  // started first: only its connection counts below

  std::vector<std::unique_ptr<idle_socket>> idle;
  for (int i = 0; i < idle_count; ++i) {
    idle.push_back(std::make_unique<idle_socket>("127.0.0.2", host.port));
    ASSERT_TRUE(idle.back()->connected) << "idle socket " << i << ": " << std::strerror(errno);
  }
  // The server takes them in order: once the last is closed, every one has
  // been seen, and only the per-address cap's worth can still be open.
  EXPECT_TRUE(idle.back()->closed_by_server(event_wait));
  const auto held = [&] {
    size_t open = 0;
    for (const auto& s : idle) open += s->still_open() ? 1 : 0;
    return open;
  };
  const size_t held_before = held();
  EXPECT_LE(held_before, 16u);

  const auto admitted = open_from(c, "a", host.port, "127.0.0.1");
  ASSERT_TRUE(admitted.value("ok", false)) << admitted.dump();
  // Admitted beside them, not after their deadline: 10 s from their accept
  // is far beyond one client's handshake on any machine.
  const size_t held_after = held();
  EXPECT_GT(held_after, 0u);
  c.send("a", R"({"Command":"get_room_count"})");
  EXPECT_EQ(c.receive_text("a"),
            R"({"Request":{"Command":"get_room_count"},"Status":"OK","room_count":0})");
  std::printf("[ figures  ] %d idle sockets from 127.0.0.2: %zu held, the rest closed at once; "
              "a client from 127.0.0.1 admitted while %zu were still held\n",
              idle_count, held_before, held_after);
}

TEST(WebsocketEndpointLimits, ListensOnIpv6AndIpv4) {
  require_python_client();
  {
    const int probe = ::socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    const bool has_ipv6 =
        probe >= 0 && ::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (probe >= 0) ::close(probe);
    ASSERT_TRUE(has_ipv6) << "this test needs the IPv6 loopback address ::1";
  }
  server_host host;
  ASSERT_TRUE(host.tls.made) << "openssl could not make a certificate";
  ASSERT_NE(host.handle, nullptr);
  ASSERT_EQ(hvn_enable_websockets(host.handle, true), HVN_ERROR_NONE);
  client_process c(client_process::python);
  const struct {
    const char* name;
    const char* host;
    const char* source;
  } cases[] = {{"v6", "::1", "::1"}, {"v4", "127.0.0.1", "127.0.0.1"}};
  for (const auto& t : cases) {
    SCOPED_TRACE(t.host);
    const auto answer = open_from(c, t.name, host.port, t.source, t.host);
    ASSERT_TRUE(answer.value("ok", false)) << answer.dump();
    c.send(t.name, R"({"Command":"get_room_count"})");
    EXPECT_EQ(c.receive_text(t.name),
              R"({"Request":{"Command":"get_room_count"},"Status":"OK","room_count":0})");
  }
}
