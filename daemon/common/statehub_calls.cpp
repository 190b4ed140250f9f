/*
 * Holds process-wide state for statehub calls under one mutex: the contexts in flight and the
 * cancel and shutdown flags. Each call registers its context through Registration. begin_shutdown
 * starts a timer thread that cancels every registered context when the grace runs out, unless
 * end_shutdown or cancel_all comes first. Once cancelled, later registrations are refused.
 */
#include "statehub_calls.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "daemon_log.h"
#include "result.h"

namespace statehub_calls {

namespace {

struct State {
  std::mutex mutex;
  std::condition_variable wake;  // the grace timer
  std::vector<grpc::ClientContext*> in_flight;
  bool cancelled = false;
  bool shutting_down = false;
  bool timer_ended = false;
  std::thread timer;
};

// Never destroyed: threads that outlive main may still make calls.
State& state() {
  static State* s = new State;
  return *s;
}

// Caller holds the mutex.
void cancel_locked(State& s) {
  s.cancelled = true;
  // A registered context stays alive while the mutex is held: its call
  // unregisters under it.
  for (grpc::ClientContext* context : s.in_flight) context->TryCancel();
}

void join_timer(State& s) {
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.timer_ended = true;
  }
  s.wake.notify_all();
  // Joined outside the mutex, which the timer must retake to leave its wait.
  if (s.timer.joinable()) s.timer.join();
}

}  // namespace

void begin_shutdown(std::chrono::milliseconds grace) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  // A second begin_shutdown neither restarts nor lengthens the grace time.
  if (s.shutting_down) return;
  s.shutting_down = true;
  s.timer = std::thread([&s, grace] {
    std::unique_lock<std::mutex> lock(s.mutex);
    // wait_for returns false only on timeout with both flags still false. With a grace of 1500 ms
    // and no end_shutdown, the cancel comes at 1.5 s.
    if (!s.wake.wait_for(lock, grace, [&s] { return s.timer_ended || s.cancelled; })) cancel_locked(s);
  });
}

void end_shutdown() { join_timer(state()); }

void cancel_all() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  cancel_locked(s);
}

bool cancelled() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.cancelled;
}

bool shutdown_begun() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.shutting_down;
}

void reset() {
  State& s = state();
  join_timer(s);
  std::lock_guard<std::mutex> lock(s.mutex);
  s.timer = std::thread();
  s.cancelled = false;
  s.shutting_down = false;
  s.timer_ended = false;
}

Registration::Registration(grpc::ClientContext& context) : context_(context) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  // Not admitted: the call must not start, and the destructor must not erase anything.
  if (s.cancelled) return;
  s.in_flight.push_back(&context_);
  admitted_ = true;
}

Registration::~Registration() {
  if (!admitted_) return;
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  // find always hits here, since an admitted context stays listed until this point.
  s.in_flight.erase(std::find(s.in_flight.begin(), s.in_flight.end(), &context_));
}

grpc::Status refused() {
  // gRPC's own text for a call cancelled while it runs, so both read alike.
  return grpc::Status(grpc::StatusCode::CANCELLED, "CANCELLED");
}

void note_outcome(const char* rpc, const grpc::Status& status) {
  if (ended_by_shutdown(status)) log_message(LOG_NOTICE, "statehub call %s ended by shutdown", rpc);
}

}  // namespace statehub_calls

bool ended_by_shutdown(const grpc::Status& status) {
  // CANCELLED alone is not enough; it counts as shutdown only once the shared cancel happened.
  return status.error_code() == grpc::StatusCode::CANCELLED && statehub_calls::cancelled();
}

bool ended_by_shutdown(int32_t result_code) { return result_code == CANCELLED && statehub_calls::cancelled(); }
