/*
 * Turns statehub notifications on beacond's control topics into Commander and DeviceElementLinker
 * calls on the reader thread. on_notification names the topic, finds the handler row whose topic
 * and sub-type both match in a static table, and runs it. Most rows log the call's Result as an OK
 * or NG line. Previews, firmware steps and luminous-state refreshes go through member helpers;
 * sync_luminous_states first asks statehub for the current states and then pushes them to the
 * lamps. The Commander and the registry come from constructor pointers when these are given, and
 * from the singletons otherwise.
 */
#include "cmd_control_receiver.h"

#include <grpcpp/grpcpp.h>

#include "commander.h"
#include "daemon_log.h"
#include "device_element_linker.h"
#include "qx7/v1/qx7.grpc.pb.h"
#include "statehub_calls.h"
#include "timing.h"

namespace {

using Notification = qx7::Notification;

// "OK" or "NG" with the code; after "NG" the message on a line of its own.
void log_outcome(const char* name, const Result<>& result) {
  // The code is printed after OK as well as after NG, and both lines go out at LOG_INFO.
  log_message(LOG_INFO, "CmdControlReceiver: %s: %s, %d", name, result.ok() ? "OK" : "NG",
              static_cast<int>(result.code));
  if (!result.ok()) log_message(LOG_INFO, "%s", result.message.c_str());
}

// Unlike log_outcome, a success leaves no line.
void log_children_failure(const Result<>& result) {
  if (result.ok()) return;
  log_message(LOG_INFO, "CmdControlReceiver: update_uhf_children: %d, %s",
              static_cast<int>(result.code), result.message.c_str());
}

// nullptr for any topic outside the five that beacond subscribes to; on_notification drops those
// before logging anything.
const char* topic_name(uint32_t topic) {
  switch (topic) {
    case qx7::CONTROL_DEVICE:
      return "CONTROL_DEVICE";
    case qx7::CONTROL_LAMP:
      return "CONTROL_LAMP";
    case qx7::NOTIFY_LAMP_LUMINOUS_STATE:
      return "NOTIFY_LAMP_LUMINOUS_STATE";
    case qx7::NOTIFY_CONFIG_UPDATE:
      return "NOTIFY_CONFIG_UPDATE";
    case qx7::NOTIFY_LAMP_UPDATE_STATE:
      return "NOTIFY_LAMP_UPDATE_STATE";
    default:
      return nullptr;
  }
}

// Firmware update states that move a transfer on.
constexpr uint32_t kUpdateContinued = 4;
// Success and failure take the same path: both end the transfer through
// cancel_update_lamp_firmware.
constexpr uint32_t kUpdateSucceeded = 5;
constexpr uint32_t kUpdateFailed = 6;

}  // namespace

// Null pointers select the singletons. Non-null ones are used as given and are never deleted here.
CmdControlReceiver::CmdControlReceiver(std::shared_ptr<grpc::ChannelInterface> channel,
                                       std::vector<uint32_t> topics, Commander* commander,
                                       DeviceElementLinker* registry)
    : QX7RpcEventReader(std::move(channel), std::move(topics)),
      commander_override(commander),
      registry_override(registry) {}

// The handlers use the Commander until the thread ends.
CmdControlReceiver::~CmdControlReceiver() { stop(); }

Commander& CmdControlReceiver::commander() {
  // Resolved on every call rather than cached, so the singleton is looked up each time it is used.
  return commander_override != nullptr ? *commander_override
                                        : *SingletonAdapter<Commander>::instance();
}

DeviceElementLinker& CmdControlReceiver::registry() {
  return registry_override != nullptr ? *registry_override
                                      : *SingletonAdapter<DeviceElementLinker>::instance();
}

// Runs after every subscription, the first one included, so the registry's view of the lamps is
// rebuilt after any gap in the stream.
void CmdControlReceiver::on_subscribed() {
  Result<> resynced = registry().resync();
  // A failure caused by shutdown is expected while stopping, so it gives no warning.
  if (!resynced.ok() && !ended_by_shutdown(resynced.code)) {
    log_message(LOG_WARNING, "CmdControlReceiver: resync lamps: %s", resynced.message.c_str());
  }
}

