#include "beacond_program.h"

#include <grpcpp/grpcpp.h>

#include <memory>
#include <vector>

#include "cmd_control_receiver.h"
#include "commander.h"
#include "daemon_frame.h"
#include "daemon_log.h"
#include "device_element_linker.h"
#include "firmware_pass_phrase.h"
#include "qx7/v1/qx7.grpc.pb.h"
#include "statehub_calls.h"
#include "timing.h"

namespace {

const char* const kIdent = "beacond";

std::unique_ptr<CmdControlReceiver> control_receiver;

// ReadyCommander until one call succeeds (the reply's code is not looked
// at), at most the configured number of tries; a shutdown ends the tries.
void announce(const std::shared_ptr<grpc::Channel>& channel) {
  auto stub = qx7::SetStateService::NewStub(channel);
  for (int attempt = 0; attempt < timing().ready_commander_tries; ++attempt) {
    grpc::ClientContext context;
    context.set_wait_for_ready(true);
    context.set_deadline(std::chrono::system_clock::now() + timing().ready_commander_deadline);
    qx7::CommonReply reply;
    const grpc::Status status = call_statehub("ReadyCommander", context, [&] {
      return stub->ReadyCommander(&context, qx7::EmptyRequest(), &reply);
    });
    if (status.ok()) {
      log_message(LOG_NOTICE, "notified statehub of beacond start");
      return;
    }
    if (ended_by_shutdown(status)) return;
  }
  log_message(LOG_WARNING, "could not notify statehub of beacond start");
}

int start(const std::shared_ptr<grpc::Channel>& channel) {
  Commander* commander = SingletonAdapter<Commander>::instance();
  commander->init(channel);
  // Read here, after the identity change: only the daemon's user may read it.
  commander->set_firmware_pass_phrase(load_firmware_pass_phrase());
  SingletonAdapter<DeviceElementLinker>::instance()->init(channel);
  control_receiver = std::make_unique<CmdControlReceiver>(
      channel, std::vector<uint32_t>{qx7::CONTROL_DEVICE, qx7::CONTROL_LAMP,
                                     qx7::NOTIFY_LAMP_LUMINOUS_STATE, qx7::NOTIFY_CONFIG_UPDATE,
                                     qx7::NOTIFY_LAMP_UPDATE_STATE});
  announce(channel);
  Result<> started = commander->start();
  // Stopped by a signal while it waited for the port: the stop step follows.
  if (started.code == CANCELLED) return 0;
  if (!started.ok()) {
    log_message(LOG_ERR, "beacond: failed to start: %s", started.message.c_str());
    control_receiver.reset();  // never started
    return 1;  // the frame removes the PID file; exit status 71
  }
  control_receiver->start();
  return 0;
}

void stop() {
  control_receiver->stop();
  log_message(LOG_NOTICE, "%s: controller stopped.", kIdent);
  control_receiver.reset();
  SingletonAdapter<Commander>::instance()->stop();
  log_message(LOG_NOTICE, "%s: commander stopped.", kIdent);
}

}  // namespace

int run_beacond(int argc, char** argv) {
  return run_daemon(kIdent, argc, argv, DaemonSteps{start, stop});
}
