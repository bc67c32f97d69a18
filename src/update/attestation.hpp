// The check that an archive of our releases is one we published: the release source holds, for
// the archive's SHA-256 digest, attestation bundles; one of them must name one of our keys (by
// the hex SHA-256 of its DER form), carry a DSSE signature of that key, and hold an in-toto
// statement of a release whose subject is the archive's digest and whose package is this
// version. Keys never come from the release source.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "update/signatures.hpp"
#include "update/update_error.hpp"

namespace quarrytide {

inline constexpr std::string_view release_predicate_type = "https://in-toto.io/attestation/release/v0.1";
inline constexpr std::string_view in_toto_statement_type = "https://in-toto.io/Statement/v1";
inline constexpr std::string_view in_toto_payload_type = "application/vnd.in-toto+json";

// Where our releases are, and the keys that sign them.
struct ReleaseSource {
  std::string base;  // https, without a trailing "/"
  std::vector<ReleaseKey> keys;
};

// The DSSE pre-authentication encoding that a signature covers.
std::string dsse_pae(std::string_view payload_type, std::string_view payload);

// "pkg:generic/quarrytide@<version>".
std::string release_purl(std::string_view version);

// Why one bundle fails, or nothing when it proves the archive.
[[nodiscard]] std::expected<void, std::string> check_bundle(const std::vector<ReleaseKey>& keys,
                                                          std::string_view bundle, std::string_view digest_hex,
                                                          std::string_view version);

// Fetches "<base>/attestations/sha256:<hex>" and succeeds when one bundle proves the archive.
// `Missing` when the answer cannot be had; `Unattested` with the last bundle's failure.
[[nodiscard]] std::expected<void, AttestationError> verify_attestation(const ReleaseSource& source,
                                                                     std::string_view tag, std::string_view version,
                                                                     std::string_view archive,
                                                                     std::string_view bytes);

}  // namespace quarrytide
