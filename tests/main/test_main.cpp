#include <gtest/gtest.h>
#include <signal.h>

int main(int argc, char** argv) {
  // As the framework does: a write to a backend that has gone fails with EPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
