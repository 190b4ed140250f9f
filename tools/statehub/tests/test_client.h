// A small client of the stand-in for its tests: an open subscription that
// collects notifications on its own thread, and unary calls with deadlines.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "qx7/v1/qx7.grpc.pb.h"

namespace statehub_test {

using namespace std::chrono_literals;

inline std::shared_ptr<grpc::Channel> channel_to(const std::string& address) {
  return grpc::CreateChannel(address, grpc::InsecureChannelCredentials());
}

// Each call builds a new context whose deadline is the current time plus `timeout`, 5 seconds by
// default.
inline std::unique_ptr<grpc::ClientContext> context(std::chrono::milliseconds timeout = 5s) {
  auto ctx = std::make_unique<grpc::ClientContext>();
  ctx->set_deadline(std::chrono::system_clock::now() + timeout);
  return ctx;
}

class Subscription {
 public:
  Subscription(std::shared_ptr<grpc::Channel> channel, std::vector<uint32_t> topics)
      : stub_(qx7::EventNotifier::NewStub(channel)) {
    qx7::SubscribeTopic req;
    for (uint32_t t : topics) req.add_topics(t);
    // The stream is opened on the background thread, which runs until the server ends the stream
    // or the destructor cancels it; `req` is captured by value.
    thread_ = std::thread([this, req] {
      auto reader = stub_->Subscribe(&ctx_, req);
      qx7::Notification n;
      // Each notification is queued under the lock and wakes any caller blocked in next() or
      // wait_ended().
      while (reader->Read(&n)) {
        std::lock_guard<std::mutex> lk(mu_);
        received_.push_back(n);
        cv_.notify_all();
      }
      // Read() has returned false, so the final status is recorded and `ended_` is set.
      grpc::Status status = reader->Finish();
      std::lock_guard<std::mutex> lk(mu_);
      status_ = status;
      ended_ = true;
      cv_.notify_all();
    });
  }
  // TryCancel makes a pending Read() return false so the thread can finish; without it join()
  // would block until the server closes the stream.
  ~Subscription() {
    ctx_.TryCancel();
    thread_.join();
  }

  // The next notification, or nothing when none came within `timeout`.
  std::optional<qx7::Notification> next(std::chrono::milliseconds timeout = 5s) {
    std::unique_lock<std::mutex> lk(mu_);
    // The predicate returns false only when the queue is still empty at the timeout.
    if (!cv_.wait_for(lk, timeout, [&] { return !received_.empty(); })) return std::nullopt;
    qx7::Notification n = received_.front();
    received_.pop_front();
    return n;
  }
  bool wait_ended(std::chrono::milliseconds timeout = 5s) {
    std::unique_lock<std::mutex> lk(mu_);
    // True once the stream has finished, whether it ended normally, failed or was cancelled.
    return cv_.wait_for(lk, timeout, [&] { return ended_; });
  }
  grpc::Status status() {
    std::lock_guard<std::mutex> lk(mu_);
    return status_;
  }

 private:
  std::unique_ptr<qx7::EventNotifier::Stub> stub_;
  grpc::ClientContext ctx_;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<qx7::Notification> received_;
  bool ended_ = false;
  grpc::Status status_;
};

inline qx7::Notification notification(uint32_t topic, uint32_t sub_type, uint32_t token = 0) {
  qx7::Notification n;
  n.set_topic(topic);
  n.set_sub_type(sub_type);
  n.set_request_token(token);
  return n;
}

}  // namespace statehub_test
