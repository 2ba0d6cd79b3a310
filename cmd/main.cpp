#include <signal.h>

#include "cmd/driver.h"

int main(int argc, char** argv) {
  // A server that goes away while a statement is written to it must give an error, not end the
  // process.
  ::signal(SIGPIPE, SIG_IGN);
  return dosacor::driver::Run(argc, argv);
}
