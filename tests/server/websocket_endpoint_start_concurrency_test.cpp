// A start whose listener is late: the start gives up in bounded time, and
// then nothing listens, however late the loop thread gets there. With a
// delay the test holds and releases, and with a slow passphrase key through
// hvn_enable_websockets.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engine/support/log_capture.h"
#include "halvorn.h"
#include "server/support/echo_endpoint.h"

using ::testing::Contains;
using ::testing::HasSubstr;

namespace {

// Whether a TCP connection to the port on this loopback address is refused
// (nothing listens there).
bool refused(int family, int port) {
  const int s = ::socket(family, SOCK_STREAM, 0);
  int result = -1;
  if (family == AF_INET) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    result = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    a.sin6_port = htons(static_cast<uint16_t>(port));
    result = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  const bool was_refused = result != 0 && errno == ECONNREFUSED;
  ::close(s);
  return was_refused;
}

bool nothing_listens(int port) { return refused(AF_INET, port) && refused(AF_INET6, port); }

// The late thread's key can take seconds to load in a sanitizer build; the
// bound only ends a failing test.
constexpr std::chrono::seconds event_wait{240};

bool logged(const log_capture& sink, const std::string& part) {
  for (const auto& m : sink.messages())
    if (m.find(part) != std::string::npos) return true;
  return false;
}

// A gate the loop thread waits at before it listens, while the test holds it.
struct gate {
  std::mutex mutex;
  std::condition_variable opened;
  bool held = true;
  void wait() {
    std::unique_lock<std::mutex> lock(mutex);
    opened.wait(lock, [&] { return !held; });
  }
  void set_held(bool h) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      held = h;
    }
    opened.notify_all();
  }
};

}  // namespace

TEST(WebsocketEndpointStart, GivenUpStartNeverListens) {
  ASSERT_TRUE(client_process::available(client_process::python))
      << "Python's websockets is not installed: run scripts/setup";
  gate before_listen;
  log_capture sink(HVN_LOG_INFO);
  echo_endpoint f([&](halvorn::endpoint_settings& s) {
    s.start_timeout = std::chrono::milliseconds(100);
    s.before_listen = [&] { before_listen.wait(); };
  });
  ASSERT_TRUE(f.tls.made) << "openssl could not make a certificate";
  halvorn::websocket_endpoint& endpoint = *f.endpoint;
  const int port = f.port;

  EXPECT_EQ(endpoint.start(), "the listener was not ready in time");
  EXPECT_TRUE(nothing_listens(port));
  // Let the late thread go on: it finds the start given up and ends.
  before_listen.set_held(false);
  ASSERT_TRUE(wait_for([&] { return logged(sink, "after its start had given up"); }, event_wait));
  ASSERT_TRUE(wait_for([&] { return logged(sink, "is now closed"); }, event_wait));
  EXPECT_TRUE(nothing_listens(port));
  EXPECT_FALSE(logged(sink, "Now listening"));

  // The next start listens and serves.
  ASSERT_EQ(endpoint.start(), "");
  client_process c(client_process::python);
  ASSERT_TRUE(c.open("a", port).value("ok", false));
  c.send("a", "x");
  EXPECT_EQ(c.receive_text("a"), "echo x");
  endpoint.stop();
  EXPECT_TRUE(nothing_listens(port));
}

// As found: with a key that takes longer to decrypt than the start waits,
// hvn_enable_websockets never returned while the port listened. Now it
// returns, and its answer says what the server does: listening, or nothing
// listens, also after the key is decrypted. Which of the two depends on the
// machine's speed; that they agree does not.
TEST(WebsocketEndpointStart, SlowKeyThroughTheCInterface) {
  ASSERT_TRUE(client_process::available(client_process::python))
      << "Python's websockets is not installed: run scripts/setup";
  scratch_dir dir;
  // About 5 s of PBKDF2 on a current x86-64 core; the start waits 2 s.
  const std::string plain = dir.file("plain.pem");
  const std::string key = dir.file("key.pem");
  const std::string cert = dir.file("cert.pem");
  const std::string make =
      "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:prime256v1 -out '" + plain +
      "' >/dev/null 2>&1 && openssl req -x509 -new -key '" + plain + "' -out '" + cert +
      "' -days 1 -subj /CN=127.0.0.1 >/dev/null 2>&1 && openssl pkcs8 -topk8 -v2 aes-256-cbc "
      "-iter 20000000 -in '" + plain + "' -passout pass:slow -out '" + key + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(make.c_str()), 0) << "openssl could not make a slow key";
  const int port = free_port();
  write_file(dir.file("ws.json"), R"({"port":)" + std::to_string(port) +
                                      R"(,"cert_file_name":")" + cert +
                                      R"(","key_file_name":")" + key + R"(","passphrase":"slow"})");
  log_capture sink(HVN_LOG_INFO);
  hvn_error_code result = HVN_ERROR_NONE;
  hvn_handle handle = hvn_initialize_library(nullptr, dir.file("ws.json").c_str(), &result,
                                             {48000, 480, 2, false, 1});
  ASSERT_NE(handle, nullptr);

  std::promise<hvn_error_code> answered;
  std::future<hvn_error_code> answer = answered.get_future();
  const auto called = std::chrono::steady_clock::now();
  std::thread caller([&] { answered.set_value(hvn_enable_websockets(handle, true)); });
  if (answer.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
    caller.detach();  // the handle stays with it: the call never returned
    FAIL() << "hvn_enable_websockets did not return";
  }
  caller.join();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - called).count();
  const hvn_error_code code = answer.get();
  if (code == HVN_ERROR_NONE) {
    client_process c(client_process::python);
    ASSERT_TRUE(c.open("a", port).value("ok", false));
    c.send("a", R"({"Command":"get_room_count"})");
    EXPECT_EQ(c.receive_text("a"),
              R"({"Request":{"Command":"get_room_count"},"Status":"OK","room_count":0})");
  } else {
    EXPECT_EQ(code, HVN_ERROR_INVALID_CONTROL);
    EXPECT_THAT(sink.messages(HVN_LOG_ERROR), Contains(HasSubstr("not ready in time")));
    EXPECT_TRUE(nothing_listens(port));
    // Once the key is decrypted the late thread ends without listening.
    ASSERT_TRUE(
        wait_for([&] { return logged(sink, "after its start had given up"); }, event_wait));
    ASSERT_TRUE(wait_for([&] { return logged(sink, "is now closed"); }, event_wait));
    EXPECT_TRUE(nothing_listens(port));
    EXPECT_FALSE(logged(sink, "Now listening"));
    // A change reaches no server: it was not registered.
    EXPECT_EQ(hvn_create_room(handle, 1), HVN_ERROR_NONE);
  }
  std::printf("[ figures  ] slow key: hvn_enable_websockets answered %s after %.2f s\n",
              hvn_error_code_to_string(code), seconds);
  hvn_destroy_library(handle);
}
