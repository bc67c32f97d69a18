#include "update/signatures.hpp"

#include <gtest/gtest.h>

#include "release_fixture.hpp"

namespace quarrytide {
namespace {

using testing::make_minisign_key;
using testing::minisign_sign;

TEST(Minisign, AcceptsOnlyAPrehashedSignatureOfTheKeyWithItsTrustedComment) {
  TemporaryFolder folder;
  auto key = make_minisign_key(folder / "ours");
  auto other = make_minisign_key(folder / "other");
  const std::string data = "the archive's bytes";
  const std::string signature = minisign_sign(key, folder.path(), data);
  EXPECT_TRUE(verify_minisign(key.public_key, signature, data));

  // The same key bytes under another key id.
  auto raw = decode_base64(key.public_key);
  ASSERT_TRUE(raw);
  (*raw)[2] = static_cast<char>((*raw)[2] ^ 1);
  const std::string renamed = testing::SigningKey::base64(*raw);

  std::string edited_comment = signature;
  edited_comment.replace(edited_comment.find("file:signed"), 11, "file:edited");

  struct Refusal {
    const char* name;
    std::string public_key;
    std::string signature;
    std::string data;
    const char* error;
  };
  const Refusal refusals[] = {
      {"other data", key.public_key, signature, "other bytes", "Signature verification failed"},
      {"other key", other.public_key, signature, data, "key id"},
      {"other key id", renamed, signature, data, "key id"},
      {"legacy", key.public_key, minisign_sign(key, folder.path(), data, true), data, "Legacy"},
      {"edited trusted comment", key.public_key, edited_comment, data, "Comment signature"},
      {"not a signature", key.public_key, "hello\n", data, "Invalid encoding in minisign data"},
  };
  for (const auto& refusal : refusals) {
    SCOPED_TRACE(refusal.name);
    auto verified = verify_minisign(refusal.public_key, refusal.signature, refusal.data);
    ASSERT_FALSE(verified);
    EXPECT_NE(verified.error().find(refusal.error), std::string::npos) << verified.error();
  }
}

TEST(ReleaseKeys, ReadsEd25519AndP256KeysAndRefusesOthers) {
  TemporaryFolder folder;
  auto make = [&](std::vector<std::string> arguments) {
    EXPECT_EQ(corvanta::testing::run_to_end(arguments), 0);
  };
  make({"openssl", "genpkey", "-algorithm", "ED25519", "-out", (folder / "ed.key").string()});
  make({"openssl", "pkey", "-in", (folder / "ed.key").string(), "-pubout", "-out", (folder / "ed.pem").string()});
  make({"openssl", "ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", (folder / "ec.key").string()});
  make({"openssl", "ec", "-in", (folder / "ec.key").string(), "-pubout", "-out", (folder / "ec.pem").string()});
  make({"openssl", "ecparam", "-name", "secp384r1", "-genkey", "-noout", "-out", (folder / "p384.key").string()});
  make({"openssl", "ec", "-in", (folder / "p384.key").string(), "-pubout", "-out", (folder / "p384.pem").string()});
  const std::string ours = "# our keys\n" + read_text_file(folder / "ed.pem") + read_text_file(folder / "ec.pem");
  auto keys = read_release_keys(ours);
  ASSERT_TRUE(keys) << keys.error();
  ASSERT_EQ(keys->size(), 2u);
  EXPECT_EQ((*keys)[0].hint().size(), 64u);
  EXPECT_NE((*keys)[0].hint(), (*keys)[1].hint());
  EXPECT_TRUE(read_release_keys("# none yet\n").value().empty());
  EXPECT_FALSE(read_release_keys(read_text_file(folder / "p384.pem")));
}

}  // namespace
}  // namespace quarrytide
