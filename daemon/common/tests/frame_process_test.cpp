// The daemon frame as a whole process (frame_test_daemon: empty start and
// stop steps), run in private namespaces with its syslog captured.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "daemon_frame.h"
#include "statehub_standin.h"
#include "support/child_process.h"
#include "support/line_order.h"
#include "support/syslog_capture.h"

namespace {

using namespace std::chrono_literals;

const std::string kDaemon = FRAME_TEST_DAEMON_PATH;
const std::string kIdent = "frame_test_daemon";

// statehub, started on its fixed address for the lifetime of the object.
class Statehub {
 public:
  Statehub() { EXPECT_TRUE(standin_.start(kStatehubAddress)) << "cannot listen on " << kStatehubAddress; }
  statehub::StandIn& standin() { return standin_; }

 private:
  statehub::StandIn standin_;
};

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Texts of the daemon's standard error lines, without syslog's
// "ident[pid]: " prefix.
std::vector<std::string> err_texts(const ChildProcess& child) {
  std::vector<std::string> texts;
  const std::string prefix = kIdent + "[";
  for (const std::string& line : child.err_lines()) {
    const size_t colon = line.find("]: ");
    if (line.rfind(prefix, 0) == 0 && colon != std::string::npos) {
      texts.push_back(line.substr(colon + 3));
    }
  }
  return texts;
}

std::string terminating(int signal_number) {
  return kIdent + " terminating on signal " + std::to_string(signal_number) + ".";
}
const std::string kComplete = kIdent + " terminate complete.";
const std::string kStarted = "frame_test_daemon: started";
const std::string kStopped = "frame_test_daemon: stopped";

class FrameProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/frame.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    pid_file = dir + "/daemon.pid";
  }

  std::unique_ptr<ChildProcess> spawn(std::vector<std::string> args, const SpawnOptions& options = {},
                                      const std::string& program = kDaemon) {
    args.insert(args.begin(), program);
    return std::make_unique<ChildProcess>(args, options);
  }

  // Starts the daemon in the foreground and waits until its start step ran.
  std::unique_ptr<ChildProcess> spawn_running(std::vector<std::string> args,
                                              const SpawnOptions& options = {}) {
    args.insert(args.begin(), "-f");
    auto child = spawn(args, options);
    EXPECT_TRUE(child->wait_for_err(kStarted, 10s)) << child->err();
    return child;
  }

  SyslogCapture syslog;
  std::string dir;
  std::string pid_file;
};

TEST_F(FrameProcess, BadUsageExits64AfterDotsAndLogsNothing) {
  struct Case {
    std::vector<std::string> args;
    bool parser_diagnostic;  // getopt's own line comes before "..."
  };
  const std::vector<Case> cases = {
      {{"-o", "value"}, false}, {{"-f", "operand"}, false}, {{"-p", "/tmp/x", "a", "b"}, false},
      {{"-x"}, true},           {{"-p"}, true},             {{"-f", "-u"}, true},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += " " + a;
    auto child = spawn(c.args);
    EXPECT_EQ(child->wait_exit(10s), 64) << shown;
    ASSERT_TRUE(child->wait_err_closed(5s)) << shown;
    const std::vector<std::string> lines = child->err_lines();
    EXPECT_EQ(lines.size(), c.parser_diagnostic ? 2u : 1u) << shown << ": " << child->err();
    const std::string err = child->err();
    EXPECT_TRUE(err.size() >= 4 && err.compare(err.size() - 4, 4, "...\n") == 0) << shown << ": " << err;
    EXPECT_TRUE(syslog.texts(child->pid()).empty()) << shown;
  }
}

