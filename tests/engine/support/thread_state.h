#pragma once

#include <sys/types.h>

#include <atomic>

// Waits until the thread whose id tid holds (once it is set) has gone to
// sleep in the kernel, as /proc tells: a thread that asks for a lock sleeps
// only once it is queued, so a test knows the order of the requests without
// guessing how long they take. Returns too once the thread has ended, which
// then shows in the order the test checks instead of as a hang.
void wait_until_asleep(const std::atomic<pid_t>& tid);

// Whether the thread of this process with id tid sleeps in the kernel now.
// A thread that has ended, or ends while it is being looked at, reads as
// not asleep; nothing here throws.
bool is_asleep(pid_t tid);

// Whether the thread of this process with id tid still exists (a zombie
// that has ended but not been reaped counts as ended).
bool is_alive(pid_t tid);
