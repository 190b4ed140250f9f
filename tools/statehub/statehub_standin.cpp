/*
 * Runs a scriptable gRPC server that stands in for the state hub. Five service handlers forward
 * each call to one Hub, which records the call, applies that RPC's script (reply code, gRPC
 * failure or stall) and answers from the Installation it holds. Notifications, whether pushed by
 * hand, echoed after accepted Set calls or announced by update_installation, are queued per
 * subscriber under mu. Each subscriber's own Subscribe handler writes its queue out. StandIn
 * forwards to Hub; start and stop are serialized by life_mu, and stop sets stopping before
 * shutting the server down so that stalled calls and stream loops return first.
 */
#include "statehub_standin.h"

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>

#include <grpcpp/grpcpp.h>

#include "qx7/v1/qx7.grpc.pb.h"
#include "standin_text.h"

namespace statehub {

namespace {

// Stream handlers and stalled calls look at their client's cancellation this
// often; it also bounds how long stop() waits for them.
constexpr auto kPollInterval = std::chrono::milliseconds(50);
// stop() tells every handler to end at once; this only bounds the wait for
// clients to close their connections, which gRPC waits for otherwise.
constexpr auto kShutdownGrace = std::chrono::milliseconds(300);

using Clock = std::chrono::steady_clock;

// A notification waiting in a subscriber's queue, and when it may go. One
// notification is shared by every subscriber it goes to, never copied.
struct Queued {
  // Const and shared, so enqueuing to many subscribers costs one allocation in total.
  std::shared_ptr<const qx7::Notification> notification;
  // The stream only ever looks at the front entry. With a 500 ms echo delay, a push queued right
  // after an echo therefore also waits about 500 ms, behind the echo.
  Clock::time_point due;
};

struct Subscriber {
  // enqueue_locked matches each notification's topic number against this set.
  std::set<uint32_t> topics;
  std::deque<Queued> queue;  // in order; a later entry never goes first
  // Set by end_streams. The stream still delivers what is already queued before it closes, but
  // enqueue_locked adds nothing more.
  bool ended = false;
  // Waited on with Hub::mu held.
  std::condition_variable cv;
};

struct Script {
  // Normal answers code 0 with installation data, Reply answers with code and message, and Fail
  // returns a gRPC status instead of a reply.
  enum class Kind { Normal, Reply, Fail } kind = Kind::Normal;
  uint32_t code = 0;
  int grpc_code = 0;
  std::string message;
  bool stalled = false;
  // Example: after stall, call A waits having seen releases 0. A release sets it to 1 and a new
  // stall follows at once; A still goes, while a new call B sees 1 and waits.
  uint64_t releases = 0;  // lets calls held before a release go even if stalled again
};

struct StoredCall {
  CallRecord record;
  // Kept so that set_state_requests can rebuild the full request later.
  std::string bytes;  // the request, serialized
};

// What a handler does after the call was recorded and its script applied.
struct Outcome {
  // When answer is true, code and message fill the reply; they stay 0 and empty unless a Reply
  // script applies.
  bool answer = true;  // false: return `status`
  grpc::Status status;
  uint32_t code = 0;
  std::string message;
};

// Replaces whatever follows the last colon, so "localhost:0" with port 45123 becomes
// "localhost:45123". An address with no colon gets ":45123" appended.
std::string with_port(const std::string& address, int port) {
  auto colon = address.rfind(':');
  std::string host = colon == std::string::npos ? address : address.substr(0, colon);
  return host + ":" + std::to_string(port);
}

}  // namespace

// Hub holds these handlers in unique_ptrs before their classes are complete, which is why Hub's
// destructor is defined only after them.
class ConfigurationHandler;
class GetStateHandler;
class SetStateHandler;
class AsyncCommandHandler;
class EventNotifierHandler;

// The whole server; StandIn's public side only forwards to it.
struct Hub {
  // Guards the installation, scripts, calls, subscriptions, subscribers, refuse, stopping and
  // echo_delay, plus every Subscriber's queue and ended flag.
  mutable std::mutex mu;
  mutable std::condition_variable changed;  // calls, subscriptions, subscriber count
  Installation inst;
  std::map<std::string, Script> scripts;
  // Used with mu; notified on release and on stop so that stalled calls recheck their loop.
  std::condition_variable script_changed;
  std::vector<StoredCall> calls;
  // The topic list of every Subscribe call, including refused ones, in arrival order. It is
  // cleared together with calls.
  std::vector<std::vector<uint32_t>> subscriptions;
  // Only the streams that are currently open.
  std::vector<std::shared_ptr<Subscriber>> subscribers;
  bool refuse = false;
  bool stopping = false;
  std::chrono::milliseconds echo_delay{0};

