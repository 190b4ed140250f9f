#include "captured_output.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

// Defined when a sanitizer's runtime is linked: where its reports go. They
// are written to descriptor 2, which a capture takes.
extern "C" void __sanitizer_set_report_fd(void* fd) __attribute__((weak));

namespace {

// A failure may be reported on any thread: this guards the chain of active
// captures and their saved descriptors.
std::mutex captures_mutex;
CapturedOutput* innermost = nullptr;
std::atomic<int> real_stderr{-1};  // while any capture is active; read unlocked after fork

void write_all(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

void send_sanitizer_reports_to(int fd) {
  if (__sanitizer_set_report_fd != nullptr) {
    __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
  }
}

// A forked child's runtime would open a report file of its own for a
// descriptor that another process set.
void reports_of_forked_child() {
  const int fd = real_stderr.load();
  if (fd >= 0) send_sanitizer_reports_to(fd);
}

std::string failure_text(const testing::TestPartResult& result) {
  std::string where = result.file_name() != nullptr ? result.file_name() : "unknown file";
  if (result.file_name() != nullptr && result.line_number() >= 0) where += ":" + std::to_string(result.line_number());
  return where + ": Failure (while output was captured)\n" + result.message() + "\n";
}

}  // namespace

// GoogleTest prints a failure on standard output, into the capture's file.
struct CapturedOutput::FailureListener : testing::EmptyTestEventListener {
  void OnTestPartResult(const testing::TestPartResult& result) override {
    if (!result.failed()) return;
    std::lock_guard<std::mutex> lock(captures_mutex);
    int real_out = -1;  // held by the outermost capture that took standard output
    for (CapturedOutput* c = innermost; c != nullptr; c = c->outer_) {
      c->failed_ = true;
      if (c->saved_out_ >= 0) real_out = c->saved_out_;
    }
    if (real_out >= 0) write_all(real_out, failure_text(result));
  }
};

CapturedOutput::CapturedOutput(Streams streams) {
  static const bool listening = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new FailureListener);
    pthread_atfork(nullptr, nullptr, reports_of_forked_child);
    return true;
  }();
  (void)listening;

  char path[] = "/tmp/captured_output.XXXXXX";
  fd_ = mkstemp(path);
  if (fd_ < 0) return;  // nothing captured: text() stays empty
  unlink(path);
  std::lock_guard<std::mutex> lock(captures_mutex);
  fflush(stdout);
  if (streams == kStdoutAndStderr) {
    saved_out_ = dup(STDOUT_FILENO);
    dup2(fd_, STDOUT_FILENO);
  }
  saved_err_ = dup(STDERR_FILENO);
  dup2(fd_, STDERR_FILENO);
  if (innermost == nullptr) {
    real_stderr = saved_err_;
    send_sanitizer_reports_to(real_stderr);
  }
  outer_ = innermost;
  innermost = this;
  active_ = true;
}

CapturedOutput::~CapturedOutput() {
  restore();
  if (fd_ >= 0) close(fd_);
}

std::string CapturedOutput::text() const {
  fflush(stdout);
  std::string out;
  if (fd_ < 0) return out;
  char buf[8192];
  ssize_t n;
  off_t at = 0;
  while ((n = pread(fd_, buf, sizeof buf, at)) > 0) {
    out.append(buf, static_cast<size_t>(n));
    at += n;
  }
  return out;
}

void CapturedOutput::restore() {
  bool failed = false;
  {
    std::lock_guard<std::mutex> lock(captures_mutex);
    if (!active_) return;
    active_ = false;
    failed = failed_;
    for (CapturedOutput** link = &innermost; *link != nullptr; link = &(*link)->outer_) {
      if (*link == this) {
        *link = outer_;
        break;
      }
    }
    fflush(stdout);
    if (innermost == nullptr) {
      real_stderr = -1;
      send_sanitizer_reports_to(STDERR_FILENO);
    }
    if (saved_out_ >= 0) {
      dup2(saved_out_, STDOUT_FILENO);
      close(saved_out_);
      saved_out_ = -1;
    }
    dup2(saved_err_, STDERR_FILENO);
    close(saved_err_);
    saved_err_ = -1;
  }
  if (failed) {
    std::string shown = "Output captured while the test failed:\n" + text();
    if (shown.back() != '\n') shown += '\n';
    write_all(STDOUT_FILENO, shown + "(end of captured output)\n");
  }
}
