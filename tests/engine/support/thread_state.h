#pragma once

#include <sys/types.h>

#include <atomic>

// Waits until the thread whose id tid holds (once it is set) has gone to
// sleep in the kernel, as /proc tells: a thread that asks for a lock sleeps
// only once it is queued, so a test knows the order of the requests without
// guessing how long they take. The thread must stay alive until then.
void wait_until_asleep(const std::atomic<pid_t>& tid);

// Whether the thread of this process with id tid sleeps in the kernel now
// (false once it has ended).
bool is_asleep(pid_t tid);
