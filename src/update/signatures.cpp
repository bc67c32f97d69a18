/*
 * Checks the signatures on downloads with OpenSSL. Minisign signatures are verified twice: over a
 * BLAKE2b-512 prehash of the data, then over the signature joined with its trusted comment.
 * read_release_keys parses PEM public key blocks, admits only Ed25519 and P-256 keys, and names
 * each by the SHA-256 hex of its DER form. A ReleaseKey owns its EVP_PKEY and picks the digest by
 * key type when verifying.
 */
#include "update/signatures.hpp"

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <array>
#include <cstring>
#include <utility>

#include "base/hex.hpp"

namespace quarrytide {

namespace {

using Failed = std::unexpected<std::string>;

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Returns the raw digest bytes, `size` long (64 for BLAKE2b-512), not hex.
std::string digest(const EVP_MD* md, std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), out.data(), &size, md, nullptr);
  return std::string(reinterpret_cast<const char*>(out.data()), size);
}

// A null `md` is what Ed25519 takes, since it signs the message itself in one pass. ECDSA callers
// pass SHA-256.
bool verify_with(EVP_PKEY* key, const EVP_MD* md, std::string_view message, std::string_view signature) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!context || EVP_DigestVerifyInit(context.get(), nullptr, md, nullptr, key) != 1) return false;
  bool ok = EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                             signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                             message.size()) == 1;
  // A failed check leaves entries on OpenSSL's error queue. Clearing them keeps a later call from
  // reading this failure as its own.
  ERR_clear_error();
  return ok;
}

Pkey ed25519_key(std::string_view raw) {
  return Pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                          reinterpret_cast<const unsigned char*>(raw.data()), raw.size()));
}

// The lines of a minisign signature file, without their line ends.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  // Either line end works, since a '\r' before '\n' is dropped. A final newline adds no empty
  // line: "a\nb\n" gives two lines.
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

constexpr std::string_view trusted_prefix = "trusted comment: ";

}  // namespace

std::expected<std::string, std::string> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return Failed("Invalid encoding in minisign data");
  // Three bytes per four characters is the most the text can hold. EVP_DecodeBlock writes padding
  // as zero bytes, so it returns that maximum.
  std::string out(text.size() / 4 * 3, '\0');
  int size = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                             reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (size < 0) return Failed("Invalid encoding in minisign data");
  // The zero bytes from padding are cut: eight characters ending in "==" decode to 6, minus 2,
  // leaving 4 bytes.
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') ++padding;
  if (text.size() > 1 && text[text.size() - 2] == '=') ++padding;
  out.resize(static_cast<std::size_t>(size) - padding);
  return out;
}


std::expected<void, std::string> verify_minisign(std::string_view public_key, std::string_view signature_text,
                                                 std::string_view data) {
  auto key = decode_base64(public_key);
  // A minisign public key is a 2-byte algorithm, an 8-byte key id and a 32-byte Ed25519 key: 42 in
  // all.
  if (!key || key->size() != 42 || key->substr(0, 2) != "Ed") return Failed("Invalid encoding in minisign data");
  auto lines = lines_of(signature_text);
  if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with(trusted_prefix)) {
    return Failed("Invalid encoding in minisign data");
  }
  auto signature = decode_base64(lines[1]);
  auto global = decode_base64(lines[3]);
  // The signature is 2 algorithm bytes, the key id and a 64-byte Ed25519 signature (74). The
  // global signature is 64 bytes.
  if (!signature || signature->size() != 74 || !global || global->size() != 64) {
    return Failed("Invalid encoding in minisign data");
  }
  const std::string_view algorithm = std::string_view(*signature).substr(0, 2);
  // "Ed" signs the data itself and "ED" signs its BLAKE2b-512 hash. Only "ED" passes.
  if (algorithm == "Ed") return Failed("Legacy signatures are not accepted");
  if (algorithm != "ED") return Failed("Unsupported signature algorithm");
  if (signature->substr(2, 8) != key->substr(2, 8)) {
    return Failed("Signature key id does not match the public key");
  }
  Pkey ed = ed25519_key(std::string_view(*key).substr(10));
  if (!ed) return Failed("Invalid public key");
  const std::string prehash = digest(EVP_blake2b512(), data);
  const std::string_view bare = std::string_view(*signature).substr(10);
  if (!verify_with(ed.get(), nullptr, prehash, bare)) return Failed("Signature verification failed");
  // The global signature covers the 64 signature bytes followed by the comment text after its
  // prefix, so the comment cannot change unsigned.
  std::string comment = std::string(bare);
  comment += lines[2].substr(trusted_prefix.size());
  if (!verify_with(ed.get(), nullptr, comment, *global)) return Failed("Comment signature verification failed");
  return {};
}

