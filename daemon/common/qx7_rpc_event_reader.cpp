#include "qx7_rpc_event_reader.h"

#include <google/protobuf/arena.h>
#include <grpcpp/grpcpp.h>

#include <algorithm>
#include <system_error>

#include "daemon_log.h"
#include "qx7/v1/qx7.grpc.pb.h"
#include "timing.h"

namespace {

// Room for a notification of a thousand lamp states without another block.
constexpr size_t kNotificationBlock = 64 * 1024;

// How often the reconnect wait looks whether it was stopped.
constexpr std::chrono::milliseconds kStopCheck{100};

gpr_timespec monotonic_deadline(std::chrono::milliseconds from_now) {
  return gpr_time_add(gpr_now(GPR_CLOCK_MONOTONIC),
                      gpr_time_from_millis(from_now.count(), GPR_TIMESPAN));
}

}  // namespace

QX7RpcEventReader::QX7RpcEventReader(std::shared_ptr<grpc::ChannelInterface> channel,
                                     std::vector<uint32_t> topics)
    : channel(std::move(channel)), topics(std::move(topics)) {}

QX7RpcEventReader::~QX7RpcEventReader() {
  stop();
  context.reset();
}

int QX7RpcEventReader::start() {
  stopped.store(false);
  try {
    thread = std::thread(&QX7RpcEventReader::run, this);
  } catch (const std::system_error& e) {
    return e.code().value();
  }
  return 0;
}

void QX7RpcEventReader::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (stopped.load()) return;
    stopped.store(true);
    // Makes a blocked stream read return; a context whose call has not
    // started yet cancels that call as soon as it starts.
    if (context) context->TryCancel();
  }
  stop_signal.notify_all();
  if (thread.joinable()) thread.join();
}

size_t QX7RpcEventReader::subscribe_and_read() {
  auto stub = qx7::EventNotifier::NewStub(channel);
  qx7::SubscribeTopic request;
  for (uint32_t topic : topics) request.add_topics(topic);

  grpc::ClientContext* call_context = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (stopped.load()) return 0;
    context = std::make_unique<grpc::ClientContext>();
    call_context = context.get();
  }

  // No deadline and no wait-for-ready: on a channel that is not READY the
  // stream ends at once and the caller goes to its reconnect wait.
  std::unique_ptr<grpc::ClientReader<qx7::Notification>> reader =
      stub->Subscribe(call_context, request);
  ++subscriptions_started;
  on_subscribed();

  // Each notification is parsed into an arena that is emptied once it has
  // been handled, its first block kept: one carrying every lamp state costs
  // no allocation per entry, and no freeing of them when the next arrives.
  std::vector<char> first_block(kNotificationBlock);
  google::protobuf::ArenaOptions arena_options;
  arena_options.initial_block = first_block.data();
  arena_options.initial_block_size = first_block.size();
  google::protobuf::Arena arena(arena_options);
  size_t delivered = 0;
  for (;;) {
    auto* notification = google::protobuf::Arena::CreateMessage<qx7::Notification>(&arena);
    if (!reader->Read(notification)) break;
    ++delivered;
    on_notification(*notification);
    arena.Reset();
  }
  reader->Finish();  // how the stream ended does not change what comes next
  return delivered;
}

bool QX7RpcEventReader::pause_until(std::chrono::steady_clock::time_point until) {
  std::unique_lock<std::mutex> lock(mutex);
  return !stop_signal.wait_until(lock, until, [this] { return stopped.load(); });
}

bool QX7RpcEventReader::wait_until_ready() {
  using Clock = std::chrono::steady_clock;
  while (!stopped.load()) {
    const Clock::time_point pass_end = Clock::now() + timing().reconnect_pass;
    grpc_connectivity_state state = channel->GetState(true);
    for (;;) {
      if (state == GRPC_CHANNEL_READY) return !stopped.load();
      if (stopped.load()) return false;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(pass_end - Clock::now());
      if (left.count() <= 0) break;  // pass over
      // In slices, so that stop() need not wait out the pass.
      if (channel->WaitForStateChange(state, monotonic_deadline(std::min(left, kStopCheck)))) {
        state = channel->GetState(true);
      }
    }
  }
  return false;
}

void QX7RpcEventReader::run() {
  using Clock = std::chrono::steady_clock;
  int quick_ends = 0;  // consecutive subscriptions that ended quickly and empty
  Clock::time_point subscribed_at;
  for (;;) {
    if (quick_ends >= 2 && !pause_until(subscribed_at + timing().resubscribe_guard)) break;
    subscribed_at = Clock::now();
    const size_t delivered = subscribe_and_read();
    const bool quick = delivered == 0 && Clock::now() - subscribed_at < timing().resubscribe_guard;
    quick_ends = quick ? quick_ends + 1 : 0;

    log_message(LOG_ALERT, "Disconnected to server.");
    if (stopped.load()) break;
    if (!wait_until_ready()) break;
    log_message(LOG_ALERT, "Reconnected to server.");
  }
  log_message(LOG_NOTICE, "End read.");
}
