#include "captured_output.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

CapturedOutput::CapturedOutput(Streams streams) {
  char path[] = "/tmp/captured_output.XXXXXX";
  fd_ = mkstemp(path);
  if (fd_ < 0) return;  // nothing captured: text() stays empty
  unlink(path);
  fflush(stdout);
  if (streams == kStdoutAndStderr) {
    saved_out_ = dup(STDOUT_FILENO);
    dup2(fd_, STDOUT_FILENO);
  }
  saved_err_ = dup(STDERR_FILENO);
  dup2(fd_, STDERR_FILENO);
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
  fflush(stdout);
  if (saved_out_ >= 0) {
    dup2(saved_out_, STDOUT_FILENO);
    close(saved_out_);
    saved_out_ = -1;
  }
  if (saved_err_ >= 0) {
    dup2(saved_err_, STDERR_FILENO);
    close(saved_err_);
    saved_err_ = -1;
  }
}
