// The records read from our release source: the latest release, its manifest
// "dist-manifest.json", and the attestations of an archive's digest. Each record takes only the
// keys the update uses; other keys are read over. A key given twice in a record refuses the
// document; in a map the later value counts.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarrytide {

struct ReleaseAsset {
  std::string name;
  std::string browser_download_url;
};

struct Release {
  std::string tag_name;
  std::vector<ReleaseAsset> assets;
};

struct Packed {
  std::string kind;
  std::optional<std::string> path;  // null or absent: none
};

struct Artifact {
  std::string kind;
  std::map<std::string, std::string> checksums;
  std::vector<std::string> target_triples;
  std::vector<Packed> assets;
};

struct Manifest {
  std::map<std::string, Artifact> artifacts;  // walked in byte order of the names
};

struct Attestation {
  std::string bundle;  // the bundle as JSON text, exactly as the answer held it
};

struct Attestations {
  std::vector<Attestation> attestations;
};

// Each reads one whole document (one JSON value, white space around it). The error is the
// reader's message: "missing field `x`", "duplicate field `x`", "invalid type: …, expected
// struct Release", and so on.
[[nodiscard]] std::expected<Release, std::string> read_release(std::string_view body);
[[nodiscard]] std::expected<Manifest, std::string> read_manifest(std::string_view body);
[[nodiscard]] std::expected<Attestations, std::string> read_attestations(std::string_view body);

}  // namespace quarrytide
