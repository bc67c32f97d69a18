#include "http1/punycode.hpp"

#include <gtest/gtest.h>

namespace corvanta {
namespace {

TEST(Punycode, EncodesLabelsLikeTheRfcSamples) {
  const std::pair<const char*, const char*> cases[] = {
      {"b\xC3\xBC" "cher", "bcher-kva"},
      {"m\xC3\xBCnchen", "mnchen-3ya"},
      // RFC 3492 sample (L): 3<nen>B<gumi><kinpachi><sensei>
      {"3\xE5\xB9\xB4" "B\xE7\xB5\x84\xE9\x87\x91\xE5\x85\xAB\xE5\x85\x88\xE7\x94\x9F", "3B-ww4c5e180e575a65lsy2b"},
      {"\xE4\xBE\x8B\xE3\x81\x88", "r8jz45g"},
  };
  for (const auto& [label, encoded] : cases) {
    EXPECT_EQ(punycode_encode(label), encoded) << encoded;
  }
}

TEST(Punycode, HostKeepsAsciiLabels) {
  EXPECT_EQ(host_to_ascii("www.b\xC3\xBC" "cher.example"), "www.xn--bcher-kva.example");
  EXPECT_EQ(host_to_ascii("a..b."), "a..b.");
  EXPECT_EQ(host_to_ascii("bad\xFF"), std::nullopt);
}

}  // namespace
}  // namespace corvanta
