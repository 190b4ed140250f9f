// Main of the tests that run under a mocked /sys and /dev: the mock comes
// from umockdev's preloaded library, so the test program starts itself again
// with it when it is not loaded yet.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  const char* const loaded = std::getenv("LD_PRELOAD");
  if (loaded == nullptr || std::strstr(loaded, "libumockdev-preload") == nullptr) {
    std::string preload = "libumockdev-preload.so.0";
    if (loaded != nullptr && *loaded != '\0') preload += std::string(":") + loaded;
    setenv("LD_PRELOAD", preload.c_str(), 1);
    // AddressSanitizer wants to come first; the preloaded library goes
    // before it, which is fine for what it wraps.
    std::string asan = "verify_asan_link_order=0";
    if (const char* old = std::getenv("ASAN_OPTIONS"); old != nullptr && *old != '\0') asan = old + (":" + asan);
    setenv("ASAN_OPTIONS", asan.c_str(), 1);
    execv("/proc/self/exe", argv);
    std::perror("execv");
    return 1;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
