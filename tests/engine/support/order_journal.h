#pragma once

#include <mutex>
#include <vector>

// Records the order in which threads got somewhere (a lock, a step).
struct order_journal {
  std::mutex m;
  std::vector<char> order;
  void note(char who) {
    std::lock_guard<std::mutex> g(m);
    order.push_back(who);
  }
  std::vector<char> seen() {
    std::lock_guard<std::mutex> g(m);
    return order;
  }
};
