#pragma once

#include <chrono>
#include <functional>

// Runs body and ends the process when it has not returned within limit: a
// deadlocked test cannot be unwound, only reported.
void with_watchdog(std::chrono::seconds limit, const std::function<void()>& body);
