// Runs a test process in private network and mount namespaces, so daemons
// and servers there may use their fixed addresses (statehub on
// "0.0.0.0:50051") without touching the machine or each other:
// - a network namespace with only lo, brought up;
// - a private /tmp (tmpfs; a checkout below /tmp that the test runs from
//   stays visible in it) and a /dev overlay in which /dev/log can be
//   created, so syslog lines of the processes under test can be captured
//   (SyslogCapture) instead of going to the console.
// Must run while the process has a single thread.
#pragma once

#include <gtest/gtest.h>

// Enters the namespaces; aborts the test program when it cannot.
void enter_test_namespaces();

// Enters the namespaces before the first test, not when tests are listed.
class IsolatedEnvironment : public ::testing::Environment {
 public:
  void SetUp() override;
};
