#include "cmd/driver.h"

int main(int argc, char** argv) { return dosacor::driver::Run(argc, argv); }
