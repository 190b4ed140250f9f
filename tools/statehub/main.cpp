// statehub-standin: plays the installation's state server for tests and the demo.
//
//   statehub-standin [-i FILE] [-a ADDRESS] [-l LOG] [-f DIR] [-n]
//     -i, --installation FILE  installation in protobuf text format (default: empty)
//     -a, --listen ADDRESS     default "0.0.0.0:50051"; port 0 picks a free port
//     -l, --log FILE           one line per call received, notification sent and
//                              event (default: standard output); appended, flushed per line
//     -f, --fifo DIR           also read commands from the FIFO DIR/commands; DIR is
//                              created with mode 0700 (an existing DIR must be ours, 0700)
//     -n, --no-stdin           do not read commands from standard input
//
// Commands (one per line, from standard input and the FIFO; see
// standin_commands.h and README.md): push, config, load, reply, fail, normal,
// stall, release, end-streams, refuse, stop, start, restart, quit.
// A bad command is reported on standard error and in the log with its source
// and line number; the server keeps running unchanged. The end of standard
// input ends the program unless a FIFO is open. SIGINT and SIGTERM end it too.
#include <fcntl.h>
#include <getopt.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "standin_commands.h"
#include "statehub_standin.h"

namespace {

constexpr size_t kMaxLine = 1 << 20;
int g_signal_pipe[2] = {-1, -1};

void on_signal(int) {
  const char c = 0;
  ssize_t ignored = ::write(g_signal_pipe[1], &c, 1);
  (void)ignored;
}

void usage() {
  std::fprintf(stderr,
               "usage: statehub-standin [-i FILE] [-a ADDRESS] [-l LOG] [-f DIR] [-n]\n");
}

// One command source: its descriptor, name and the part of a line read so far.
struct Source {
  Source(int fd, std::string name) : fd(fd), name(std::move(name)) {}
  int fd;
  std::string name;
  std::string pending;
  unsigned line = 0;
  bool open = true;
};

// The private command directory and its FIFO, removed again at exit.
class CommandFifo {
 public:
  bool open(const std::string& dir, std::string* error) {
    struct stat st;
    if (::lstat(dir.c_str(), &st) != 0) {
      if (errno != ENOENT || ::mkdir(dir.c_str(), 0700) != 0) {
        *error = dir + ": " + std::strerror(errno);
        return false;
      }
      dir_created_ = true;
      if (::lstat(dir.c_str(), &st) != 0) {
        *error = dir + ": " + std::strerror(errno);
        return false;
      }
    }
    // Whoever can write the FIFO drives the server: only a private directory will do.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
      *error = dir + ": not a private directory of ours (mode 0700)";
      return false;
    }
    dir_ = dir;
    path_ = dir + "/commands";
    if (::mkfifo(path_.c_str(), 0600) == 0) {
      fifo_created_ = true;
    } else if (errno != EEXIST || ::lstat(path_.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode) ||
               st.st_uid != ::geteuid()) {
      *error = path_ + ": cannot create a FIFO there";
      return false;
    }
    // Read-write, so that the FIFO never reports an end when a writer leaves.
    fd_ = ::open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd_ < 0) {
      *error = path_ + ": " + std::strerror(errno);
      return false;
    }
    return true;
  }
  ~CommandFifo() {
    if (fd_ >= 0) ::close(fd_);
    if (fifo_created_) ::unlink(path_.c_str());
    if (dir_created_) ::rmdir(dir_.c_str());
  }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

 private:
  std::string dir_, path_;
  int fd_ = -1;
  bool dir_created_ = false, fifo_created_ = false;
};

class Program {
 public:
  Program(statehub::StandIn& hub, const std::string& address, int log_fd)
      : runner_(hub, address), log_fd_(log_fd) {}

  void report(const std::string& what) {
    std::fprintf(stderr, "statehub-standin: %s\n", what.c_str());
    std::string line = "error " + what + "\n";
    ssize_t ignored = ::write(log_fd_, line.data(), line.size());
    (void)ignored;
  }

