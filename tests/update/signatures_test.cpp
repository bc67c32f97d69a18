/*
 * Tests the signature checks behind updates. verify_minisign must accept only a prehashed
 * signature made by the given key over the given bytes, with its trusted comment left as signed.
 * read_release_keys must take Ed25519 and P-256 public keys from PEM text and refuse other curves.
 * check_bundle must accept an envelope signature only when a listed key signed the exact DSSE
 * pre-authentication encoding. Keys and signatures come from the release fixture helpers or the
 * openssl command line, written into a temporary folder owned by each test.
 */
#include "update/signatures.hpp"

#include <gtest/gtest.h>

#include "release_fixture.hpp"

namespace quarrytide {
namespace {

using testing::make_minisign_key;
using testing::minisign_sign;

// One good signature is verified first, then each refusal changes exactly one input and is matched
// by a substring of its error, so the case name shows which check fired.
TEST(Minisign, AcceptsOnlyAPrehashedSignatureOfTheKeyWithItsTrustedComment) {
  TemporaryFolder folder;
  auto key = make_minisign_key(folder / "ours");
  auto other = make_minisign_key(folder / "other");
  const std::string data = "the archive's bytes";
  const std::string signature = minisign_sign(key, folder.path(), data);
  EXPECT_TRUE(verify_minisign(key.public_key, signature, data));

  // The same key bytes under another key id.
  auto raw = decode_base64(key.public_key);
  // A minisign public key starts with a two-byte algorithm tag followed by the key id, so index 2
  // is the first byte of the id; flipping its low bit keeps the Ed25519 key bytes and changes only
  // the id.
  ASSERT_TRUE(raw);
  (*raw)[2] = static_cast<char>((*raw)[2] ^ 1);
  const std::string renamed = testing::SigningKey::base64(*raw);

  std::string edited_comment = signature;
  // Both strings are 11 characters, so the rest of the signature text keeps its offsets; the
  // trusted comment is covered by its own signature, so only that check can fail.
  edited_comment.replace(edited_comment.find("file:signed"), 11, "file:edited");

  struct Refusal {
    const char* name;
    std::string public_key;
    std::string signature;
    std::string data;
    const char* error;
  };
  // Passing true to minisign_sign asks the fixture for the legacy kind, which the verifier must
  // refuse even though the key and data match.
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
    // The result is expected-like: it is false on refusal and then carries the reason in error().
    auto verified = verify_minisign(refusal.public_key, refusal.signature, refusal.data);
    ASSERT_FALSE(verified);
    EXPECT_NE(verified.error().find(refusal.error), std::string::npos) << verified.error();
  }
}

TEST(ReleaseKeys, ReadsEd25519AndP256KeysAndRefusesOthers) {
  TemporaryFolder folder;
  // EXPECT rather than ASSERT inside the lambda, so a failing openssl command is reported and the
  // later checks still run.
  auto make = [&](std::vector<std::string> arguments) {
    EXPECT_EQ(corvanta::testing::run_to_end(arguments), 0);
  };
  make({"openssl", "genpkey", "-algorithm", "ED25519", "-out", (folder / "ed.key").string()});
  make({"openssl", "pkey", "-in", (folder / "ed.key").string(), "-pubout", "-out", (folder / "ed.pem").string()});
  make({"openssl", "ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", (folder / "ec.key").string()});
  make({"openssl", "ec", "-in", (folder / "ec.key").string(), "-pubout", "-out", (folder / "ec.pem").string()});
  make({"openssl", "ecparam", "-name", "secp384r1", "-genkey", "-noout", "-out", (folder / "p384.key").string()});
  make({"openssl", "ec", "-in", (folder / "p384.key").string(), "-pubout", "-out", (folder / "p384.pem").string()});
  // A comment line comes before the two PEM blocks to show that such lines are skipped and that
  // several keys may follow one another in one text.
  const std::string ours = "# our keys\n" + read_text_file(folder / "ed.pem") + read_text_file(folder / "ec.pem");
  auto keys = read_release_keys(ours);
  ASSERT_TRUE(keys) << keys.error();
  ASSERT_EQ(keys->size(), 2u);
  // Each key has a 64-character hint, and the two keys' hints differ.
  EXPECT_EQ((*keys)[0].hint().size(), 64u);
  EXPECT_NE((*keys)[0].hint(), (*keys)[1].hint());
  // Text holding only a comment is an empty list, not an error.
  EXPECT_TRUE(read_release_keys("# none yet\n").value().empty());
  // A file holding only a P-384 key is refused as a whole.
  EXPECT_FALSE(read_release_keys(read_text_file(folder / "p384.pem")));
}

TEST(ReleaseKeys, VerifyEnvelopeSignaturesOfEitherKind) {
  using Kind = testing::SigningKey::Kind;
  // The subject digest is 64 hex characters, and the same value is passed to check_bundle so that
  // only the signature can differ.
  const std::string digest(64, 'c');
  for (const Kind kind : {Kind::Ed25519, Kind::P256}) {
    SCOPED_TRACE(kind == Kind::Ed25519 ? "Ed25519" : "P-256");
    testing::SigningKey ours(kind);
    testing::SigningKey other(kind);
    auto keys = read_release_keys(ours.public_pem());
    ASSERT_TRUE(keys) << keys.error();
    const Json signed_bundle = ours.bundle(digest, "0.2.0");
    // The signed text is rebuilt as the DSSE pre-authentication encoding of the payload type and
    // the decoded payload, so signing it with our key gives a signature the checker must accept.
    auto payload = decode_base64(signed_bundle["dsseEnvelope"]["payload"].get<std::string>());
    ASSERT_TRUE(payload);
    const std::string signed_text = dsse_pae(in_toto_payload_type, *payload);
    std::string changed = ours.sign(signed_text);
    // Flipping the low bit of the last byte leaves the length and encoding valid, so the refusal
    // must come from the signature math.
    changed.back() = static_cast<char>(changed.back() ^ 1);

    struct Case {
      const char* name;
      std::string signature;  // its raw bytes
      bool verifies;
    };
    const Case cases[] = {
        {"ours", ours.sign(signed_text), true},
        {"a byte changed", changed, false},
        {"another key's under our hint", other.sign(signed_text), false},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      // Each case starts from a fresh copy of the signed bundle and replaces only the first
      // signature's base64 bytes.
      Json bundle = signed_bundle;
      bundle["dsseEnvelope"]["signatures"][0]["sig"] = testing::SigningKey::base64(c.signature);
      auto checked = check_bundle(*keys, write_json(bundle), digest, "0.2.0");
      EXPECT_EQ(checked.has_value(), c.verifies);
      if (!checked) {
        // Every refusal, whatever its cause, gives this one message.
        EXPECT_EQ(checked.error(), "the envelope's signature does not verify");
      }
    }
  }
}

}  // namespace
}  // namespace quarrytide
