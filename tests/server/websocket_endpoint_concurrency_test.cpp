// The endpoint's bounds, with small limits so that they show quickly: the
// connection cap and the per-client write queue.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "engine/support/log_capture.h"
#include "server/support/echo_endpoint.h"

using ::testing::Contains;
using ::testing::HasSubstr;

namespace {

struct endpoint_fixture : echo_endpoint {
  endpoint_fixture(size_t max_connections, size_t max_queued_bytes,
                   std::chrono::milliseconds handshake_timeout = std::chrono::seconds(10))
      : echo_endpoint([&](halvorn::endpoint_settings& s) {
          s.max_connections = max_connections;
          s.max_queued_bytes = max_queued_bytes;
          s.handshake_timeout = handshake_timeout;
        }) {}
};

}  // namespace

TEST(WebsocketEndpoint, ConnectionsBeyondTheCapAreRefusedWith503) {
  ASSERT_TRUE(client_process::available(client_process::python))
      << client_process::name(client_process::python) << " is not installed: run scripts/setup";
  endpoint_fixture f(2, 1 << 20);
  ASSERT_TRUE(f.tls.made);
  ASSERT_EQ(f.endpoint->start(), "");
  log_capture sink(HVN_LOG_WARNING);
  client_process c(client_process::python);
  ASSERT_TRUE(c.open("a", f.port).value("ok", false));
  ASSERT_TRUE(c.open("b", f.port).value("ok", false));
  EXPECT_EQ(c.open("c", f.port).value("status", 0), 503);
  EXPECT_THAT(sink.messages(HVN_LOG_WARNING), Contains(HasSubstr("Refused a websocket connection")));
  // The two admitted ones are served; once one leaves, another gets in.
  c.send("b", "x");
  EXPECT_EQ(c.receive_text("b"), "echo x");
  c.call({{"op", "close"}, {"name", "a"}});
  ASSERT_TRUE(wait_for([&] { return f.endpoint->open_connections() == 1; }));
  EXPECT_TRUE(c.open("c", f.port).value("ok", false));
}

// A client that stops reading is closed once its queue passes the bound;
// the client beside it receives every publication, in order. The publisher
// goes in batches and waits until the reading client has every message of
// a batch before it publishes the next, so the reader never has more than
// one batch queued, well below the bound, however slowly it reads; only the
// stalled client's queue grows.
TEST(WebsocketEndpoint, StalledClientIsDroppedOthersGetEverything) {
  ASSERT_TRUE(client_process::available(client_process::python))
      << client_process::name(client_process::python) << " is not installed: run scripts/setup";
  constexpr size_t bound = 2 << 20;
  endpoint_fixture f(10, bound);
  ASSERT_TRUE(f.tls.made);
  ASSERT_EQ(f.endpoint->start(), "");
  log_capture sink(HVN_LOG_WARNING);
  client_process stalled(client_process::python);
  client_process reader(client_process::python);
  ASSERT_TRUE(stalled.open("s", f.port).value("ok", false));
  ASSERT_TRUE(reader.open("r", f.port).value("ok", false));
  ASSERT_TRUE(wait_for([&] { return f.endpoint->open_connections() == 2; }));
  stalled.call({{"op", "pause"}, {"name", "s"}});

  // 24 MiB in all: more than the socket buffers and the bound together.
  constexpr int count = 1500;
  constexpr int batch = 30;
  const std::string pad(16 << 10, 'p');
  static_assert(count % batch == 0);
  ASSERT_LT(batch * (pad.size() + 7), bound / 2);
  const auto head = [](int i) {
    char text[16];
    std::snprintf(text, sizeof text, "%06d:", i);
    return std::string(text);
  };
  const auto start = std::chrono::steady_clock::now();
  for (int first = 0; first < count; first += batch) {
    for (int i = first; i < first + batch; ++i) f.endpoint->publish(head(i) + pad);
    const auto drained =
        reader.call({{"op", "drain"}, {"name", "r"}, {"n", batch}, {"timeout", 120}}, 150);
    ASSERT_EQ(drained.value("count", 0), batch)
        << "from publication " << first << ": " << drained.dump().substr(0, 300);
    for (int i = 0; i < batch; ++i)
      ASSERT_EQ(drained["heads"][i].get<std::string>().substr(0, 7), head(first + i));
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Every publication reached the stalled client's queue before the reader
  // had the last one.
  EXPECT_TRUE(wait_for([&] { return f.endpoint->open_connections() == 1; }));
  EXPECT_THAT(sink.messages(HVN_LOG_WARNING), Contains(HasSubstr("is not reading")));
  std::printf("[ figures  ] 1500 x 16 KiB to a reading client beside a stalled one: %.2f s\n",
              seconds);
}

// A connection that never starts its TLS handshake is closed at the
// deadline, and does not hold a place beyond it.
TEST(WebsocketEndpoint, SilentConnectionsAreClosedAtTheHandshakeDeadline) {
  endpoint_fixture f(1, 1 << 20, std::chrono::milliseconds(300));
  ASSERT_TRUE(f.tls.made);
  ASSERT_EQ(f.endpoint->start(), "");
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(f.port));
  ASSERT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  const auto start = std::chrono::steady_clock::now();
  pollfd p{s, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 30000), 1);
  char byte = 0;
  EXPECT_LE(::recv(s, &byte, 1, 0), 0);  // closed by the server
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(250));
  // Its own deadline, not the 10 s default, however late the timer ran.
  EXPECT_LT(waited, std::chrono::milliseconds(9000));
  ::close(s);
  // The place is free again.
  if (client_process::available(client_process::python)) {
    client_process c(client_process::python);
    EXPECT_TRUE(c.open("a", f.port).value("ok", false));
  }
}
