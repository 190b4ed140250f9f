// Test support shared by the barcode test's tests.
#pragma once

#include <cctype>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

// Polls `condition` until it holds; false when it still does not after
// `patience`. Generous by default: the sanitizers and a loaded machine slow
// everything down, and the limit only ends a test that would otherwise hang.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::seconds patience = std::chrono::seconds(90)) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A test name made of a case's title: letters and digits, words joined by '_'.
inline std::string name_of(const char* title) {
  std::string name;
  for (const char* c = title; *c != '\0'; ++c) {
    if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
    else if (!name.empty() && name.back() != '_') name += '_';
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  return name;
}
