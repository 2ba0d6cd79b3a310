#ifndef DOSACOR_TESTING_TLS_FIXTURE_H_
#define DOSACOR_TESTING_TLS_FIXTURE_H_

#include <gtest/gtest.h>

#include <memory>

#include "testing/database.h"

namespace dosacor::testing {

// A database of its own on the server that offers TLS and one on the server that does not.
// Skipped unless both servers are configured: a fixture that adds to SetUp calls this one first
// and returns when IsSkipped().
class TlsPairTest : public ::testing::Test {
 protected:
  void SetUp() override;

  TlsServer tls_server_;
  std::unique_ptr<ScratchDatabase> with_tls_;
  std::unique_ptr<ScratchDatabase> without_tls_;
};

}  // namespace dosacor::testing

#endif  // DOSACOR_TESTING_TLS_FIXTURE_H_
