// The library reads its trusted roots once per process, at the first TLS connection. The test
// certificates are trusted before the first test runs, so that no order of the tests lets a
// connection read the roots before they are set.
#include <gtest/gtest.h>

#include "support/loopback.hpp"

namespace corvanta::testing {
namespace {

class TrustedRoots final : public ::testing::Environment {
 public:
  void SetUp() override { (void)trusted_certificates(); }
};

[[maybe_unused]] ::testing::Environment* const trusted_roots = ::testing::AddGlobalTestEnvironment(new TrustedRoots);

}  // namespace
}  // namespace corvanta::testing
