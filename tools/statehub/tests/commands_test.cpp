// The stand-in's command language, and the program that reads it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "standin_commands.h"
#include "statehub_standin.h"
#include "test_client.h"

namespace {

using namespace statehub_test;
using ::testing::HasSubstr;

// Each case pairs a line the runner must refuse with a fragment its error has to contain; after
// the loop the test checks that none of them took effect: the refused "quit now" set no quit flag,
// and the truncated config line left ethernet_range unset.
TEST(Commands, BadLinesAreRefusedAndChangeNothing) {
  statehub::StandIn hub;
  statehub::CommandRunner runner(hub, "127.0.0.1:0");
  const struct {
    const char* line;
    const char* error;
  } cases[] = {
      {"frobnicate", "unknown command 'frobnicate'"},
      {"reply", "missing RPC name"},
      {"reply GetEverything 3", "unknown RPC 'GetEverything'"},
      {"reply SetLampStates three", "bad reply code 'three'"},
      {"reply SetLampStates -1", "bad reply code"},
      {"reply GetCurrentLuminousStates 3", "has no reply code (use fail)"},
      {"fail SetLampStates 0 fine", "bad gRPC status code '0'"},
      {"fail SetLampStates 17 x", "bad gRPC status code '17'"},
      {"fail SetLampStates NOT_A_CODE x", "bad gRPC status code"},
      {"stall SetLampStates now", "unexpected 'now'"},
      {"push 99x 1 0", "bad topic '99x'"},
      {"push 25 BOGUS 0", "bad sub-type 'BOGUS'"},
      {"push 25 1 4294967296", "bad request token"},
      {"push 25 1 0 states { key: 1 value: }", "payload (LampLuminousStates): line 1, column"},
      {"push 37 0 0 nonsense", "payload: line 1"},
      {"config ethernet_range { type: 1 } lamps {", "config: line 1, column"},
      {"config", "names no part"},
      {"load /nonexistent/installation.txtpb", "/nonexistent/installation.txtpb: cannot open"},
      {"echo-delay", "expects milliseconds"},
      {"echo-delay soon", "expects milliseconds"},
      {"refuse", "expects on or off"},
      {"refuse yes", "expects on or off"},
      {"quit now", "unexpected 'now'"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(runner.run(c.line, &error)) << c.line;
    EXPECT_THAT(error, HasSubstr(c.error)) << c.line;
  }
  EXPECT_FALSE(runner.quit_requested());
  EXPECT_FALSE(hub.installation().has_ethernet_range());

  std::string error;
  // A blank line and a line that is only a comment after spaces are accepted and do nothing, so
  // the runner returns true for them.
  EXPECT_TRUE(runner.run("", &error));
  EXPECT_TRUE(runner.run("   # a comment", &error));
}

TEST(Commands, GoodLinesActOnTheServer) {
  statehub::StandIn hub;
  statehub::CommandRunner runner(hub, "127.0.0.1:0");
  std::string error;
  ASSERT_TRUE(runner.run("start", &error)) << error;
  auto channel = channel_to(hub.address());
  Subscription sub(channel, {qx7::NOTIFY_CONFIG_UPDATE, qx7::CONTROL_LAMP, qx7::NOTIFY_INPUT_STATE});
  ASSERT_TRUE(hub.wait_for_subscribers(1, 5s));

  // A payload as Notification text or as the text of the message the sub-type carries.
  ASSERT_TRUE(runner.run("push CONTROL_LAMP TEST_LAMP 7 test_lamp_request { lamp_id: 2 input_state: 1 }", &error)) << error;
  // Topic and sub-type may be given as numbers, and the payload may be the text of the carried
  // message alone rather than of a whole Notification.
  ASSERT_TRUE(runner.run("push 31 35 8 id: 4 parent: true", &error)) << error;
  ASSERT_TRUE(runner.run("push 24 0 0 states { key: 3 value: 1 }", &error)) << error;
  // The config line replaces ethernet_range and is announced, so it arrives as the fourth
  // notification, after the three pushes, in the order the lines were run.
  ASSERT_TRUE(runner.run("config ethernet_range { type: 2 }", &error)) << error;

  auto n = sub.next();
  ASSERT_TRUE(n);
  EXPECT_EQ(n->request_token(), 7u);
  EXPECT_EQ(n->test_lamp_request().lamp_id(), 2u);
  n = sub.next();
  ASSERT_TRUE(n);
  EXPECT_EQ(n->payload_case(), qx7::Notification::kSetParentRequest);
  EXPECT_TRUE(n->set_parent_request().parent());
  n = sub.next();
  ASSERT_TRUE(n);
  EXPECT_EQ(n->input_state_list().states().at(3), 1u);
  n = sub.next();
  ASSERT_TRUE(n);
  EXPECT_EQ(n->sub_type(), qx7::ETHERNET_LAMP_ID_RANGE_UPDATE);
  EXPECT_EQ(n->ethernet_lamp_id_range().type(), 2u);
  EXPECT_EQ(hub.installation().ethernet_range().type(), 2u);

  auto set = qx7::SetStateService::NewStub(channel);
  qx7::CommonReply reply;
  // Everything after the reply code is the message, spaces included, so "not today" comes back
  // whole.
  ASSERT_TRUE(runner.run("reply SetExistLamps 4 not today", &error)) << error;
  ASSERT_TRUE(set->SetExistLamps(context().get(), qx7::SetStateRequest(), &reply).ok());
  EXPECT_EQ(reply.code(), 4u);
  EXPECT_EQ(reply.message(), "not today");
  // "fail" takes a gRPC status name and replaces the scripted reply code; "normal" then drops the
  // script and the code returns to 0.
  ASSERT_TRUE(runner.run("fail SetExistLamps RESOURCE_EXHAUSTED full up", &error)) << error;
  grpc::Status status = set->SetExistLamps(context().get(), qx7::SetStateRequest(), &reply);
  EXPECT_EQ(status.error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED);
  EXPECT_EQ(status.error_message(), "full up");
  ASSERT_TRUE(runner.run("normal SetExistLamps", &error)) << error;
  EXPECT_TRUE(set->SetExistLamps(context().get(), qx7::SetStateRequest(), &reply).ok());
  EXPECT_EQ(reply.code(), 0u);

  ASSERT_TRUE(runner.run("end-streams", &error)) << error;
  EXPECT_TRUE(sub.wait_ended());
  ASSERT_TRUE(runner.run("stop", &error)) << error;
  EXPECT_FALSE(hub.listening());
  ASSERT_TRUE(runner.run("start", &error)) << error;
  // A second "start" while listening is refused and leaves the running listener alone.
  EXPECT_FALSE(runner.run("start", &error));
  EXPECT_THAT(error, HasSubstr("already listening"));
  // "quit" only sets the flag the caller checks; the runner itself keeps the server as it is.
  ASSERT_TRUE(runner.run("quit", &error)) << error;
  EXPECT_TRUE(runner.quit_requested());
}

// Reads `fd` until `text` has appeared in what was read, for at most 10 s.
bool read_until(int fd, const std::string& text, std::string* seen) {
  // One deadline covers the whole wait, so many short reads cannot stretch it beyond 10 s.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (seen->find(text) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p = {fd, POLLIN, 0};
    // poll returns 0 on timeout and -1 on error; both end the wait with false.
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buf[1024];
    ssize_t n = read(fd, buf, sizeof buf);
    // A read of 0 means every writer has closed the pipe, so the text can no longer come.
    if (n <= 0) return false;
    // Everything read is kept, including bytes past the text, and each search starts at the
    // beginning of `seen`; a later call therefore finds text that arrived during an earlier one.
    seen->append(buf, static_cast<size_t>(n));
  }
  return true;
}

TEST(Program, KeepsServingAfterABadCommand) {
  char dir_template[] = "/tmp/standin-test-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  const std::string fifo_dir = dir + "/ctl";

  int in[2], log[2], err[2];
  // O_CLOEXEC keeps these pipe ends out of the exec'd program; the dup2 copies made in the child
  // do not carry the flag, so only stdin, stdout and stderr reach it.
  ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(log, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(in[0], STDIN_FILENO);
    dup2(log[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    execl(STANDIN_PROGRAM, STANDIN_PROGRAM, "-i", SAMPLE_INSTALLATION, "-a", "127.0.0.1:0",
          "-f", fifo_dir.c_str(), static_cast<char*>(nullptr));
    // Reached only when execl fails; _exit leaves the test process's exit handlers and buffers
    // untouched in the child.
    _exit(127);
  }
  // The parent drops the child's ends so reads on log and err see end-of-file once the program
  // exits, and so the program sees end-of-file on stdin when in[1] closes.
  close(in[0]);
  close(log[1]);
  close(err[1]);
  auto say = [&](const std::string& line) {
    ASSERT_EQ(write(in[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
  };

  std::string logged, errors;
  ASSERT_TRUE(read_until(log[0], "listening ", &logged)) << logged;
  ASSERT_TRUE(read_until(log[0], "\n", &logged)) << logged;
  const size_t at = logged.find("listening ") + 10;
  const std::string address = logged.substr(at, logged.find('\n', at) - at);

  struct stat st;
  ASSERT_EQ(stat(fifo_dir.c_str(), &st), 0);
  // Only the permission bits are compared: the control directory must be open to its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  auto channel = channel_to(address);
  {
    Subscription sub(channel, {qx7::CONTROL_DEVICE});
    // The program logs each stream it opens; waiting for that line keeps the push from arriving
    // before the subscriber is held.
    ASSERT_TRUE(read_until(log[0], "stream opened {topics: 30}", &logged)) << logged;
    say("push 30 REQUEST_SEARCH_DEVICE 0 id: 1\n");
    ASSERT_TRUE(sub.next(10s));

    say("push 30 20 0 id: 1\npush 30 20 zero\nconfig lamps {\n");
    EXPECT_TRUE(read_until(err[0], "stdin:3: push: bad request token 'zero'", &errors)) << errors;
    EXPECT_TRUE(read_until(err[0], "stdin:4: config: line 1", &errors)) << errors;
    // The same error is also written to stdout, prefixed with "error".
    EXPECT_TRUE(read_until(log[0], "error stdin:4: config", &logged)) << logged;
    ASSERT_TRUE(sub.next(10s));  // the line before the bad ones

    // Still serving, also through the FIFO.
    {
      // Opening a FIFO for writing without O_NONBLOCK blocks until the program has it open for
      // reading.
      int fifo = open((fifo_dir + "/commands").c_str(), O_WRONLY | O_CLOEXEC);
      ASSERT_GE(fifo, 0);
      const std::string line = "push CONTROL_DEVICE REQUEST_SEARCH_DEVICE 9 id: 2\n";
      ASSERT_EQ(write(fifo, line.data(), line.size()), static_cast<ssize_t>(line.size()));
      close(fifo);
    }
    auto n = sub.next(10s);
    ASSERT_TRUE(n);
    EXPECT_EQ(n->request_token(), 9u);

    qx7::ConfigurationReply reply;
    auto config = qx7::ConfigurationService::NewStub(channel);
    ASSERT_TRUE(config->GetLampsConfig(context().get(), qx7::EmptyRequest(), &reply).ok());
    // The sample installation passed with -i holds three lamp configs.
    EXPECT_EQ(reply.lamp_config_list().configs().size(), 3u);
    EXPECT_TRUE(read_until(log[0], "call GetLampsConfig", &logged)) << logged;
  }

  say("quit\n");
  int status = 0;
  // Polls up to 100 times, 100 ms apart, so the program gets about 10 s to exit.
  for (int i = 0; i < 100 && waitpid(pid, &status, WNOHANG) == 0; ++i) usleep(100000);
  // Still running: it is killed and reaped so no child outlives the test, and the test fails.
  if (waitpid(pid, &status, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    FAIL() << "the program did not quit";
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The program removes its FIFO directory on exit, which leaves the mkdtemp directory empty for
  // rmdir.
  EXPECT_NE(access(fifo_dir.c_str(), F_OK), 0);  // removed on the way out
  close(in[1]);
  close(log[0]);
  close(err[0]);
  rmdir(dir.c_str());
}

TEST(Program, RefusesABadInstallationFileNamingTheLine) {
  char path[] = "/tmp/standin-inst-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const std::string text = "ethernet_range { type: 1 }\n\nwireless_range { typo: 2 }\n";
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
  // 2>&1 sends the error message into the same pipe that popen reads.
  const std::string cmd = std::string(STANDIN_PROGRAM) + " -n -a 127.0.0.1:0 -i " + path + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[512] = {};
  size_t n = fread(buf, 1, sizeof buf - 1, p);
  int status = pclose(p);
  unlink(path);
  EXPECT_THAT(std::string(buf, n), HasSubstr(std::string(path) + ": line 3, column"));
  // A bad installation file makes the program exit with status 2, read from the wait status pclose
  // returns.
  EXPECT_EQ(WEXITSTATUS(status), 2);
}

}  // namespace