// Every terminating signal: the NOTICE lines in order around the stop step,
// the PID file of the running daemon, removed at exit.
TEST_F(FrameProcess, TerminatingSignalsEndWithStatusZeroInOrder) {
  Statehub statehub;
  for (int signal_number : {SIGINT, SIGTERM, SIGQUIT}) {
    auto daemon = spawn_running({"-p", pid_file});
    EXPECT_EQ(read_file(pid_file), std::to_string(daemon->pid()));  // no newline
    daemon->signal(signal_number);
    EXPECT_EQ(daemon->wait_exit(10s), 0) << "signal " << signal_number;
    EXPECT_FALSE(exists(pid_file));
    const std::vector<std::string> expected = {
        "connecting to 0.0.0.0:50051.", "Connected to statehub.", kStarted, terminating(signal_number),
        kStopped, kComplete};
    EXPECT_TRUE(in_order(err_texts(*daemon), expected));
    EXPECT_TRUE(in_order(syslog.texts(daemon->pid()), expected));
    for (const SyslogLine& line : syslog.lines()) {
      if (line.pid == daemon->pid() && line.text == terminating(signal_number)) {
        EXPECT_EQ(line.priority, LOG_NOTICE);
        EXPECT_EQ(line.facility, LOG_DAEMON);
        EXPECT_EQ(line.ident, kIdent);
      }
    }
  }
}

// Other signals stay blocked and pending; children are reaped.
TEST_F(FrameProcess, OtherSignalsHaveNoEffectAndChildrenAreReaped) {
  Statehub statehub;
  auto daemon = spawn_running({}, SpawnOptions{{"FRAME_TEST_CHILDREN=3"}, {}, {}, {}});
  for (int signal_number : {SIGHUP, SIGUSR1, SIGPIPE, SIGCHLD, SIGUSR2, SIGALRM}) {
    daemon->signal(signal_number);
  }
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(process_alive(daemon->pid())) << daemon->err();
  // Each child ends after 100 ms; reaped, none stays behind as a zombie.
  const auto reap_deadline = std::chrono::steady_clock::now() + 10s;
  while (!child_pids(daemon->pid()).empty() && std::chrono::steady_clock::now() < reap_deadline) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(child_pids(daemon->pid()).empty());
  // Every thread but the main one (which waits in sigwait for its four)
  // blocks everything that can be blocked; glibc keeps 32 and 33 for itself.
  const std::vector<pid_t> threads = task_ids(daemon->pid());
  EXPECT_GT(threads.size(), 1u);
  for (pid_t thread : threads) {
    if (thread == daemon->pid()) continue;
    EXPECT_EQ(proc_status_field(thread, "SigBlk"), "fffffffe7ffbfeff") << "thread " << thread;
  }
  const unsigned long main_blocked = std::stoul(proc_status_field(daemon->pid(), "SigBlk"), nullptr, 16);
  // Blocked, not ignored: they are still pending.
  EXPECT_EQ(proc_status_field(daemon->pid(), "SigIgn"), "0000000000000000");
  const unsigned long pending = std::stoul(proc_status_field(daemon->pid(), "ShdPnd"), nullptr, 16);
  for (int signal_number : {SIGHUP, SIGUSR1, SIGPIPE}) {
    EXPECT_TRUE(pending & (1ul << (signal_number - 1))) << "signal " << signal_number;
    EXPECT_TRUE(main_blocked & (1ul << (signal_number - 1))) << "signal " << signal_number;
  }
  EXPECT_FALSE(contains(err_texts(*daemon), terminating(SIGHUP)));
  daemon->signal(SIGTERM);
  EXPECT_EQ(daemon->wait_exit(10s), 0);
}