  // Separate from mu, so writing a log line never holds up the handlers or the queues.
  std::mutex log_mu;
  // -1 means there is no log.
  int log_fd = -1;
  std::function<void(const std::string&)> call_observer;

  // start and stop hold it for their whole run. It is taken before mu whenever both are held.
  std::mutex life_mu;  // start/stop
  std::string address;
  std::unique_ptr<grpc::Server> server;
  // Created once in the constructor and registered again on each start, so they outlive restarts.
  std::unique_ptr<ConfigurationHandler> configuration;
  std::unique_ptr<GetStateHandler> get_state;
  std::unique_ptr<SetStateHandler> set_state;
  std::unique_ptr<AsyncCommandHandler> async_command;
  std::unique_ptr<EventNotifierHandler> notifier;

  Hub();
  ~Hub();

  // A notification's log line, formatted only when there is a log: a
  // whole lamp-state map in text costs more than sending it.
  void log_notify(const qx7::Notification& n) {
    {
      // Checked under the lock before formatting, so nothing is formatted when there is no log.
      std::lock_guard<std::mutex> lk(log_mu);
      if (log_fd < 0) return;
    }
    log("notify " + one_line(n));
  }

  void log(const std::string& line) {
    std::lock_guard<std::mutex> lk(log_mu);
    if (log_fd < 0) return;
    std::string out = line + "\n";
    const char* p = out.data();
    size_t left = out.size();
    // Loops over partial writes and retries on EINTR. Any other error, or a zero-byte write, drops
    // the rest of the line.
    while (left > 0) {
      ssize_t n = ::write(log_fd, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      p += n;
      left -= static_cast<size_t>(n);
    }
  }

  // Lets the calls held by `script` go. Caller holds `mu`.
  void release_locked(Script& script) {
    script.stalled = false;
    // Bumping the count lets go the calls already waiting, even if the RPC is stalled again right
    // away.
    ++script.releases;
    script_changed.notify_all();
  }

  // Queues `n` for every subscriber of its topic, to go out `delay` from
  // now (behind what is queued already). Caller holds `mu`.
  void enqueue_locked(std::shared_ptr<const qx7::Notification> n,
                      std::chrono::milliseconds delay = std::chrono::milliseconds(0)) {
    // One due time is computed for all subscribers, so the same notification goes out for all of
    // them at once.
    const Clock::time_point due = Clock::now() + delay;
    for (auto& s : subscribers) {
      if (s->ended || !s->topics.count(n->topic())) continue;
      s->queue.push_back(Queued{n, due});
      s->cv.notify_one();
    }
  }
  void enqueue_locked(const qx7::Notification& n,
                      std::chrono::milliseconds delay = std::chrono::milliseconds(0)) {
    // Wraps one copy, which every subscriber's queue then shares.
    enqueue_locked(std::make_shared<const qx7::Notification>(n), delay);
  }

  void push(const qx7::Notification& n) {
    {
      std::lock_guard<std::mutex> lk(mu);
      enqueue_locked(n);
    }
    // Logged after mu is released, so formatting the text does not block the handlers.
    log_notify(n);
  }

  // Records one received call and applies its script (stalling here when
  // told to). The returned outcome says how to answer.
  Outcome receive(const std::string& rpc, const google::protobuf::Message& request,
                  grpc::ServerContext* ctx) {
    // Called before the call is recorded and without mu held.
    if (call_observer) call_observer(rpc);
    StoredCall call;
    call.record.rpc = rpc;
    call.record.request = one_line(request);
    // Only SetStateRequest carries a token and a result code. For any other request the has_ flags
    // stay false.
    if (auto* set = dynamic_cast<const qx7::SetStateRequest*>(&request)) {
      call.record.has_request_token = set->has_request_token();
      call.record.request_token = set->request_token();
      call.record.has_result_code = set->has_result_code();
      call.record.result_code = set->result_code();
    }
    request.SerializeToString(&call.bytes);
    log(format_call(call.record));

    // The call is recorded before any stall, so wait_for_calls sees a stalled call while it is
    // still held.
    std::unique_lock<std::mutex> lk(mu);
    calls.push_back(std::move(call));
    changed.notify_all();

    // The first call to an RPC creates a Normal script. References into a std::map stay valid
    // across later insertions, so this reference can be held while waiting.
    Script& script = scripts[rpc];
    const uint64_t releases = script.releases;
    // Leaves the loop when the script is no longer stalled, after a release, on stop, or when the
    // client cancels. Cancellation wakes no condition variable, so the wait times out every
    // kPollInterval to notice it.
    while (script.stalled && script.releases == releases && !stopping && !ctx->IsCancelled()) {
      script_changed.wait_for(lk, kPollInterval);
    }
    Outcome out;
    // Stopping takes precedence over any script.
    if (stopping) {
      out.answer = false;
      out.status = grpc::Status(grpc::StatusCode::UNAVAILABLE, "stand-in stopping");
    } else if (script.kind == Script::Kind::Fail) {
      out.answer = false;
      // The code is cast as stored; run only stores 1 to 16.
      out.status = grpc::Status(static_cast<grpc::StatusCode>(script.grpc_code), script.message);
    } else if (script.kind == Script::Kind::Reply) {
      out.code = script.code;
      out.message = script.message;
    }
    return out;
  }

  static std::string format_call(const CallRecord& r) {
    std::string line = "call " + r.rpc;
    // Example: "call SetLampStates request_token=7 result_code=absent request={...}".
    line += " request_token=" + (r.has_request_token ? std::to_string(r.request_token) : "absent");
    line += " result_code=" + (r.has_result_code ? std::to_string(r.result_code) : "absent");
    line += " request={" + r.request + "}";
    return line;
  }

  grpc::Status answer_config(const std::string& rpc, const google::protobuf::Message& req,
                             grpc::ServerContext* ctx, qx7::ConfigurationReply* reply,
                             void (*fill)(const Installation&, qx7::ConfigurationReply*)) {
    Outcome o = receive(rpc, req, ctx);
    if (!o.answer) return o.status;
    reply->set_code(o.code);
    // Data is filled only for code 0; a nonzero scripted code goes out with nothing but the code.
    if (o.code == 0) {
      std::lock_guard<std::mutex> lk(mu);
      // Filled under mu so that it cannot see an update_installation in progress.
      fill(inst, reply);
    }
    return grpc::Status::OK;
  }

  grpc::Status answer_set(const std::string& rpc, const qx7::SetStateRequest& req,
                          grpc::ServerContext* ctx, qx7::CommonReply* reply,
                          void (Hub::*accepted)(const qx7::SetStateRequest&) = nullptr) {
    Outcome o = receive(rpc, req, ctx);
    if (!o.answer) return o.status;
    reply->set_code(o.code);
    reply->set_message(o.message);
    // A refused request changes nothing.
    if (o.code == 0 && accepted) (this->*accepted)(req);
    return grpc::Status::OK;
  }

  void luminous_states_accepted(const qx7::SetStateRequest& req) {
    // A map from lamp id to state, as sent.
    const auto& changed_states = req.lamp_luminous_states().states();
    auto all = std::make_shared<qx7::Notification>();
    all->set_topic(qx7::NOTIFY_LAMP_LUMINOUS_STATE);
    all->set_sub_type(qx7::ALL_STATES);
    qx7::Notification delta;
    {
      std::lock_guard<std::mutex> lk(mu);
      auto* current = inst.mutable_current_states()->mutable_states();
      // Merges the changes: lamps the request does not name keep their current state.
      for (const auto& [lamp, state] : changed_states) (*current)[lamp] = state;
      *all->mutable_lamp_luminous_states() = inst.current_states();
      // The delta goes only when the request named at least one lamp, but the full map always
      // goes, even for an empty request. Both share one due time, and the delta is queued first,
      // so it arrives first.
      if (!changed_states.empty()) {
        delta.set_topic(qx7::NOTIFY_LAMP_LUMINOUS_STATE);
        delta.set_sub_type(qx7::STATE_CHANGED);
        *delta.mutable_lamp_luminous_states() = req.lamp_luminous_states();
        enqueue_locked(delta, echo_delay);
      }
      enqueue_locked(all, echo_delay);
    }
    if (!changed_states.empty()) log_notify(delta);
    log_notify(*all);
  }

  void update_state_accepted(const qx7::SetStateRequest& req) {
    qx7::Notification n;
    n.set_topic(qx7::NOTIFY_LAMP_UPDATE_STATE);
    n.set_sub_type(qx7::STATE_CHANGED);
    // The echo carries the caller's token, so the client can match it to its call.
    n.set_request_token(req.request_token());
    *n.mutable_lamp_update_state() = req.lamp_update_state();
    {
      std::lock_guard<std::mutex> lk(mu);
      enqueue_locked(n, echo_delay);
    }
    log_notify(n);
  }

  // The body of one Subscribe call.
  grpc::Status stream(grpc::ServerContext* ctx, const qx7::SubscribeTopic& req,
                      grpc::ServerWriter<qx7::Notification>* writer) {
    // Subscribe goes through receive like every other RPC, so fail and stall scripts apply to it
    // too.
    Outcome o = receive("Subscribe", req, ctx);
    if (!o.answer) return o.status;
    auto sub = std::make_shared<Subscriber>();
    sub->topics.insert(req.topics().begin(), req.topics().end());
    bool open = false;
    {
      std::lock_guard<std::mutex> lk(mu);
      // Recorded even when the stream is then refused.
      subscriptions.emplace_back(req.topics().begin(), req.topics().end());
      open = !refuse && !stopping;
      if (open) subscribers.push_back(sub);
      changed.notify_all();
    }
    if (!open) {
      log("stream refused");
      // A refused stream ends at once with OK and sends nothing.
      return grpc::Status::OK;
    }
    log("stream opened {" + one_line(req) + "}");
    std::unique_lock<std::mutex> lk(mu);
    auto front_due = [&] { return !sub->queue.empty() && sub->queue.front().due <= Clock::now(); };
    // An ended stream still delivers what was queued for it, so it waits
    // for that as an open one does; only an empty queue lets it close.
    auto drained = [&] { return sub->ended && sub->queue.empty(); };
    for (;;) {
      Clock::time_point wake = Clock::now() + kPollInterval;
      // Wakes at the earlier of the front entry's due time and the next poll.
      if (!sub->queue.empty()) wake = std::min(wake, sub->queue.front().due);
      sub->cv.wait_until(lk, wake, [&] { return stopping || drained() || front_due(); });
      // On stop the stream breaks at once without draining its queue.
      if (stopping) break;
      if (front_due()) {
        std::shared_ptr<const qx7::Notification> n = std::move(sub->queue.front().notification);
        sub->queue.pop_front();
        // Unlocked around Write, which can block on the client. Other threads can enqueue
        // meanwhile, and the shared_ptr keeps the notification alive.
        lk.unlock();
        bool ok = writer->Write(*n);
        lk.lock();
        // A failed write means the client has gone.
        if (!ok) break;
        continue;
      }
      // Cancellation is only noticed here, on a timeout of the wait.
      if (drained() || ctx->IsCancelled()) break;
    }
    // Removed under mu; changed wakes wait_for_subscribers.
    subscribers.erase(std::remove(subscribers.begin(), subscribers.end(), sub), subscribers.end());
    changed.notify_all();
    lk.unlock();
    log("stream closed {" + one_line(req) + "}");
    return grpc::Status::OK;
  }
};

// Each RPC answers with one part of the installation through answer_config. Capture-less lambdas
// convert to the function pointer that answer_config takes.
class ConfigurationHandler final : public qx7::ConfigurationService::Service {
 public:
  explicit ConfigurationHandler(Hub* impl) : impl_(impl) {}
  grpc::Status GetLampsConfig(grpc::ServerContext* ctx, const qx7::EmptyRequest* req,
                              qx7::ConfigurationReply* reply) override {
    return impl_->answer_config("GetLampsConfig", *req, ctx, reply,
                                [](const Installation& i, qx7::ConfigurationReply* r) {
                                  *r->mutable_lamp_config_list() = i.lamps();
                                });
  }
  grpc::Status GetLuminousPatterns(grpc::ServerContext* ctx, const qx7::EmptyRequest* req,
                                   qx7::ConfigurationReply* reply) override {
    return impl_->answer_config("GetLuminousPatterns", *req, ctx, reply,
                                [](const Installation& i, qx7::ConfigurationReply* r) {
                                  *r->mutable_luminous_pattern_list() = i.patterns();
                                });
  }
  grpc::Status GetWirelessLampIdRange(grpc::ServerContext* ctx, const qx7::EmptyRequest* req,
                                      qx7::ConfigurationReply* reply) override {
    return impl_->answer_config("GetWirelessLampIdRange", *req, ctx, reply,
                                [](const Installation& i, qx7::ConfigurationReply* r) {
                                  *r->mutable_wireless_lamp_id_range() = i.wireless_range();
                                });
  }
  grpc::Status GetEthernetLampIdRange(grpc::ServerContext* ctx, const qx7::EmptyRequest* req,
                                      qx7::ConfigurationReply* reply) override {
    return impl_->answer_config("GetEthernetLampIdRange", *req, ctx, reply,
                                [](const Installation& i, qx7::ConfigurationReply* r) {
                                  *r->mutable_ethernet_lamp_id_range() = i.ethernet_range();
                                });
  }
  grpc::Status GetAllRules(grpc::ServerContext* ctx, const qx7::EmptyRequest* req,
                           qx7::ConfigurationReply* reply) override {
    return impl_->answer_config("GetAllRules", *req, ctx, reply,
                                [](const Installation& i, qx7::ConfigurationReply* r) {
                                  *r->mutable_luminous_rule_map() = i.rules();
                                });
  }