  // Reads what `src` has and runs every complete line; marks it closed at its end.
  void take(Source& src) {
    char buf[4096];
    ssize_t n = ::read(src.fd, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) {
      src.open = false;
      if (!src.pending.empty()) run(src, src.pending);
      return;
    }
    src.pending.append(buf, static_cast<size_t>(n));
    size_t nl;
    while ((nl = src.pending.find('\n')) != std::string::npos) {
      std::string line = src.pending.substr(0, nl);
      src.pending.erase(0, nl + 1);
      run(src, line);
    }
    if (src.pending.size() > kMaxLine) {
      ++src.line;
      report(src.name + ":" + std::to_string(src.line) + ": line too long, dropped");
      src.pending.clear();
    }
  }

  bool quit() const { return runner_.quit_requested(); }

 private:
  void run(Source& src, const std::string& line) {
    ++src.line;
    std::string error;
    if (!runner_.run(line, &error))
      report(src.name + ":" + std::to_string(src.line) + ": " + error);
  }

  statehub::CommandRunner runner_;
  int log_fd_;
};

}  // namespace

int main(int argc, char** argv) {
  std::string installation_path, address = "0.0.0.0:50051", log_path, fifo_dir;
  bool use_stdin = true;
  static const option options[] = {{"installation", required_argument, nullptr, 'i'},
                                   {"listen", required_argument, nullptr, 'a'},
                                   {"log", required_argument, nullptr, 'l'},
                                   {"fifo", required_argument, nullptr, 'f'},
                                   {"no-stdin", no_argument, nullptr, 'n'},
                                   {nullptr, 0, nullptr, 0}};
  int opt;
  while ((opt = getopt_long(argc, argv, "i:a:l:f:n", options, nullptr)) != -1) {
    switch (opt) {
      case 'i': installation_path = optarg; break;
      case 'a': address = optarg; break;
      case 'l': log_path = optarg; break;
      case 'f': fifo_dir = optarg; break;
      case 'n': use_stdin = false; break;
      default: usage(); return 64;
    }
  }
  if (optind != argc) {
    usage();
    return 64;
  }

  statehub::Installation installation;
  std::string error;
  if (!installation_path.empty() &&
      !statehub::load_installation_file(installation_path, &installation, &error)) {
    std::fprintf(stderr, "statehub-standin: %s\n", error.c_str());
    return 2;
  }
  int log_fd = STDOUT_FILENO;
  if (!log_path.empty()) {
    log_fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (log_fd < 0) {
      std::fprintf(stderr, "statehub-standin: %s: %s\n", log_path.c_str(), std::strerror(errno));
      return 2;
    }
  }
  CommandFifo fifo;
  if (!fifo_dir.empty() && !fifo.open(fifo_dir, &error)) {
    std::fprintf(stderr, "statehub-standin: %s\n", error.c_str());
    return 2;
  }

  if (::pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return 71;
  struct sigaction sa = {};
  sa.sa_handler = on_signal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);

  statehub::StandIn hub(std::move(installation));
  hub.set_log_fd(log_fd);
  if (!hub.start(address)) {
    std::fprintf(stderr, "statehub-standin: cannot listen on %s\n", address.c_str());
    return 1;
  }
  std::fprintf(stderr, "statehub-standin: listening on %s\n", hub.address().c_str());

  Program program(hub, address, log_fd);
  std::vector<Source> sources;
  if (use_stdin) sources.emplace_back(STDIN_FILENO, "stdin");
  if (fifo.fd() >= 0) sources.emplace_back(fifo.fd(), fifo.path());

  while (!program.quit()) {
    std::vector<pollfd> fds = {{g_signal_pipe[0], POLLIN, 0}};
    for (const auto& s : sources)
      if (s.open) fds.push_back({s.fd, POLLIN, 0});
    if (fds.size() == 1 && fifo.fd() < 0 && use_stdin) break;  // standard input ended
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents) break;
    size_t i = 1;
    for (auto& s : sources) {
      if (!s.open) continue;
      if (fds[i++].revents) program.take(s);
      if (program.quit()) break;
    }
  }
  hub.stop();
  hub.set_log_fd(-1);
  return 0;
}
