// Every statehub call of a daemon runs through call_statehub, so that the
// daemon's shutdown can end it whatever statehub does.
//
// While the daemon runs this changes nothing: a call waits as long as its own
// deadline, or statehub, lets it. At a terminating signal the frame starts the
// shutdown's grace time; the calls in flight, and the reports that stopping
// itself makes, still get their answers within it. What is unanswered when it
// runs out is cancelled, and a call that would start after that fails at once
// with CANCELLED, without reaching statehub. A call ended so is logged once,
// at NOTICE; its caller logs no error for it (ended_by_shutdown).
#pragma once

#include <grpcpp/client_context.h>
#include <grpcpp/support/status.h>

#include <chrono>
#include <cstdint>
#include <utility>

namespace statehub_calls {

// Starts the grace time; what is unanswered when it ends is cancelled. Only
// the first call counts.
void begin_shutdown(std::chrono::milliseconds grace);
// The stop step is over: the grace timer ends without cancelling anything.
void end_shutdown();
// Cancels every call in flight now and refuses later ones.
void cancel_all();
// True once the calls were cancelled.
bool cancelled();
// True once the shutdown began: start-up work that waits on something other
// than statehub (a taken port, say) gives up.
bool shutdown_begun();
// Back to running (for test fixtures).
void reset();

// One call's registration for the time it runs; not admitted once the calls
// were cancelled.
class Registration {
 public:
  explicit Registration(grpc::ClientContext& context);
  ~Registration();
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;
  bool admitted() const { return admitted_; }

 private:
  grpc::ClientContext& context_;
  bool admitted_ = false;
};

// The status of a call refused after the cancel.
grpc::Status refused();
// Logs the NOTICE line of a call `rpc` ended by shutdown, when it was.
void note_outcome(const char* rpc, const grpc::Status& status);

}  // namespace statehub_calls

// Runs `call` (which makes the RPC `rpc` with `context`) unless the calls
// were cancelled, and lets a cancel end it while it runs.
template <typename Call>
grpc::Status call_statehub(const char* rpc, grpc::ClientContext& context, Call&& call) {
  grpc::Status status;
  {
    statehub_calls::Registration registration(context);
    status = registration.admitted() ? std::forward<Call>(call)() : statehub_calls::refused();
  }
  statehub_calls::note_outcome(rpc, status);
  return status;
}

// Whether a failed call, or a Result carrying its code, was ended by shutdown.
bool ended_by_shutdown(const grpc::Status& status);
bool ended_by_shutdown(int32_t result_code);
