// Small helpers shared by the arbiterd tests.
#pragma once

#include <chrono>
#include <string>
#include <thread>

// Polls `done` every `poll` until it holds or `timeout` passes.
template <typename F>
bool eventually(F done, std::chrono::milliseconds timeout = std::chrono::seconds(30),
                std::chrono::microseconds poll = std::chrono::milliseconds(10)) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(poll);
  }
  return true;
}

// The summary line of one evaluation.
inline std::string summary(unsigned updated, unsigned off, unsigned unchanged) {
  return "Ruler: luminous rules: updated " + std::to_string(updated) + ", off " + std::to_string(off) +
         ", unchanged " + std::to_string(unchanged);
}
