// lampsim: plays lamps against a station. See README.md.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "simulator.h"

namespace {

int usage(const char* why) {
  std::fprintf(stderr,
               "lampsim: %s\n"
               "usage: lampsim [--iface NAME] [--commands PATH] [--quiet-pings] "
               "NAME:id=N,mac=TEXT[,lla=ADDR][,type=N][,parent=0|1][,version=X.Y.Z]"
               "[,extra=N][,old=0|1][,announce=MS] ...\n",
               why);
  // Any command-line mistake exits with 64; open failures further down exit with 71.
  return 64;
}

}  // namespace

int main(int argc, char** argv) {
  std::string iface = "eth0";
  std::string commands;
  bool log_pings = true;
  std::vector<lampsim::LampConfig> lamps;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // An option that needs a value but comes last falls through to the "--" check and is reported
    // as unknown.
    if ((arg == "--iface" || arg == "--commands") && i + 1 < argc) {
      (arg == "--iface" ? iface : commands) = argv[++i];
    } else if (arg == "--quiet-pings") {
      log_pings = false;
    } else if (arg.rfind("--", 0) == 0) {
      return usage(("unknown option " + arg).c_str());
    } else {
      lampsim::LampConfig lamp;
      std::string error;
      if (!lampsim::parse_lamp_spec(arg, lamp, error)) return usage(error.c_str());
      for (const auto& other : lamps) {
        // Names must be unique, because commands address lamps by name.
        if (other.name == lamp.name) return usage(("two lamps named " + lamp.name).c_str());
      }
      lamps.push_back(lamp);
    }
  }
  if (lamps.empty()) return usage("no lamp given");
  // With SIGPIPE ignored, writing to a socket the station has closed returns an error instead of
  // ending the process.
  signal(SIGPIPE, SIG_IGN);

  // Commands are read from standard input unless --commands names a file or FIFO.
  int command_fd = STDIN_FILENO;
  if (!commands.empty()) {
    struct stat st {};
    // A FIFO opened for reading and writing never reports end of input, so
    // writers may come and go.
    int mode = stat(commands.c_str(), &st) == 0 && S_ISFIFO(st.st_mode) ? O_RDWR : O_RDONLY;
    command_fd = open(commands.c_str(), mode | O_CLOEXEC);
    if (command_fd < 0) {
      std::fprintf(stderr, "lampsim: %s: %s\n", commands.c_str(), std::strerror(errno));
      return 71;
    }
  }

  lampsim::Simulator sim(iface, lamps, stdout, log_pings);
  std::string error;
  if (!sim.open(error)) {
    std::fprintf(stderr, "lampsim: %s\n", error.c_str());
    return 71;
  }
  // run returns after a quit command, SIGINT or SIGTERM, or a failing poll.
  sim.run(command_fd);
  return 0;
}
