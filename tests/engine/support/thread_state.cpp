#include "engine/support/thread_state.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

void wait_until_asleep(const std::atomic<pid_t>& tid) {
  while (tid.load() == 0) std::this_thread::yield();
  const std::string path = "/proc/self/task/" + std::to_string(tid.load()) + "/stat";
  for (;;) {
    std::ifstream stat(path);
    const std::string text{std::istreambuf_iterator<char>(stat), std::istreambuf_iterator<char>()};
    // The state follows the command name, which is in parentheses.
    const size_t name_end = text.rfind(')');
    if (name_end != std::string::npos && name_end + 2 < text.size() && text[name_end + 2] == 'S')
      return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}
