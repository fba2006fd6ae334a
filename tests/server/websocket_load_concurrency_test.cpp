// Load over loopback: many authenticated clients (node `ws`) sending
// commands while the host publishes changes, and one client that stops
// reading. Every publication reaches every reading client once and in
// order, no reply is lost, memory stays bounded and the stalled client is
// dropped. Prints the figures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "engine/support/log_capture.h"
#include "halvorn.h"
#include "server/support/server_host.h"

extern char** environ;

namespace {

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr int kClients = 20, kCommands = 100, kCustom = 100;
#else
constexpr int kClients = 200, kCommands = 1000, kCustom = 500;
#endif
constexpr int kStateEvery = 5;
// The host's pace: one custom event per 20 ms (with a state change every
// fifth), about as long as the commands take. Each event goes to every
// client, so this is 10,000 messages a second of fan-out beside the replies.
constexpr auto kInterval = std::chrono::milliseconds(20);

// Peak resident memory of this process, in KiB.
long peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// Reads one line from fd within the deadline; empty when none came.
std::string read_line(int fd, std::string& pending, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const size_t end = pending.find('\n');
    if (end != std::string::npos) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return "";
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return "";
    pending.append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace

TEST(WebsocketLoad, ManyClientsCommandsAndBroadcasts) {
  ASSERT_TRUE(client_process::available(client_process::node))
      << client_process::name(client_process::node) << " is not installed: run scripts/setup";
  server_host host;
  ASSERT_TRUE(host.tls.made);
  const hvn_handle h = host.handle;
  ASSERT_EQ(hvn_create_room(h, 1), HVN_ERROR_NONE);
  ASSERT_EQ(hvn_add_participant(h, 1, 1, "p", {48000, 1, HVN_PARTICIPANT_REGULAR}), HVN_ERROR_NONE);
  ASSERT_EQ(hvn_enable_websockets(h, true), HVN_ERROR_NONE);
  log_capture sink(HVN_LOG_WARNING);
  const long rss_before = peak_rss_kib();

  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::string script = std::string(HALVORN_TEST_CLIENTS) + "/node_load.js";
  std::vector<std::string> args = {"node", script, std::to_string(host.port),
                                   std::to_string(kClients), std::to_string(kCommands),
                                   std::to_string(kCustom), std::to_string(kCustom / kStateEvery),
                                   "150"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) env_strings.emplace_back(*e);
  env_strings.push_back(std::string("NODE_PATH=") + HALVORN_NODE_MODULES);
  std::vector<char*> env;
  for (auto& s : env_strings) env.push_back(s.data());
  env.push_back(nullptr);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawnp(&pid, "node", &actions, nullptr, argv.data(), env.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);

  std::string pending;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(170);
  const std::string ready = read_line(out[0], pending, std::chrono::steady_clock::now() + std::chrono::seconds(60));
  std::string result;
  if (ready == "ready") {
    // The host's changes, each stamped with the monotonic clock.
    std::thread changes([&] {
      const auto start = std::chrono::steady_clock::now();
      for (int i = 0; i < kCustom; ++i) {
        const long long now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  std::chrono::steady_clock::now().time_since_epoch()).count();
        const std::string message = std::to_string(i) + ":" + std::to_string(now);
        hvn_send_custom_websocket_event(h, 1, message.c_str());
        if (i % kStateEvery == 0)
          hvn_set_participant_state(h, 1, 1, HVN_CONTROL_MUTE_ENABLE, (i / kStateEvery) % 2);
        std::this_thread::sleep_until(start + (i + 1) * kInterval);
      }
    });
    result = read_line(out[0], pending, deadline);
    changes.join();
  }
  ::close(out[0]);
  if (::waitpid(pid, nullptr, WNOHANG) != pid) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  ASSERT_EQ(ready, "ready");
  ASSERT_FALSE(result.empty()) << "the load client gave no result in time";
  const auto r = nlohmann::json::parse(result);
  const long rss_after = peak_rss_kib();
  std::printf("[ figures  ] %d clients x %d commands, %d custom and %d state events: %s\n",
              kClients, kCommands, kCustom, kCustom / kStateEvery, result.c_str());
  std::printf("[ figures  ] peak RSS of the host process: %ld KiB before, %ld KiB after\n",
              rss_before, rss_after);
  EXPECT_EQ(r["reason"], "complete");
  EXPECT_EQ(r["replies"], kClients * kCommands);
  EXPECT_TRUE(r["complete"].get<bool>());
  EXPECT_TRUE(r["in_order"].get<bool>());
  EXPECT_EQ(r["errors"], 0);
  EXPECT_TRUE(r["stalled_closed"].get<bool>());
  EXPECT_THAT(sink.messages(HVN_LOG_WARNING), ::testing::Contains(::testing::HasSubstr("is not reading")));
  // Bounded: the stalled client alone would have queued 32 MB of replies.
  EXPECT_LT(rss_after - rss_before, 400 * 1024);
}
