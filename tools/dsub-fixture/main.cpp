// dsub_fixture ROOT [--not-ready] [--recheck N] [LINE=BEHAVIOUR ...]
//
// Plays the D-SUB test fixture for linekit_pins run with BOARD_ROOT=ROOT.
// LINE is a connector line 0-15, BEHAVIOUR good, stuck0, stuck1 or
// inverted. Prints what it receives and sends until SIGINT or SIGTERM,
// then the protocol faults it saw; exit status 1 when there were any.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#include <exception>
#include <string>

#include "dsub_fixture.h"

namespace {

int usage() {
  fprintf(stderr, "usage: dsub_fixture ROOT [--not-ready] [--recheck N] [LINE=good|stuck0|stuck1|inverted ...]\n");
  return 64;
}

bool parse_number(const char* text, long low, long high, long* out) {
  char* end = nullptr;
  const long value = strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < low || value > high) return false;
  *out = value;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  DsubFixtureOptions options;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    long number = 0;
    if (arg == "--not-ready") {
      options.ready = false;
    } else if (arg == "--recheck" && i + 1 < argc && parse_number(argv[i + 1], 0, 1000000, &number)) {
      options.rechecks_after_result = static_cast<int>(number);
      ++i;
    } else {
      const size_t eq = arg.find('=');
      LineBehaviour behaviour;
      if (eq == std::string::npos || !parse_number(arg.substr(0, eq).c_str(), 0, 15, &number) ||
          !dsub_parse_line_behaviour(arg.substr(eq + 1), &behaviour)) {
        return usage();
      }
      options.lines[static_cast<size_t>(number)] = behaviour;
    }
  }

  // Taken by sigwait only, before any thread exists.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  setvbuf(stdout, nullptr, _IOLBF, 0);

  try {
    DsubFixture fixture(argv[1], options);
    fixture.set_log([](const std::string& line) { printf("%s\n", line.c_str()); });
    fixture.start();
    printf("ready: %s/dev/ttyS1\n", argv[1]);
    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
    fixture.stop();
    const auto faults = fixture.violations();
    printf("results: %zu, reports: %zu, faults: %zu\n", fixture.results().size(),
           fixture.reports().size(), faults.size());
    for (const std::string& fault : faults) printf("fault: %s\n", fault.c_str());
    return faults.empty() ? 0 : 1;
  } catch (const std::exception& e) {
    fprintf(stderr, "dsub_fixture: %s\n", e.what());
    return 1;
  }
}
