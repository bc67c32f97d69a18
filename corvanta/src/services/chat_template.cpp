/*
 * Locates, loads and checks message templates for chat services. `parse_chat_template_source`
 * reads a template setting as a local file or an http(s) address. `chat_template_file_resource`
 * and `chat_template_url_resource` list the file steps or the request needed to load it, and
 * `load_template_text` then finds the text among their results. A remote template's text is kept
 * in a mutex-guarded `RemoteTemplateCache` shared by copies of the source, so once loaded it is
 * not requested again. `chat_blocks_problem` checks a parsed JSON template for a non-empty list of
 * typed blocks.
 */
#include "services/chat_template.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <filesystem>

#include "regex.hpp"
#include "text.hpp"
#include "warnings.hpp"
#include <corvanta/url.hpp>

namespace corvanta {

namespace {

const Regex& chat_scheme_regex() {
  // Whitespace may precede the scheme, which is 1 to 32 letters or digits in any case.
  static const Regex pattern = Regex::fixed(R"((?i)^\s*(?P<schema>[a-z0-9]{1,32})://)");
  return pattern;
}

const Regex& chat_file_url_regex() {
  static const Regex pattern = Regex::fixed(R"((?i)^file://(?P<path>[^?]+))");
  return pattern;
}

bool same_path(std::string_view left, std::string_view right) {
  // Compared as `std::filesystem::path` values rather than as raw strings.
  return std::filesystem::path(left) == std::filesystem::path(right);
}

}  // namespace

std::string TemplateSource::describe() const {
  if (const auto* file = std::get_if<File>(&where)) return fmt::format("File(\"{}\")", file->path);
  const auto& remote = std::get<Remote>(where);
  // Only whether text is cached is shown, never the text; the lock guards the read against a
  // concurrent load.
  bool cached = false;
  if (remote.cache) {
    const std::lock_guard lock(remote.cache->mutex);
    cached = remote.cache->text.has_value();
  }
  return fmt::format("Remote(\"{}\", {})", remote.address, cached ? "cached" : "empty");
}

std::string TemplateLocation::describe() const {
  return file ? fmt::format("File(\"{}\")", *file) : std::string("Remote");
}

std::optional<TemplateSource> parse_chat_template_source(std::string_view text) {
  const auto match = chat_scheme_regex().find(text);
  // Text with no scheme is taken whole, untrimmed, as a file path.
  if (!match) return TemplateSource{TemplateSource::File{std::string(text)}};
  const std::string scheme = ascii_lower(match->group(1).value_or(""));
  if (scheme == "file") {
    const auto file = chat_file_url_regex().find(text);
    if (!file || !file->group(1)) return std::nullopt;
    return TemplateSource{TemplateSource::File{percent_decode(*file->group(1))}};
  }
  if (scheme == "http" || scheme == "https") {
    // The address is kept trimmed, with a fresh empty cache.
    return TemplateSource{TemplateSource::Remote{std::string(trim_unicode(text)),
                                                 std::make_shared<RemoteTemplateCache>()}};
  }
  // Any other scheme gives no source.
  return std::nullopt;
}

bool chat_template_path_allowed(std::string_view path) {
  const std::filesystem::path candidate(path);
  // Only absolute paths with no ".." component pass: "/srv/../etc/t" and "t.json" both fail.
  if (!candidate.is_absolute()) return false;
  for (const auto& component : candidate) {
    if (component == "..") return false;
  }
  return true;
}

void warn_if_plain_http_template(std::string_view service, const std::optional<TemplateSource>& source) {
  if (!source) return;
  const auto* remote = std::get_if<TemplateSource::Remote>(&source->where);
  if (remote == nullptr || !ascii_lower(remote->address).starts_with("http:")) return;
  warn_and_record(fmt::format("corvanta::services::{}", ascii_lower(service)),
                  fmt::format("{}: the template is fetched over plain http, where it can be read or changed on "
                              "the way; use https",
                              service));
}

std::vector<FileOp> chat_template_file_resource(const std::optional<TemplateSource>& source) {
  if (!source) return {};
  const auto* file = std::get_if<TemplateSource::File>(&source->where);
  if (file == nullptr) return {};
  // The read is bounded too: the file may change between the status and the read.
  return {FileOp::stat(file->path), FileOp::read(file->path, chat_template_max_bytes)};
}

std::vector<HttpRequest> chat_template_url_resource(const Asset& asset, const std::optional<TemplateSource>& source) {
  if (!source) return {};
  const auto* remote = std::get_if<TemplateSource::Remote>(&source->where);
  if (remote == nullptr) return {};
  {
    const std::lock_guard lock(remote->cache->mutex);
    // Already cached, so nothing is fetched; the lock covers only this check.
    if (remote->cache->text) return {};
  }
  HttpRequest request{.method = Method::Get, .url = remote->address};
  request.headers.push_back({"User-Agent", asset.app_id});
  // The download is capped at the same size as a file template.
  request.body_limit = chat_template_max_bytes;
  return {std::move(request)};
}

std::expected<std::string, std::string> attachment_lookup_by_path(const std::vector<LocalResult>& results,
                                                                  std::string_view path) {
  const LocalResult* status = nullptr;
  for (const LocalResult& result : results) {
    // A successful status result for the same path must exist before any read result is
    // considered.
    if (result.request.kind == FileOp::Kind::Stat && result.result && same_path(result.request.path, path)) {
      status = &result;
      break;
    }
  }
  if (status == nullptr) return std::unexpected(std::string("could not be accessed"));
  const FileStatus& found = status->result->status;
  // Missing, non-regular or oversized files are refused with the same message before the read is
  // looked at.
  if (!found.present || !found.regular || found.size > chat_template_max_bytes) {
    return std::unexpected(std::string("could not be accessed"));
  }
  for (const LocalResult& result : results) {
    // The read is checked against the limit on its own, apart from the size the status reported.
    if (result.request.kind == FileOp::Kind::Read && result.result && same_path(result.request.path, path) &&
        result.result->bytes.size() <= chat_template_max_bytes) {
      return result.result->bytes;
    }
  }
  return std::unexpected(std::string("could not be read"));
}

std::expected<std::string, std::string> load_template_text(const std::vector<LocalResult>& local,
                                                           const std::vector<RemoteResult>& remote,
                                                           const TemplateSource& source) {
  if (const auto* file = std::get_if<TemplateSource::File>(&source.where)) {
    auto bytes = attachment_lookup_by_path(local, file->path);
    if (!bytes) return bytes;
    // Text that is not valid UTF-8 counts as unreadable.
    if (!is_valid_utf8(*bytes)) return std::unexpected(std::string("could not be read"));
    return bytes;
  }
  const auto& where = std::get<TemplateSource::Remote>(source.where);
  // The lock is held through the lookup and the store, so two loads of one source cannot both
  // write the cache.
  const std::lock_guard lock(where.cache->mutex);
  if (where.cache->text) return *where.cache->text;
  const RemoteResult* fetched = nullptr;
  for (const RemoteResult& result : remote) {
    // The request is matched by its exact address string.
    if (result.request.url == where.address) {
      fetched = &result;
      break;
    }
  }
  if (fetched == nullptr) return std::unexpected(std::string("was not fetched"));
  if (!fetched->result) return std::unexpected(std::string("could not be downloaded"));
  // Only 2xx statuses count; 304, for example, gives "was refused".
  if (fetched->result->status < 200 || fetched->result->status > 299) return std::unexpected(std::string("was refused"));
  if (!is_valid_utf8(fetched->result->body)) return std::unexpected(std::string("could not be read"));
  where.cache->text = fetched->result->body;
  return fetched->result->body;
}

TemplateTokens chat_app_tokens(const ChatAppValues& values) {
  // "app_color" and "app_color_hex" both carry the same value.
  return {{"app_body", values.body},       {"app_title", values.title},         {"app_type", values.type},
          {"app_id", values.app_id},       {"app_desc", values.app_desc},       {"app_color", values.color},
          {"app_color_hex", values.color}, {"app_image_url", values.image_url}, {"app_url", values.app_url}};
}

std::optional<std::string_view> chat_blocks_problem(const nlohmann::json& value) {
  // Checks run in this order and the first failure is reported; a discarded value is what a failed
  // non-throwing nlohmann parse returns.
  if (value.is_discarded()) return "contains invalid JSON";
  if (!value.is_object()) return "must be a JSON object";
  const auto blocks = value.find("blocks");
  if (blocks == value.end() || !blocks->is_array() || blocks->empty()) return "must contain a non-empty 'blocks' list";
  for (const nlohmann::json& block : *blocks) {
    // Each block must be an object with a string "type"; the first block that is not gives the
    // message.
    const auto type = block.is_object() ? block.find("type") : block.end();
    if (!block.is_object() || type == block.end() || !type->is_string()) {
      return "contains a block missing a 'type' string";
    }
  }
  return std::nullopt;
}

}  // namespace corvanta
