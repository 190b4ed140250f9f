// Test support: what the process writes on its standard streams.
//
// While the object lives, standard error (and, unless asked otherwise,
// standard output) goes into one unnamed temporary file, so that lines of
// both streams keep their order. text() reads everything written so far;
// restore() (or the destructor) puts the streams back.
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
  int fd_ = -1;
  int saved_out_ = -1;
  int saved_err_ = -1;
};

// Standard error only.
class CapturedStderr : public CapturedOutput {
 public:
  CapturedStderr() : CapturedOutput(kStderrOnly) {}
};
