// A daemon with empty start and stop steps, so the frame can be tested as a
// whole process. Environment knobs for the tests:
//   FRAME_TEST_START_FAIL=1   the start step fails
//   FRAME_TEST_CHILDREN=n     the start step forks n children that exit soon
//   FRAME_TEST_START_CALL=1   the start step calls ReadyCommander first
#include <grpcpp/grpcpp.h>
#include <unistd.h>

#include <cstdlib>

#include "daemon_frame.h"
#include "daemon_log.h"
#include "qx7/v1/qx7.grpc.pb.h"
#include "statehub_calls.h"

namespace {

int start_step(const std::shared_ptr<grpc::Channel>& channel) {
  if (std::getenv("FRAME_TEST_START_CALL") != nullptr) {
    auto stub = qx7::SetStateService::NewStub(channel);
    grpc::ClientContext context;
    qx7::CommonReply reply;
    call_statehub("ReadyCommander", context,
                  [&] { return stub->ReadyCommander(&context, qx7::EmptyRequest(), &reply); });
  }
  if (std::getenv("FRAME_TEST_START_FAIL") != nullptr) {
    log_message(LOG_ERR, "frame_test_daemon: failed to start");
    return -1;
  }
  const char* children = std::getenv("FRAME_TEST_CHILDREN");
  for (int i = children ? std::atoi(children) : 0; i > 0; --i) {
    if (fork() == 0) {
      usleep(100 * 1000);
      _exit(0);
    }
  }
  log_message(LOG_NOTICE, "frame_test_daemon: started");
  return 0;
}

void stop_step() { log_message(LOG_NOTICE, "frame_test_daemon: stopped"); }

}  // namespace

int main(int argc, char** argv) {
  return run_daemon("frame_test_daemon", argc, argv, DaemonSteps{start_step, stop_step});
}