 private:
  Hub* impl_;
};

class GetStateHandler final : public qx7::GetStateService::Service {
 public:
  explicit GetStateHandler(Hub* impl) : impl_(impl) {}
  // The reply has no code field, so a Reply script has no effect here; only Fail, stall and stop
  // change the answer.
  grpc::Status GetCurrentLuminousStates(grpc::ServerContext* ctx, const qx7::EmptyRequest* req,
                                        qx7::LampLuminousStates* reply) override {
    Outcome o = impl_->receive("GetCurrentLuminousStates", *req, ctx);
    if (!o.answer) return o.status;
    // Copied under mu so the map is not read while it changes.
    std::lock_guard<std::mutex> lk(impl_->mu);
    *reply = impl_->inst.current_states();
    return grpc::Status::OK;
  }

 private:
  Hub* impl_;
};

class SetStateHandler final : public qx7::SetStateService::Service {
 public:
  explicit SetStateHandler(Hub* impl) : impl_(impl) {}
  // The request is an EmptyRequest, so answer_set cannot serve this RPC. It is only answered with
  // the scripted code, and nothing is echoed.
  grpc::Status ReadyCommander(grpc::ServerContext* ctx, const qx7::EmptyRequest* req,
                              qx7::CommonReply* reply) override {
    Outcome o = impl_->receive("ReadyCommander", *req, ctx);
    if (!o.answer) return o.status;
    reply->set_code(o.code);
    reply->set_message(o.message);
    return grpc::Status::OK;
  }
  grpc::Status SetExistLamps(grpc::ServerContext* ctx, const qx7::SetStateRequest* req,
                             qx7::CommonReply* reply) override {
    // This RPC and SetLampStates are recorded and answered but change no state and send no echo.
    return impl_->answer_set("SetExistLamps", *req, ctx, reply);
  }
  grpc::Status SetLampStates(grpc::ServerContext* ctx, const qx7::SetStateRequest* req,
                             qx7::CommonReply* reply) override {
    return impl_->answer_set("SetLampStates", *req, ctx, reply);
  }
  grpc::Status SetLuminousStates(grpc::ServerContext* ctx, const qx7::SetStateRequest* req,
                                 qx7::CommonReply* reply) override {
    // Only this RPC and SetLampUpdateState pass an accepted hook, which runs for a zero reply
    // code.
    return impl_->answer_set("SetLuminousStates", *req, ctx, reply,
                             &Hub::luminous_states_accepted);
  }
  grpc::Status SetLampUpdateState(grpc::ServerContext* ctx, const qx7::SetStateRequest* req,
                                  qx7::CommonReply* reply) override {
    return impl_->answer_set("SetLampUpdateState", *req, ctx, reply,
                             &Hub::update_state_accepted);
  }

