#include "testing/tls_fixture.h"

namespace dosacor::testing {

void TlsPairTest::SetUp() {
  DOSACOR_REQUIRE_SERVER();
  DOSACOR_REQUIRE_TLS_SERVER();
  tls_server_ = TestTlsServer().value();
  with_tls_ = std::make_unique<ScratchDatabase>(tls_server_.params);
  without_tls_ = std::make_unique<ScratchDatabase>();
}

}  // namespace dosacor::testing
