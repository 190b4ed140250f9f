// Test support: what the process writes on its standard streams.
//
// While the object lives, standard error (and, unless asked otherwise,
// standard output) goes into one unnamed temporary file, so that lines of
// both streams keep their order. text() reads everything written so far;
// restore() (or the destructor) puts the streams back.
//
// A failure reported while a capture is active would vanish with the
// captured text: its message goes at once to the real standard output, and
// when the capture ends the captured text follows. Sanitizer reports go to
// the real standard error.
#pragma once

#include <string>

class CapturedOutput {
 public:
  enum Streams { kStdoutAndStderr, kStderrOnly };

  explicit CapturedOutput(Streams streams = kStdoutAndStderr);
  ~CapturedOutput();
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;

  std::string text() const;
  void restore();

 private:
  struct FailureListener;

  int fd_ = -1;
  int saved_out_ = -1;
  int saved_err_ = -1;
  bool active_ = false;
  bool failed_ = false;
  CapturedOutput* outer_ = nullptr;  // the capture that was active before this one
};

// Standard error only.
class CapturedStderr : public CapturedOutput {
 public:
  CapturedStderr() : CapturedOutput(kStderrOnly) {}
};
