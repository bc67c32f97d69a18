// The signature checks of downloads: minisign signatures of rustic's releases, and the public
// keys (Ed25519, ECDSA P-256) that sign our own releases' attestations. Over OpenSSL; no state.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quarrytide {

// Whether the detached minisign signature `signature_text` (the whole ".minisig" file) is a
// prehashed signature of `data` by the base64 public key `public_key`, with a trusted comment
// that the key signed as well. Legacy signatures (over the data itself) are refused. The error
// says what failed, in the verifier's own words.
[[nodiscard]] std::expected<void, std::string> verify_minisign(std::string_view public_key,
                                                             std::string_view signature_text,
                                                             std::string_view data);

// One of our release keys.
class ReleaseKey {
 public:
  ~ReleaseKey();
  ReleaseKey(ReleaseKey&&) noexcept;
  ReleaseKey& operator=(ReleaseKey&&) noexcept;
  ReleaseKey(const ReleaseKey&) = delete;
  ReleaseKey& operator=(const ReleaseKey&) = delete;

  // The lower-case hex SHA-256 of the key's DER form: what a bundle names it by.
  const std::string& hint() const { return hint_; }

  // Whether `signature` signs `message`: Ed25519, or ECDSA P-256 with SHA-256 (DER signature).
  [[nodiscard]] bool verifies(std::string_view message, std::string_view signature) const;

 private:
  friend std::expected<std::vector<ReleaseKey>, std::string> read_release_keys(std::string_view pem);
  explicit ReleaseKey(void* key, std::string hint) : key_(key), hint_(std::move(hint)) {}
  void* key_ = nullptr;  // EVP_PKEY
  std::string hint_;
};

// Every "PUBLIC KEY" block of `pem`, in order. A block that is not an Ed25519 or P-256 key
// refuses the whole text.
[[nodiscard]] std::expected<std::vector<ReleaseKey>, std::string> read_release_keys(std::string_view pem);

// Base64 (standard alphabet, with padding) to bytes; none when it is not.
[[nodiscard]] std::expected<std::string, std::string> decode_base64(std::string_view text);

}  // namespace quarrytide
