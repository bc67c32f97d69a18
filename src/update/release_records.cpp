/*
 * Reads release, manifest and attestation JSON into plain records by parsing each body twice. The
 * later-wins parse supplies every value. The strict parse is a twin used only to notice a key
 * repeated inside a record. `Node` carries both down the tree; `field`, `list` and `map` hand each
 * child its strict twin where one exists. `RECORD_TRY` turns each failed step into an early return
 * of its message, so the first problem met in document order is the one reported.
 */
#include "update/release_records.hpp"

#include <fmt/core.h>

#include "base/json.hpp"

namespace quarrytide {

namespace {

// A value of the document with its twin in the strict reading (null where the strict reading
// lost it under a repeated map key: then no repeated record key below it is noticed).
struct Node {
  // The value every reader takes its data from: the later-wins parse.
  const Json& value;
  // Consulted only for repeat detection; when null, reading goes on unchecked.
  const Json* strict;
};

using Failed = std::unexpected<std::string>;

// Describes a value for error texts, e.g. `true` becomes "boolean `true`" and 3.5 becomes "number
// 3.5". Every numeric kind falls to the default branch and is printed with `dump`.
std::string type_words(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::string: return fmt::format("string \"{}\"", value.get<std::string>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return fmt::format("number {}", value.dump());
  }
}

// Example: `invalid(null, "a string")` yields "invalid type: null, expected a string".
Failed invalid(const Json& value, std::string_view expected) {
  return Failed(fmt::format("invalid type: {}, expected {}", type_words(value), expected));
}

std::expected<void, std::string> expect_struct(Node node, std::string_view name) {
  if (!node.value.is_object()) return invalid(node.value, fmt::format("struct {}", name));
  return {};
}

// The member `key` of a record: none when absent; a repeated key refuses the record.
std::expected<std::optional<Node>, std::string> field(Node record, std::string_view key) {
  // The strict twin is asked first, so a failure of `member` there refuses the record as a
  // duplicate of `key` even before presence in the later-wins value is looked at.
  if (record.strict != nullptr && record.strict->is_object()) {
    auto strict = member(*record.strict, key);
    if (!strict) return Failed(fmt::format("duplicate field `{}`", key));
  }
  // An absent key is not an error here; `required` is what turns absence into "missing field".
  auto found = record.value.find(key);
  if (found == record.value.end()) return std::nullopt;
  // The child's twin is passed down so repeats in nested records are still caught; it stays null
  // when the strict side lacks this key.
  const Json* strict = nullptr;
  if (record.strict != nullptr && record.strict->is_object()) {
    auto twin = record.strict->find(key);
    if (twin != record.strict->end()) strict = &*twin;
  }
  return Node{*found, strict};
}

// Repeat errors from `field` pass through unchanged; only true absence gets the "missing field"
// text.
std::expected<Node, std::string> required(Node record, std::string_view key) {
  auto found = field(record, key);
  if (!found) return Failed(found.error());
  if (!*found) return Failed(fmt::format("missing field `{}`", key));
  return **found;
}

std::expected<std::string, std::string> text(Node node) {
  if (!node.value.is_string()) return invalid(node.value, "a string");
  return node.value.get<std::string>();
}

// Item i is paired with strict item i only when the twin is an array long enough to have it;
// otherwise that item is read without repeat checks.
std::expected<std::vector<Node>, std::string> list(Node node) {
  if (!node.value.is_array()) return invalid(node.value, "a sequence");
  std::vector<Node> items;
  for (std::size_t i = 0; i < node.value.size(); ++i) {
    const Json* strict = node.strict != nullptr && node.strict->is_array() && i < node.strict->size()
                             ? &(*node.strict)[i]
                             : nullptr;
    items.push_back(Node{node.value[i], strict});
  }
  return items;
}

// The map's entries; a key given twice keeps its later value (the strict twin is dropped).
std::expected<std::vector<std::pair<std::string, Node>>, std::string> map(Node node) {
  if (!node.value.is_object()) return invalid(node.value, "a map");
  std::vector<std::pair<std::string, Node>> entries;
  for (const auto& [key, value] : node.value.items()) {
    const Json* strict = nullptr;
    if (node.strict != nullptr && node.strict->is_object()) {
      auto twin = node.strict->find(key);
      // A twin marked by `is_repeated_key` is not handed down, so its children are read from the
      // later value alone.
      if (twin != node.strict->end() && !is_repeated_key(*twin)) strict = &*twin;
    }
    entries.emplace_back(key, Node{value, strict});
  }
  return entries;
}

// Declares `<target>_result` and binds `target` as a reference into it, so each name can appear
// once per scope. The two `items` in `read_artifact` work only because each sits in its own `if`
// block.
#define RECORD_TRY(target, expression)               \
  auto target##_result = (expression);               \
  if (!target##_result) return Failed(std::move(target##_result.error())); \
  auto& target = *target##_result

// Both keys are checked for presence before either is type-checked. A numeric name with no URL
// therefore reports "missing field `browser_download_url`".
std::expected<ReleaseAsset, std::string> read_asset(Node node) {
  if (auto ok = expect_struct(node, "Asset"); !ok) return Failed(ok.error());
  RECORD_TRY(name, required(node, "name"));
  RECORD_TRY(url, required(node, "browser_download_url"));
  RECORD_TRY(name_text, text(name));
  RECORD_TRY(url_text, text(url));
  return ReleaseAsset{std::move(name_text), std::move(url_text)};
}

// `kind` must be a string. A null `path` is treated as absent, but any other non-string path
// refuses the record.
std::expected<Packed, std::string> read_packed(Node node) {
  if (auto ok = expect_struct(node, "Packed"); !ok) return Failed(ok.error());
  RECORD_TRY(kind, required(node, "kind"));
  RECORD_TRY(kind_text, text(kind));
  RECORD_TRY(path, field(node, "path"));
  Packed packed{std::move(kind_text), std::nullopt};
  if (path && !path->value.is_null()) {
    RECORD_TRY(path_text, text(*path));
    packed.path = std::move(path_text);
  }
  return packed;
}

// Only `kind` is required; missing `checksums`, `target_triples` or `assets` leave empty members.
// A single non-string checksum, triple or bad packed entry refuses the whole artifact.
std::expected<Artifact, std::string> read_artifact(Node node) {
  if (auto ok = expect_struct(node, "Artifact"); !ok) return Failed(ok.error());
  Artifact artifact;
  RECORD_TRY(kind, required(node, "kind"));
  RECORD_TRY(kind_text, text(kind));
  artifact.kind = std::move(kind_text);
  RECORD_TRY(checksums, field(node, "checksums"));
  if (checksums) {
    RECORD_TRY(entries, map(*checksums));
    for (auto& [name, value] : entries) {
      RECORD_TRY(value_text, text(value));
      artifact.checksums[name] = std::move(value_text);
    }
  }
  RECORD_TRY(triples, field(node, "target_triples"));
  if (triples) {
    RECORD_TRY(items, list(*triples));
    for (Node item : items) {
      RECORD_TRY(triple, text(item));
      artifact.target_triples.push_back(std::move(triple));
    }
  }
  RECORD_TRY(assets, field(node, "assets"));
  if (assets) {
    RECORD_TRY(items, list(*assets));
    for (Node item : items) {
      RECORD_TRY(packed, read_packed(item));
      artifact.assets.push_back(std::move(packed));
    }
  }
  return artifact;
}

// Only the later-wins parse can fail the read, with the parser's message. A failed strict parse
// just leaves the root without a twin.
template <typename Read>
auto read_document(std::string_view body, Read read) -> decltype(read(std::declval<Node>())) {
  auto later = parse_json(body, RepeatedKeys::LaterWins);
  if (!later) return Failed(later.error().message);
  auto strict = parse_json(body, RepeatedKeys::Refused);
  return read(Node{*later, strict ? &*strict : nullptr});
}

}  // namespace

// Both `tag_name` and `assets` are required; the first unreadable asset refuses the whole release.
std::expected<Release, std::string> read_release(std::string_view body) {
  return read_document(body, [](Node root) -> std::expected<Release, std::string> {
    if (auto ok = expect_struct(root, "Release"); !ok) return Failed(ok.error());
    RECORD_TRY(tag, required(root, "tag_name"));
    RECORD_TRY(tag_text, text(tag));
    RECORD_TRY(assets, required(root, "assets"));
    RECORD_TRY(items, list(assets));
    Release release{std::move(tag_text), {}};
    for (Node item : items) {
      RECORD_TRY(asset, read_asset(item));
      release.assets.push_back(std::move(asset));
    }
    return release;
  });
}

// Artifacts are keyed by their map name; through `map`, a name given twice keeps its later
// artifact.
std::expected<Manifest, std::string> read_manifest(std::string_view body) {
  return read_document(body, [](Node root) -> std::expected<Manifest, std::string> {
    if (auto ok = expect_struct(root, "Manifest"); !ok) return Failed(ok.error());
    RECORD_TRY(artifacts, required(root, "artifacts"));
    RECORD_TRY(entries, map(artifacts));
    Manifest manifest;
    for (auto& [name, value] : entries) {
      RECORD_TRY(artifact, read_artifact(value));
      manifest.artifacts[name] = std::move(artifact);
    }
    return manifest;
  });
}

// `bundle` may be of any JSON type. It is stored as `write_json` of the later-wins value and never
// inspected here.
std::expected<Attestations, std::string> read_attestations(std::string_view body) {
  return read_document(body, [](Node root) -> std::expected<Attestations, std::string> {
    if (auto ok = expect_struct(root, "Attestations"); !ok) return Failed(ok.error());
    RECORD_TRY(list_node, required(root, "attestations"));
    RECORD_TRY(items, list(list_node));
    Attestations answer;
    for (Node item : items) {
      if (auto ok = expect_struct(item, "Attestation"); !ok) return Failed(ok.error());
      RECORD_TRY(bundle, required(item, "bundle"));
      answer.attestations.push_back(Attestation{write_json(bundle.value)});
    }
    return answer;
  });
}

}  // namespace quarrytide
