#include <gtest/gtest.h>
#include <signal.h>

// The main of every test binary. The tests use the database handle without the tool's own main,
// so they ignore SIGPIPE as it does: a server that goes away while a statement is written to it
// must give an error, not end the tests.
int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