void CmdControlReceiver::on_notification(const Notification& n) {
  using Self = CmdControlReceiver;
  // `name` is the sub-type's name (its outcome line's too).
  using Action = void (*)(Self& self, const Notification& n, const char* name);
  // Each row maps one (topic, sub_type) pair to an action. Captureless lambdas convert to the
  // Action pointer, so the table is static and built once. STATE_CHANGED appears under two topics;
  // the topic field tells the rows apart.
  struct Handler {
    uint32_t topic;
    uint32_t sub_type;
    const char* name;
    bool named;  // the sub-type's name is logged before the action
    Action action;
  };
  // Another payload case than the one a handler reads, or none, reads as
  // the empty message of the expected type.
  static const Handler handlers[] = {
      {qx7::CONTROL_DEVICE, qx7::REQUEST_SEARCH_DEVICE, "REQUEST_SEARCH_DEVICE", true,
       [](Self& self, const Notification& n, const char*) {
         self.commander().search_devices(n.lamp_specifier().id());
       }},
      {qx7::CONTROL_LAMP, qx7::REQUEST_CONNECT_LAMP, "REQUEST_CONNECT_LAMP", true,
       [](Self& self, const Notification& n, const char* name) {
         log_outcome(name, self.commander().connect_lamp(n.lamp_specifier().id(), n.request_token()));
       }},
      {qx7::CONTROL_LAMP, qx7::REQUEST_DISCONNECT_LAMP, "REQUEST_DISCONNECT_LAMP", true,
       [](Self& self, const Notification& n, const char* name) {
         log_outcome(name,
                     self.commander().disconnect_lamp(n.lamp_specifier().id(), n.request_token()));
       }},
      {qx7::CONTROL_LAMP, qx7::TEST_LAMP, "TEST_LAMP", true,
       [](Self& self, const Notification& n, const char* name) {
         const qx7::TestLampRequest& request = n.test_lamp_request();
         log_outcome(name, self.commander().test_lamp(request.lamp_id(), request.input_state()));
       }},
      {qx7::CONTROL_LAMP, qx7::TEST_LAMP_ALL, "TEST_LAMP_ALL", true,
       [](Self& self, const Notification& n, const char* name) {
         log_outcome(name, self.commander().test_lamp_all(n.test_lamp_all_request().input_state()));
       }},
      {qx7::CONTROL_LAMP, qx7::PREVIEW_LUMINOUS, "PREVIEW_LUMINOUS", true,
       [](Self& self, const Notification& n, const char*) {
         // Goes through preview so an earlier preview is cleared before the new one is shown.
         self.preview(n.preview_pattern_request());
       }},
      {qx7::CONTROL_LAMP, qx7::REQUEST_SET_PARENT, "REQUEST_SET_PARENT", true,
       [](Self& self, const Notification& n, const char* name) {
         const qx7::SetParentRequest& request = n.set_parent_request();
         log_outcome(name, self.commander().set_parent(request.id(), request.parent()));
       }},
      {qx7::CONTROL_LAMP, qx7::REQUEST_UPDATE_CHILDREN, "REQUEST_UPDATE_CHILDREN", true,
       [](Self& self, const Notification& n, const char*) {
         // The same call as ALL_STATES below, and only its failures are logged.
         log_children_failure(self.commander().update_uhf_children(n.lamp_luminous_states()));
       }},
      {qx7::CONTROL_LAMP, qx7::GET_REQUIRED_UPDATE, "GET_REQUIRED_UPDATE", true,
       [](Self& self, const Notification&, const char* name) {
         log_outcome(name, self.commander().get_required_update());
       }},
      {qx7::CONTROL_LAMP, qx7::UPDATE_LAMP_FIRMWARE, "UPDATE_LAMP_FIRMWARE", true,
       [](Self& self, const Notification& n, const char* name) {
         log_outcome(name, self.commander().update_lamp_firmware(n.lamp_specifier().id()));
       }},
      {qx7::NOTIFY_LAMP_LUMINOUS_STATE, qx7::ALL_STATES, "ALL_STATES", false,
       [](Self& self, const Notification& n, const char*) {
         log_children_failure(self.commander().update_uhf_children(n.lamp_luminous_states()));
       }},
      {qx7::NOTIFY_LAMP_LUMINOUS_STATE, qx7::STATE_CHANGED, "STATE_CHANGED", false,
       [](Self& self, const Notification& n, const char*) {
         // No pattern list is passed here, unlike the pattern-update path, which passes the list
         // from its notification.
         self.luminous_update(n.lamp_luminous_states(), nullptr);
       }},
      {qx7::NOTIFY_CONFIG_UPDATE, qx7::LUMINOUS_PATTERN_UPDATE, "LUMINOUS_PATTERN_UPDATE", true,
       [](Self& self, const Notification& n, const char*) {
         // The new list comes from the notification itself and does not depend on any cached copy.
         self.sync_luminous_states(&n.luminous_pattern_list());
       }},
      {qx7::NOTIFY_LAMP_UPDATE_STATE, qx7::STATE_CHANGED, "STATE_CHANGED", false,
       [](Self& self, const Notification& n, const char*) {
         self.firmware_step(n.lamp_update_state());
       }},
  };

  // Unknown topics return before any line is logged.
  const char* topic = topic_name(n.topic());
  if (topic == nullptr) return;
  log_message(LOG_INFO, "CmdControlReceiver: %s", topic);
  for (const Handler& handler : handlers) {
    // The first match wins. A known topic with an unknown sub-type logs only the topic line and
    // does nothing else.
    if (handler.topic != n.topic() || handler.sub_type != n.sub_type()) continue;
    if (handler.named) log_message(LOG_INFO, "CmdControlReceiver: %s", handler.name);
    handler.action(*this, n, handler.name);
    return;
  }
}

