/*
 * Checks that downloaded release bytes are attested. verify_attestation hashes the bytes, fetches
 * the attestation list for that digest and passes each bundle to check_bundle, stopping at the
 * first that passes. check_bundle picks the trusted key by the bundle's hint and rebuilds the DSSE
 * pre-authentication text from the decoded payload. It requires one signature of that key over
 * that text, and only then hands the payload to check_statement for its type, predicate, package
 * and subject digest.
 */
#include "update/attestation.hpp"

#include <fmt/core.h>

#include "base/hex.hpp"
#include "base/json.hpp"
#include "update/release_download.hpp"
#include "update/release_records.hpp"

namespace quarrytide {

namespace {

using Failed = std::unexpected<std::string>;

// Returns null as soon as a level is not an object or lacks the key; with no keys it returns the
// root itself.
const Json* path_in(const Json& root, std::initializer_list<std::string_view> keys) {
  const Json* node = &root;
  for (auto key : keys) {
    if (!node->is_object()) return nullptr;
    auto found = node->find(key);
    if (found == node->end()) return nullptr;
    node = &*found;
  }
  return node;
}

// A missing value and a non-string value both read as an empty string.
std::string text_at(const Json& root, std::initializer_list<std::string_view> keys) {
  const Json* node = path_in(root, keys);
  return node != nullptr && node->is_string() ? node->get<std::string>() : std::string();
}

std::expected<void, std::string> check_statement(std::string_view payload, std::string_view digest_hex,
                                                 std::string_view version) {
  auto statement = parse_json(payload, RepeatedKeys::Refused);
  if (!statement || !statement->is_object()) return Failed("the payload is not an in-toto statement");
  if (text_at(*statement, {"_type"}) != in_toto_statement_type) return Failed("the payload is not an in-toto v1 statement");
  if (text_at(*statement, {"predicateType"}) != release_predicate_type) {
    return Failed(fmt::format("the predicate type is not {}", release_predicate_type));
  }
  const std::string purl = text_at(*statement, {"predicate", "purl"});
  if (purl != release_purl(version)) {
    return Failed(fmt::format("the statement is for {}, not {}", purl, release_purl(version)));
  }
  const Json* subjects = path_in(*statement, {"subject"});
  // Any one subject with a matching sha256 is enough; the digests are compared as exact text, so
  // their hex case must match the one sha256_hex produces.
  if (subjects != nullptr && subjects->is_array()) {
    for (const Json& subject : *subjects) {
      if (text_at(subject, {"digest", "sha256"}) == digest_hex) return {};
    }
  }
  return Failed(fmt::format("no subject has the digest sha256:{}", digest_hex));
}

}  // namespace

// Each length is the byte count in decimal: the type `application/vnd.in-toto+json` with the
// payload `hello` gives `DSSEv1 28 application/vnd.in-toto+json 5 hello`.
std::string dsse_pae(std::string_view payload_type, std::string_view payload) {
  return fmt::format("DSSEv1 {} {} {} {}", payload_type.size(), payload_type, payload.size(), payload);
}

std::string release_purl(std::string_view version) { return fmt::format("pkg:generic/quarrytide@{}", version); }

std::expected<void, std::string> check_bundle(const std::vector<ReleaseKey>& keys, std::string_view bundle_text,
                                              std::string_view digest_hex, std::string_view version) {
  auto bundle = parse_json(bundle_text, RepeatedKeys::Refused);
  if (!bundle || !bundle->is_object()) return Failed("the bundle is not a JSON object");
  const std::string hint = text_at(*bundle, {"verificationMaterial", "publicKey", "hint"});
  const ReleaseKey* key = nullptr;
  // When several trusted keys share the hint, the last one in the list is used.
  for (const auto& candidate : keys) {
    if (candidate.hint() == hint) key = &candidate;
  }
  if (key == nullptr) return Failed(fmt::format("the bundle is signed by a key we do not trust ({})", hint));
  const std::string payload_type = text_at(*bundle, {"dsseEnvelope", "payloadType"});
  if (payload_type != in_toto_payload_type) return Failed("the bundle holds no in-toto envelope");
  // The payload is decoded before the signature check because the pre-authentication text is built
  // from the decoded bytes.
  auto payload = decode_base64(text_at(*bundle, {"dsseEnvelope", "payload"}));
  if (!payload) return Failed("the envelope's payload is not base64");
  const std::string signed_text = dsse_pae(payload_type, *payload);
  bool signed_by_key = false;
  if (const Json* signatures = path_in(*bundle, {"dsseEnvelope", "signatures"}); signatures && signatures->is_array()) {
    // A signature that is not base64 is skipped; one that verifies under the chosen key is enough.
    for (const Json& signature : *signatures) {
      auto bytes = decode_base64(text_at(signature, {"sig"}));
      if (bytes && key->verifies(signed_text, *bytes)) {
        signed_by_key = true;
        break;
      }
    }
  }
  if (!signed_by_key) return Failed("the envelope's signature does not verify");
  // The statement is read only after the signature has verified.
  return check_statement(*payload, digest_hex, version);
}

std::expected<void, AttestationError> verify_attestation(const ReleaseSource& source, std::string_view tag,
                                                         std::string_view version, std::string_view archive,
                                                         std::string_view bytes) {
  const std::string digest_hex = sha256_hex(bytes);
  const std::string url = fmt::format("{}/attestations/sha256:{}", source.base, digest_hex);
  auto unattested = [&](std::string error) {
    return std::unexpected(
        AttestationError{AttestationError::Unattested{std::string(archive), std::string(tag), std::move(error)}});
  };
  // A failed fetch is Missing; an answer that cannot be read as attestations is Unattested.
  auto body = fetch_release_url(url);
  if (!body) {
    return std::unexpected(AttestationError{AttestationError::Missing{std::string(archive), std::move(body.error())}});
  }
  auto answer = read_attestations(*body);
  if (!answer) return unattested(answer.error());
  std::string last_failure;
  // An empty attestation list ends as Unattested with an empty failure text.
  for (const auto& attestation : answer->attestations) {
    auto checked = check_bundle(source.keys, attestation.bundle, digest_hex, version);
    if (checked) return {};
    last_failure = std::move(checked.error());
  }
  return unattested(std::move(last_failure));
}

}  // namespace quarrytide
