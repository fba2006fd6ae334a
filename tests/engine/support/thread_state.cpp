#include "engine/support/thread_state.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

// The state letter of a thread of this process, or 0 once it has ended.
// Plain open and read: a thread that ends between the two makes the read
// fail (ESRCH), which is an answer here, not an error.
char state_of(pid_t tid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", static_cast<int>(tid));
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[512];
  ssize_t got;
  do {
    got = ::read(fd, text, sizeof text - 1);
  } while (got < 0 && errno == EINTR);
  ::close(fd);
  if (got <= 0) return 0;
  text[got] = '\0';
  // The state follows the command name, which is in parentheses and may
  // itself hold one; the name is at most 16 bytes, so it is all in here.
  const char* name_end = std::strrchr(text, ')');
  if (name_end == nullptr || name_end + 2 >= text + got) return 0;
  return name_end[2];
}

bool has_ended(char state) { return state == 0 || state == 'Z' || state == 'X'; }

}  // namespace

bool is_asleep(pid_t tid) { return state_of(tid) == 'S'; }

bool is_alive(pid_t tid) { return !has_ended(state_of(tid)); }

void wait_until_asleep(const std::atomic<pid_t>& tid) {
  while (tid.load() == 0) std::this_thread::yield();
  for (char state; (state = state_of(tid.load())) != 'S';) {
    if (has_ended(state)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}