// The preview is cleared first, so each request replaces the previous one. A reset shows nothing
// new: it reloads the current states from statehub and resends them.
void CmdControlReceiver::preview(const qx7::PreviewPatternRequest& request) {
  commander().clear_preview();
  if (request.reset()) {
    sync_luminous_states();
  } else if (request.all()) {
    log_outcome("PREVIEW_LUMINOUS", commander().preview_luminous_all(request.pattern()));
  } else {
    log_outcome("PREVIEW_LUMINOUS", commander().preview_luminous(request.id(), request.pattern()));
  }
}

// Any state other than these three values is ignored.
void CmdControlReceiver::firmware_step(const qx7::LampUpdateState& state) {
  auto log_failure = [](const char* step, const Result<>& r) {
    if (r.ok()) return;
    // Only failures are logged, with the code and without the message, unlike log_outcome.
    log_message(LOG_INFO, "CmdControlReceiver: %s: %s, %d", step, "NG", static_cast<int>(r.code));
  };
  if (state.state() == kUpdateContinued) {
    log_failure("continued_update_lamp_firmware",
                commander().continued_update_lamp_firmware(state.detect_id()));
  } else if (state.state() == kUpdateSucceeded || state.state() == kUpdateFailed) {
    log_failure("cancel_update_lamp_firmware",
                commander().cancel_update_lamp_firmware(state.detect_id()));
  }
}

void CmdControlReceiver::luminous_update(const qx7::LampLuminousStates& states,
                                         const qx7::LuminousPatternList* patterns) {
  // The tally counts the lamps that were sent a state and the lamps that could not be reached.
  const Commander::LuminousTally tally =
      commander().send_luminous_states(states, "CmdControlReceiver", patterns);
  log_message(LOG_INFO, "CmdControlReceiver: luminous update: sent %u, unreachable %u", tally.sent,
              tally.unreachable);
}

void CmdControlReceiver::sync_luminous_states(const qx7::LuminousPatternList* patterns) {
  auto stub = qx7::GetStateService::NewStub(channel);
  grpc::ClientContext context;
  // The deadline keeps the reader thread from waiting on statehub without a limit.
  context.set_deadline(std::chrono::system_clock::now() + timing().luminous_states_deadline);
  qx7::LampLuminousStates states;
  grpc::Status status = call_statehub("GetCurrentLuminousStates", context, [&] {
    return stub->GetCurrentLuminousStates(&context, qx7::EmptyRequest(), &states);
  });
  if (!status.ok()) {
    if (!ended_by_shutdown(status)) {
      log_message(LOG_ERR, "CmdControlReceiver: GetCurrentLuminousStates: NG");
    }
    // On failure nothing is sent, so the lamps keep whatever they showed last.
    return;
  }
  log_message(LOG_INFO, "CmdControlReceiver: GetCurrentLuminousStates: OK, %d", states.states_size());
  // patterns is null on the reset path and holds the notification's list on a pattern update.
  luminous_update(states, patterns);
}
