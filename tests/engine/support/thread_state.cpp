#include "engine/support/thread_state.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

bool is_asleep(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  const std::string text{std::istreambuf_iterator<char>(stat), std::istreambuf_iterator<char>()};
  // The state follows the command name, which is in parentheses.
  const size_t name_end = text.rfind(')');
  return name_end != std::string::npos && name_end + 2 < text.size() && text[name_end + 2] == 'S';
}

void wait_until_asleep(const std::atomic<pid_t>& tid) {
  while (tid.load() == 0) std::this_thread::yield();
  while (!is_asleep(tid.load())) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
