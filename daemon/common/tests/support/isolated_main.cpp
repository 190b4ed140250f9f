// main of the test programs that need private namespaces.
#include <gtest/gtest.h>

#include "isolation.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new IsolatedEnvironment);
  return RUN_ALL_TESTS();
}