TEST_F(FrameProcess, DaemonisesIntoADetachedGrandchild) {
  Statehub statehub;
  auto started = spawn({"-p", pid_file});
  EXPECT_EQ(started->wait_exit(10s), 0);
  ASSERT_TRUE(syslog.wait_for(-1, kStarted, 10s));
  const std::string text = read_file(pid_file);
  ASSERT_FALSE(text.empty());
  const pid_t daemon = std::stoi(text);
  // Nothing else would end it if an assertion below stops the test.
  const std::unique_ptr<const pid_t, void (*)(const pid_t*)> reaper(&daemon, [](const pid_t* pid) {
    if (process_alive(*pid)) {
      kill(*pid, SIGKILL);
      wait_pid_exit(*pid, std::chrono::seconds(5));
    }
  });
  EXPECT_EQ(text, std::to_string(daemon));
  EXPECT_NE(daemon, started->pid());
  ASSERT_TRUE(process_alive(daemon));
  // A new session without a terminal, not its leader, so it never gets one.
  EXPECT_EQ(getsid(daemon), getpgid(daemon));
  EXPECT_NE(getsid(daemon), getsid(0));
  EXPECT_NE(getsid(daemon), daemon);
  EXPECT_EQ(proc_status_field(daemon, "Umask"), "0027");
  char cwd[256] = {};
  ASSERT_GT(readlink(("/proc/" + std::to_string(daemon) + "/cwd").c_str(), cwd, sizeof cwd - 1), 0);
  EXPECT_STREQ(cwd, "/");
  for (int fd = 0; fd <= 2; ++fd) {
    char target[256] = {};
    readlink(("/proc/" + std::to_string(daemon) + "/fd/" + std::to_string(fd)).c_str(), target,
             sizeof target - 1);
    EXPECT_STREQ(target, "/dev/null") << "descriptor " << fd;
  }
  EXPECT_TRUE(started->wait_err_closed(5s));  // nothing holds the starter's stderr
  // Started as root without -u/-g: both warnings, in syslog only (logged
  // before daemonising, so under the first pid).
  const std::vector<std::string> texts = syslog.texts(started->pid());
  EXPECT_TRUE(contains(texts, "Warning: process is running as uid 0"));
  EXPECT_TRUE(contains(texts, "Warning: process is running as gid 0"));

  kill(daemon, SIGTERM);
  EXPECT_EQ(wait_pid_exit(daemon, 10s), 0);  // this process is its subreaper
  EXPECT_FALSE(exists(pid_file));
  EXPECT_TRUE(in_order(syslog.texts(daemon), {terminating(SIGTERM), kStopped, kComplete}));
}

struct Identity {
  uid_t uid;
  gid_t gid;
};

Identity lookup(const char* user, const char* group) {
  const passwd* pw = getpwnam(user);
  const struct group* gr = getgrnam(group);
  if (pw == nullptr || gr == nullptr) return {0, 0};
  return {pw->pw_uid, gr->gr_gid};
}

std::string ids(unsigned id) {
  const std::string s = std::to_string(id);
  return s + "\t" + s + "\t" + s + "\t" + s;
}

// Started by root with extra supplementary groups: what is left after the
// identity change.
TEST_F(FrameProcess, ChangesGroupBeforeUserAndDropsSupplementaryGroups) {
  Statehub statehub;
  const Identity nobody = lookup("nobody", "nogroup");
  ASSERT_NE(nobody.uid, 0u) << "needs the user nobody and the group nogroup";
  struct Case {
    std::vector<std::string> args;
    uid_t uid;
    gid_t gid;
    std::vector<std::string> info;
  };
  const std::vector<Case> cases = {
      {{"-u", "nobody"}, nobody.uid, 0, {"User ID changed to " + std::to_string(nobody.uid)}},
      {{"-g", "nogroup"}, 0, nobody.gid, {"Group ID changed to " + std::to_string(nobody.gid)}},
      {{"-g", "nogroup", "-u", "nobody"},
       nobody.uid,
       nobody.gid,
       {"Group ID changed to " + std::to_string(nobody.gid),
        "User ID changed to " + std::to_string(nobody.uid)}},
  };
  SpawnOptions as_root_with_groups;
  as_root_with_groups.groups = std::vector<gid_t>{0, 4, 27};
  for (const Case& c : cases) {
    auto daemon = spawn_running(c.args, as_root_with_groups);
    EXPECT_EQ(proc_status_field(daemon->pid(), "Uid"), ids(c.uid));
    EXPECT_EQ(proc_status_field(daemon->pid(), "Gid"), ids(c.gid));
    EXPECT_EQ(proc_status_field(daemon->pid(), "Groups"), std::to_string(c.gid));
    const std::vector<std::string> texts = err_texts(*daemon);
    EXPECT_TRUE(in_order(texts, c.info));
    EXPECT_EQ(contains(texts, "Warning: process is running as uid 0"), c.uid == 0);
    EXPECT_EQ(contains(texts, "Warning: process is running as gid 0"), c.gid == 0);
    daemon->signal(SIGTERM);
    EXPECT_EQ(daemon->wait_exit(10s), 0);
  }
}