// Freeing a null key does nothing, so a moved-from ReleaseKey is destroyed without effect.
ReleaseKey::~ReleaseKey() { EVP_PKEY_free(static_cast<EVP_PKEY*>(key_)); }
ReleaseKey::ReleaseKey(ReleaseKey&& other) noexcept
    : key_(std::exchange(other.key_, nullptr)), hint_(std::move(other.hint_)) {}
ReleaseKey& ReleaseKey::operator=(ReleaseKey&& other) noexcept {
  if (this != &other) {
    EVP_PKEY_free(static_cast<EVP_PKEY*>(key_));
    key_ = std::exchange(other.key_, nullptr);
    hint_ = std::move(other.hint_);
  }
  return *this;
}

bool ReleaseKey::verifies(std::string_view message, std::string_view signature) const {
  auto* key = static_cast<EVP_PKEY*>(key_);
  // Keys come only from read_release_keys, so a key that is not Ed25519 is P-256 and is checked
  // over SHA-256.
  if (EVP_PKEY_is_a(key, "ED25519")) return verify_with(key, nullptr, message, signature);
  return verify_with(key, EVP_sha256(), message, signature);
}

std::expected<std::vector<ReleaseKey>, std::string> read_release_keys(std::string_view pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> input(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                  BIO_free);
  std::vector<ReleaseKey> keys;
  if (!input) return keys;
  while (true) {
    // Each read fails at the end of the text, and also at the first block that is not a public
    // key. Either way the loop ends.
    Pkey key(PEM_read_bio_PUBKEY(input.get(), nullptr, nullptr, nullptr));
    if (!key) break;
    bool accepted = EVP_PKEY_is_a(key.get(), "ED25519");
    if (!accepted && EVP_PKEY_is_a(key.get(), "EC")) {
      char group[64] = {};
      std::size_t length = 0;
      // OpenSSL names P-256 "prime256v1". Any other curve refuses the whole text.
      accepted = EVP_PKEY_get_utf8_string_param(key.get(), OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group,
                                                &length) == 1 &&
                 std::strcmp(group, "prime256v1") == 0;
    }
    if (!accepted) return Failed("only Ed25519 and ECDSA P-256 keys are accepted");
    unsigned char* der = nullptr;
    // With `der` null, i2d_PUBKEY allocates the encoding, hence OPENSSL_free after hashing.
    int size = i2d_PUBKEY(key.get(), &der);
    if (size <= 0) return Failed("cannot encode a key");
    std::string hint = sha256_hex(std::string_view(reinterpret_cast<const char*>(der), static_cast<std::size_t>(size)));
    OPENSSL_free(der);
    keys.push_back(ReleaseKey(key.release(), std::move(hint)));
  }
  // The loop's last read always fails and queues a PEM error, so the queue is cleared.
  ERR_clear_error();
  // Every block must have been read as a key: a damaged one, or one of another kind, ends the
  // reading early.
  std::size_t blocks = 0;
  // Three blocks with a damaged second yield one key, and 1 against 3 refuses the text. An empty
  // text gives an empty list.
  for (auto at = pem.find("-----BEGIN "); at != std::string_view::npos; at = pem.find("-----BEGIN ", at + 1)) ++blocks;
  if (blocks != keys.size()) return Failed("a key block cannot be read");
  return keys;
}

}  // namespace quarrytide