 private:
  Hub* impl_;
};

class AsyncCommandHandler final : public qx7::AsyncCommandService::Service {
 public:
  explicit AsyncCommandHandler(Hub* impl) : impl_(impl) {}
  // The reply stays empty; only the status carries the outcome.
  grpc::Status RequestUpdateChildren(grpc::ServerContext* ctx, const qx7::LampConfigSpecifier* req,
                                     qx7::AsyncCommandReply*) override {
    Outcome o = impl_->receive("RequestUpdateChildren", *req, ctx);
    return o.answer ? grpc::Status::OK : o.status;
  }

 private:
  Hub* impl_;
};

class EventNotifierHandler final : public qx7::EventNotifier::Service {
 public:
  explicit EventNotifierHandler(Hub* impl) : impl_(impl) {}
  grpc::Status Subscribe(grpc::ServerContext* ctx, const qx7::SubscribeTopic* req,
                         grpc::ServerWriter<qx7::Notification>* writer) override {
    return impl_->stream(ctx, *req, writer);
  }

 private:
  Hub* impl_;
};

// Each handler gets the raw Hub pointer; the handlers are owned by the Hub and die with it.
Hub::Hub()
    : configuration(std::make_unique<ConfigurationHandler>(this)),
      get_state(std::make_unique<GetStateHandler>(this)),
      set_state(std::make_unique<SetStateHandler>(this)),
      async_command(std::make_unique<AsyncCommandHandler>(this)),
      notifier(std::make_unique<EventNotifierHandler>(this)) {}

Hub::~Hub() = default;

// Impl is the Hub itself, so the public header only needs a forward declaration.
struct StandIn::Impl : Hub {};

StandIn::StandIn(Installation installation) : impl_(std::make_unique<Impl>()) {
  impl_->inst = std::move(installation);
}

// Stopping first lets handlers still running return before the Hub is destroyed.
StandIn::~StandIn() { stop(); }

bool StandIn::start(const std::string& requested) {
  // The copy is needed because a caller may pass a reference to impl_->address, which is
  // overwritten further down.
  const std::string address = requested;  // may be our own address()
  std::lock_guard<std::mutex> life(impl_->life_mu);
  // Already running: a second server is never built.
  if (impl_->server) return false;
  {
    std::lock_guard<std::mutex> lk(impl_->mu);
    // stopping stays true after stop until this point; without the reset, every call on the new
    // server would be refused as UNAVAILABLE.
    impl_->stopping = false;
  }
  grpc::ServerBuilder builder;
  // A second server on a busy port must fail, not share it.
  builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
  int port = 0;
  // Port 0 in the address lets the system choose a port. The chosen port is written to port, which
  // stays 0 when binding fails.
  builder.AddListeningPort(address, grpc::InsecureServerCredentials(), &port);
  builder.RegisterService(impl_->configuration.get());
  builder.RegisterService(impl_->get_state.get());
  builder.RegisterService(impl_->set_state.get());
  builder.RegisterService(impl_->async_command.get());
  builder.RegisterService(impl_->notifier.get());
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (!server || port == 0) {
    // A server built without a bound port is shut down again rather than kept.
    if (server) server->Shutdown();
    impl_->log("error cannot listen on " + address);
    return false;
  }
  impl_->server = std::move(server);
  impl_->address = with_port(address, port);
  impl_->log("listening " + impl_->address);
  return true;
}

void StandIn::stop() {
  std::lock_guard<std::mutex> life(impl_->life_mu);
  if (!impl_->server) return;
  {
    std::lock_guard<std::mutex> lk(impl_->mu);
    // Wakes the stream loops and stalled calls before Shutdown, so they return instead of holding
    // Shutdown up.
    impl_->stopping = true;
    for (auto& s : impl_->subscribers) s->cv.notify_all();
    impl_->script_changed.notify_all();
  }
  // After this deadline, calls still open are cancelled.
  impl_->server->Shutdown(std::chrono::system_clock::now() + kShutdownGrace);
  impl_->server->Wait();
  // Resetting the server is what makes listening() false and lets start run again.
  impl_->server.reset();
  impl_->log("stopped " + impl_->address);
}

// Returns false until a first start has succeeded. stop leaves address set, so this reuses the
// last bound port.
bool StandIn::restart() {
  std::string address;
  {
    std::lock_guard<std::mutex> life(impl_->life_mu);
    address = impl_->address;
  }
  if (address.empty()) return false;
  stop();
  return start(address);
}

// Empty until the first successful start; it keeps the last address after stop.
const std::string& StandIn::address() const { return impl_->address; }

bool StandIn::listening() const {
  std::lock_guard<std::mutex> life(impl_->life_mu);
  return impl_->server != nullptr;
}

void StandIn::push(const qx7::Notification& n) { impl_->push(n); }

// Replaces only the parts present in update. Each present part yields one notification, queued
// only when announce is true.
void StandIn::update_installation(const Installation& update, bool announce) {
  std::vector<qx7::Notification> notes;
  auto note = [&](uint32_t topic, uint32_t sub_type) -> qx7::Notification& {
    notes.emplace_back();
    notes.back().set_topic(topic);
    notes.back().set_sub_type(sub_type);
    return notes.back();
  };
  {
    std::lock_guard<std::mutex> lk(impl_->mu);
    Installation& inst = impl_->inst;
    if (update.has_lamps()) {
      *inst.mutable_lamps() = update.lamps();
      *note(qx7::NOTIFY_CONFIG_UPDATE, qx7::LAMP_CONFIG_UPDATE).mutable_lamp_config_list() =
          update.lamps();
    }
    if (update.has_patterns()) {
      *inst.mutable_patterns() = update.patterns();
      *note(qx7::NOTIFY_CONFIG_UPDATE, qx7::LUMINOUS_PATTERN_UPDATE)
           .mutable_luminous_pattern_list() = update.patterns();
    }
    if (update.has_rules()) {
      *inst.mutable_rules() = update.rules();
      *note(qx7::NOTIFY_CONFIG_UPDATE, qx7::LUMINOUS_RULE_UPDATE).mutable_luminous_rule_map() =
          update.rules();
    }
    if (update.has_wireless_range()) {
      *inst.mutable_wireless_range() = update.wireless_range();
      *note(qx7::NOTIFY_CONFIG_UPDATE, qx7::WIRELESS_LAMP_ID_RANGE_UPDATE)
           .mutable_wireless_lamp_id_range() = update.wireless_range();
    }
    if (update.has_ethernet_range()) {
      *inst.mutable_ethernet_range() = update.ethernet_range();
      *note(qx7::NOTIFY_CONFIG_UPDATE, qx7::ETHERNET_LAMP_ID_RANGE_UPDATE)
           .mutable_ethernet_lamp_id_range() = update.ethernet_range();
    }
    // Current states have no configuration sub-type: they go out as the
    // complete state map, as after SetLuminousStates.
    if (update.has_current_states()) {
      *inst.mutable_current_states() = update.current_states();
      *note(qx7::NOTIFY_LAMP_LUMINOUS_STATE, qx7::ALL_STATES).mutable_lamp_luminous_states() =
          update.current_states();
    }
    // Queued inside the same lock as the change, in the order the parts are checked above.
    if (announce)
      for (const auto& n : notes) impl_->enqueue_locked(n);
  }
  // Logged even when nothing is announced.
  impl_->log("installation replaced {" + one_line(update) + "}");
  if (announce)
    for (const auto& n : notes) impl_->log_notify(n);
}

Installation StandIn::installation() const {
  std::lock_guard<std::mutex> lk(impl_->mu);
  // Returns a copy taken under mu.
  return impl_->inst;
}

// nullopt for a lamp that has no current state.
std::optional<uint32_t> StandIn::luminous_state(uint32_t lamp_id) const {
  std::lock_guard<std::mutex> lk(impl_->mu);
  const auto& states = impl_->inst.current_states().states();
  auto it = states.find(lamp_id);
  if (it == states.end()) return std::nullopt;
  return it->second;
}

// Only the answer changes; any stall stays in place.
void StandIn::set_reply_code(const std::string& rpc, uint32_t code, const std::string& message) {
  std::lock_guard<std::mutex> lk(impl_->mu);
  Script& s = impl_->scripts[rpc];
  s.kind = Script::Kind::Reply;
  s.code = code;
  s.message = message;
}

void StandIn::fail_rpc(const std::string& rpc, int grpc_status_code, const std::string& message) {
  std::lock_guard<std::mutex> lk(impl_->mu);
  Script& s = impl_->scripts[rpc];
  s.kind = Script::Kind::Fail;
  s.grpc_code = grpc_status_code;
  s.message = message;
}

// Back to Normal, which also lets go any stalled calls. The stored codes stay but are unused under
// Normal.
void StandIn::clear_rpc_script(const std::string& rpc) {
  std::lock_guard<std::mutex> lk(impl_->mu);
  Script& s = impl_->scripts[rpc];
  s.kind = Script::Kind::Normal;
  s.message.clear();
  impl_->release_locked(s);
}

void StandIn::stall_rpc(const std::string& rpc) {
  std::lock_guard<std::mutex> lk(impl_->mu);
  // Holds only calls that reach receive's wait while the flag is set.
  impl_->scripts[rpc].stalled = true;
}

void StandIn::release_rpc(const std::string& rpc) {
  std::lock_guard<std::mutex> lk(impl_->mu);
  impl_->release_locked(impl_->scripts[rpc]);
}

void StandIn::set_echo_delay(std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> lk(impl_->mu);
  // Applies to echoes queued from now on; already queued entries keep their due times.
  impl_->echo_delay = delay;
}

void StandIn::end_streams() {
  {
    std::lock_guard<std::mutex> lk(impl_->mu);
    // Ends only the streams open now; later subscriptions open normally.
    for (auto& s : impl_->subscribers) {
      s->ended = true;
      s->cv.notify_all();
    }
  }
  impl_->log("streams ended");
}

void StandIn::refuse_subscriptions(bool refuse) {
  std::lock_guard<std::mutex> lk(impl_->mu);
  // Checked only when a Subscribe call arrives; open streams are unaffected.
  impl_->refuse = refuse;
}

size_t StandIn::subscriber_count() const {
  std::lock_guard<std::mutex> lk(impl_->mu);
  return impl_->subscribers.size();
}

bool StandIn::wait_for_subscribers(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lk(impl_->mu);
  // False on timeout. changed is notified whenever a stream opens or closes.
  return impl_->changed.wait_for(lk, timeout, [&] { return impl_->subscribers.size() >= n; });
}

std::vector<std::vector<uint32_t>> StandIn::subscriptions() const {
  std::lock_guard<std::mutex> lk(impl_->mu);
  return impl_->subscriptions;
}

// An empty RPC name matches every call.
std::vector<CallRecord> StandIn::calls() const { return calls(std::string()); }

std::vector<CallRecord> StandIn::calls(const std::string& rpc) const {
  std::lock_guard<std::mutex> lk(impl_->mu);
  std::vector<CallRecord> out;
  for (const auto& c : impl_->calls)
    if (rpc.empty() || c.record.rpc == rpc) out.push_back(c.record);
  return out;
}

bool StandIn::wait_for_calls(const std::string& rpc, size_t count,
                             std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lk(impl_->mu);
  return impl_->changed.wait_for(lk, timeout, [&] {
    size_t n = 0;
    for (const auto& c : impl_->calls) n += c.record.rpc == rpc;
    return n >= count;
  });
}

std::vector<qx7::SetStateRequest> StandIn::set_state_requests(const std::string& rpc) const {
  std::lock_guard<std::mutex> lk(impl_->mu);
  std::vector<qx7::SetStateRequest> out;
  // Rebuilds each call of this RPC from its stored bytes as a SetStateRequest, in arrival order.
  for (const auto& c : impl_->calls) {
    if (c.record.rpc != rpc) continue;
    out.emplace_back();
    out.back().ParseFromString(c.bytes);
  }
  return out;
}

void StandIn::clear_calls() {
  std::lock_guard<std::mutex> lk(impl_->mu);
  // Clears calls and subscriptions only; open streams, scripts and the installation stay.
  impl_->calls.clear();
  impl_->subscriptions.clear();
}

void StandIn::set_log_fd(int fd) {
  std::lock_guard<std::mutex> lk(impl_->log_mu);
  // The descriptor is only written to; nothing here closes it.
  impl_->log_fd = fd;
}

void StandIn::set_call_observer(std::function<void(const std::string& rpc)> observer) {
  impl_->call_observer = std::move(observer);
}

bool parse_installation(const std::string& text, Installation* out, std::string* error) {
  // Same text format and error form as parse_text.
  return parse_text(text, out, error);
}

}  // namespace statehub
