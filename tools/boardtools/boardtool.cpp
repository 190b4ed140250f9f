// One stand-in for the maker's board tools, chosen by the name it is run
// under (a link named ttygate, glowcheck, mmcprobe or soundcheck).
//
// Every run appends "<tool>[<pid>] start <arguments>" and, as it ends,
// "<tool>[<pid>] end" to $BOARD_ROOT/var/log/boardtools.log, so that a test
// can see which tools ran, with what, and that each one ended. What a run
// does is read from $BOARD_ROOT/etc/boardtools/<tool>.plan: one word per
// run, the last word standing for every later run:
//   done     end at once (status 0)
//   success  print a "Result: Success" line and end (status 0)
//   failed   print a "Result: Failed" line and end (status 1)
//   both     print one line holding both result texts and end (status 0)
//   hang     run until SIGINT or SIGTERM; mmcprobe then prints a last
//            "Result: Failed" line, as a probe cut short does
// Without a plan: ttygate "done", mmcprobe "success", the others "hang".
// Without BOARD_ROOT it refuses to run: its log and plans would then be this
// machine's own /var/log and /etc.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "board_root.h"

namespace {

std::string tool_name;

std::string log_path() { return board_path("/var/log/boardtools.log"); }

void log_line(const std::string& what) {
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(log_path()).parent_path(), ignored);
  const std::string line = tool_name + "[" + std::to_string(getpid()) + "] " + what + "\n";
  int fd = open(log_path().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  // One write per line: runs of several tools append to one file.
  if (write(fd, line.data(), line.size()) < 0) perror("boardtool: log");
  close(fd);
}

// Runs of this tool logged before this one.
int earlier_runs() {
  std::ifstream in(log_path());
  const std::string prefix = tool_name + "[";
  int runs = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, prefix.size(), prefix) == 0 && line.find("] start") != std::string::npos) ++runs;
  }
  return runs;
}

std::string plan_word(int run) {
  std::ifstream in(board_path(("/etc/boardtools/" + tool_name + ".plan").c_str()));
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  if (words.empty()) {
    if (tool_name == "ttygate") return "done";
    if (tool_name == "mmcprobe") return "success";
    return "hang";
  }
  return words[static_cast<size_t>(run) < words.size() ? static_cast<size_t>(run) : words.size() - 1];
}

void say(const char* line) {
  fputs(line, stdout);
  fflush(stdout);
}

void wait_for_stop() {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  int sig = 0;
  sigwait(&stop, &sig);
  log_line(std::string("got ") + (sig == SIGINT ? "SIGINT" : "SIGTERM"));
}

int play(const std::string& word) {
  if (word == "done") return 0;
  if (word == "success") {
    say("mmc0: wrote and read back 1k\n");
    say("Result: Success\n");
    return 0;
  }
  if (word == "failed") {
    say("mmc0: read back differs\n");
    say("Result: Failed\n");
    return 1;
  }
  if (word == "both") {
    say("mmc0: Result: Failed on first pass, Result: Success on retry\n");
    return 0;
  }
  if (word == "hang") {
    say((tool_name + ": running\n").c_str());
    wait_for_stop();
    if (tool_name == "mmcprobe") say("Result: Failed\n");
    return 1;
  }
  fprintf(stderr, "boardtool: unknown plan word '%s'\n", word.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const char* slash = strrchr(argv[0], '/');
  tool_name = slash != nullptr ? slash + 1 : argv[0];

  // Blocked before anything else, so that a stop arriving early waits for sigwait.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  sigprocmask(SIG_BLOCK, &stop, nullptr);
  // A program that stops its tool closes the pipe as it signals it: the last
  // words may find no reader, and the run must still log its end.
  signal(SIGPIPE, SIG_IGN);

  const char* root = getenv("BOARD_ROOT");
  if (root == nullptr || root[0] == '\0') {
    fprintf(stderr, "%s: BOARD_ROOT is not set: this stand-in runs only in a test's board tree\n",
            tool_name.c_str());
    return 2;
  }

  std::ostringstream args;
  for (int i = 1; i < argc; ++i) args << " " << argv[i];
  if (tool_name == "ttygate" && (argc != 2 || (strcmp(argv[1], "stop") != 0 && strcmp(argv[1], "continue") != 0))) {
    fprintf(stderr, "usage: ttygate stop|continue\n");
    return 2;
  }

  const int run = earlier_runs();
  log_line("start" + args.str());
  const int status = play(plan_word(run));
  log_line("end");
  return status;
}
