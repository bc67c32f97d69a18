/*
 * Checks sha256_hex against standard SHA-256 vectors, including empty input and an embedded NUL
 * byte, and that hex_encode_bytes of the raw digest gives the same lowercase text.
 */
#include "base/hex.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quarrytide {
namespace {

TEST(Sha256, MatchesTheStandardVectorsInLowerCaseHex) {
  struct Case {
    std::string input;
    const char* hex;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string("a\0b", 3), "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.input);
    EXPECT_EQ(sha256_hex(test.input), test.hex);
    EXPECT_EQ(hex_encode_bytes(sha256_digest(test.input)), test.hex);
  }
}

}  // namespace
}  // namespace quarrytide