TEST_F(FrameProcess, StartFailuresExit71AfterTheirMessage) {
  Statehub statehub;
  const Identity nobody = lookup("nobody", "nogroup");
  SpawnOptions as_nobody;
  as_nobody.groups = std::vector<gid_t>{nobody.gid};
  as_nobody.gid = nobody.gid;
  as_nobody.uid = nobody.uid;
  // Started as nobody, the daemon must be where nobody can reach it.
  const ReachableCopy for_nobody(kDaemon);
  ASSERT_FALSE(for_nobody.path().empty());
  SpawnOptions failing_start;
  failing_start.env = {"FRAME_TEST_START_FAIL=1"};
  struct Case {
    std::vector<std::string> args;
    SpawnOptions options;
    std::string message;
  };
  const std::string not_root = "Must be super-user to set user and group ID (ruid = " +
                               std::to_string(nobody.uid) + ", euid = " + std::to_string(nobody.uid) + ")";
  const std::vector<Case> cases = {
      {{"-u", "no_such_user"}, {}, "Login user no_such_user does not exist"},
      {{"-g", "no_such_group"}, {}, "Login group no_such_group does not exist"},
      {{"-u", "nobody", "-g", "no_such_group"}, {}, "Login group no_such_group does not exist"},
      {{"-g", "nogroup"}, as_nobody, not_root},
      {{"-u", "nobody"}, as_nobody, not_root},
      {{"-p", pid_file}, failing_start, "frame_test_daemon: failed to start"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "-f");
    auto daemon = spawn(args, c.options, c.options.uid ? for_nobody.path() : kDaemon);
    EXPECT_EQ(daemon->wait_exit(10s), 71) << c.message;
    EXPECT_TRUE(contains(err_texts(*daemon), c.message)) << daemon->err();
    EXPECT_FALSE(contains(err_texts(*daemon), kStarted));
    // A PID file written before the failure does not outlive it.
    EXPECT_FALSE(exists(pid_file)) << c.message;
  }
}

// The new user cannot write the PID file's directory: the daemon runs on
// without it and reports both failures.
TEST_F(FrameProcess, UnwritablePidFileDirectoryIsReportedAndTolerated) {
  Statehub statehub;
  ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  auto daemon = spawn_running({"-u", "nobody", "-p", pid_file});
  EXPECT_TRUE(in_order(err_texts(*daemon),
                       {"Cannot create PID file: Permission denied", "Unable to create pid file.", kStarted}));
  EXPECT_FALSE(exists(pid_file));
  daemon->signal(SIGTERM);
  EXPECT_EQ(daemon->wait_exit(10s), 0);
  const std::vector<std::string> texts = err_texts(*daemon);
  ASSERT_GE(texts.size(), 3u);
  EXPECT_EQ(texts[texts.size() - 3], kComplete);
  EXPECT_EQ(texts[texts.size() - 2].rfind("Cannot unlink PID file: ", 0), 0u) << texts[texts.size() - 2];
  EXPECT_EQ(texts.back(), "Unable to remove pid file.");
  bool crit_seen = false;
  for (const SyslogLine& line : syslog.lines()) {
    if (line.pid != daemon->pid()) continue;
    if (line.text.rfind("Cannot create PID file", 0) == 0) {
      crit_seen = true;
      EXPECT_EQ(line.priority, LOG_CRIT);
    }
    if (line.text.rfind("Unable to", 0) == 0 || line.text.rfind("Cannot unlink", 0) == 0) {
      EXPECT_EQ(line.priority, LOG_ERR) << line.text;
    }
  }
  EXPECT_TRUE(crit_seen);
}

