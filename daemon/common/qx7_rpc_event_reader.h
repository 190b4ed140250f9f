// Base of every receiver of statehub's notification stream. One reader
// thread subscribes to a fixed topic list and hands each notification to
// on_notification, in stream order. When the stream is lost it waits for the
// channel to become READY again (in passes of a second, looking at `stopped`
// every 100 ms) and subscribes anew with a new context and stub, until stop().
//
// A server that ends every stream at once would make that loop spin: from
// the second consecutive subscription that ended quickly without a
// notification, the reader waits out the rest of that second before the
// next one.
//
// Derived destructors run before this one: a derived class whose handlers
// touch its own members must stop() before it is destroyed.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace grpc {
class ChannelInterface;
class ClientContext;
}  // namespace grpc

namespace qx7 {
class Notification;
}

class QX7RpcEventReader {
 public:
  QX7RpcEventReader(std::shared_ptr<grpc::ChannelInterface> channel, std::vector<uint32_t> topics);
  virtual ~QX7RpcEventReader();
  QX7RpcEventReader(const QX7RpcEventReader&) = delete;
  QX7RpcEventReader& operator=(const QX7RpcEventReader&) = delete;

  // Starts the reader thread; 0, or the error number when it cannot be
  // created. Call once.
  int start();
  // Cancels the open stream and joins the thread. Safe to call again and on
  // a reader never started; never on the reader thread itself.
  void stop();

 protected:
  // On the reader thread, one at a time.
  virtual void on_notification(const qx7::Notification& notification) = 0;
  // On the reader thread, after each subscription has been started.
  virtual void on_subscribed() {}
  // On the reader thread: true from the second subscription on, when
  // notifications may have been missed while no stream was open.
  bool is_resubscription() const { return subscriptions_started > 1; }

  const std::shared_ptr<grpc::ChannelInterface> channel;
  const std::vector<uint32_t> topics;

 private:
  // One subscription; returns the number of notifications delivered.
  size_t subscribe_and_read();
  void run();
  // False when stopped while waiting for READY.
  bool wait_until_ready();
  // Sleeps until `until` or stop(); false when stopped.
  bool pause_until(std::chrono::steady_clock::time_point until);

  std::unique_ptr<grpc::ClientContext> context;
  std::mutex mutex;  // guards context and writes of stopped
  std::condition_variable stop_signal;
  std::atomic<bool> stopped{true};
  std::thread thread;
  size_t subscriptions_started = 0;  // reader thread only
};