// statehub unreachable: the daemon waits for it, but a terminating signal
// still ends it at once, without its start or stop step.
TEST_F(FrameProcess, TerminatingSignalDuringConnectWait) {
  auto daemon = spawn({"-f", "-p", pid_file});
  ASSERT_TRUE(daemon->wait_for_err("connecting to 0.0.0.0:50051.", 10s));
  daemon->signal(SIGCHLD);
  daemon->signal(SIGHUP);
  std::this_thread::sleep_for(1500ms);
  ASSERT_TRUE(process_alive(daemon->pid()));
  EXPECT_TRUE(exists(pid_file));
  const auto signalled = std::chrono::steady_clock::now();
  daemon->signal(SIGTERM);
  // Noticed within one slice of the wait (1 s), plus scheduling on a loaded
  // machine; the sanitizers' exit work afterwards is not the daemon's.
  EXPECT_TRUE(daemon->wait_for_err(kComplete, 5s));
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, 1500ms);
  EXPECT_EQ(daemon->wait_exit(5s), 0);
  const std::vector<std::string> texts = err_texts(*daemon);
  EXPECT_TRUE(in_order(texts, {"connecting to 0.0.0.0:50051.", terminating(SIGTERM), kComplete}));
  EXPECT_FALSE(contains(texts, "Connected to statehub."));
  EXPECT_FALSE(contains(texts, kStarted));
  EXPECT_FALSE(contains(texts, kStopped));
  EXPECT_FALSE(exists(pid_file));
}

// statehub takes the start step's call and never answers: a terminating
// signal gives it the shutdown's grace time (1.5 s), then ends it, and the
// daemon stops through its stop step.
TEST_F(FrameProcess, TerminatingSignalDuringAStartStepCall) {
  Statehub statehub;
  statehub.standin().stall_rpc("ReadyCommander");
  SpawnOptions calling;
  calling.env = {"FRAME_TEST_START_CALL=1"};
  auto daemon = spawn({"-f", "-p", pid_file}, calling);
  ASSERT_TRUE(statehub.standin().wait_for_calls("ReadyCommander", 1, 10s)) << daemon->err();
  const auto signalled = std::chrono::steady_clock::now();
  daemon->signal(SIGTERM);
  EXPECT_EQ(daemon->wait_exit(10s), 0);
  const auto took = std::chrono::steady_clock::now() - signalled;
  EXPECT_GE(took, 1500ms);
  EXPECT_LT(took, 5s);
  EXPECT_TRUE(in_order(err_texts(*daemon), {terminating(SIGTERM), "statehub call ReadyCommander ended by shutdown",
                                            kStarted, kStopped, kComplete}))
      << daemon->err();
  EXPECT_FALSE(exists(pid_file));
}

TEST_F(FrameProcess, WaitsForALateStatehub) {
  auto daemon = spawn({"-f"});
  ASSERT_TRUE(daemon->wait_for_err("connecting to 0.0.0.0:50051.", 10s));
  std::this_thread::sleep_for(1500ms);
  EXPECT_FALSE(daemon->wait_for_err("Connected to statehub.", 0s));
  Statehub statehub;
  EXPECT_TRUE(daemon->wait_for_err(kStarted, 20s)) << daemon->err();
  daemon->signal(SIGINT);
  EXPECT_EQ(daemon->wait_exit(10s), 0);
}

}  // namespace
