// Chat templates: the Slack, Telegram and Discord services may send through a layout the user
// names in the URL, a local file or a web address. Services cannot read files or fetch addresses
// themselves: they list the resources they need before sending, and these helpers build those
// requests and read the template text out of the results. A remote template is fetched once and
// kept in a cache cell shared, under its lock, by every copy of the source.
#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include <corvanta/asset.hpp>
#include "convert/template_tokens.hpp"
#include <corvanta/send_context.hpp>

namespace corvanta {

// Largest template, read from a file or fetched.
inline constexpr std::uint64_t chat_template_max_bytes = 35000;

struct RemoteTemplateCache {
  std::mutex mutex;
  std::optional<std::string> text;
};

struct TemplateSource {
  struct File { std::string path; };
  struct Remote {
    std::string address;
    std::shared_ptr<RemoteTemplateCache> cache;
  };
  std::variant<File, Remote> where;

  [[nodiscard]] std::string describe() const;
};

// Discord's template option: a file, or the remote form with nothing more.
struct TemplateLocation {
  std::optional<std::string> file;  // none: Remote

  [[nodiscard]] std::string describe() const;
};

[[nodiscard]] std::optional<TemplateSource> parse_chat_template_source(std::string_view text);
// Whether a local template may be read: an absolute path without a ".." component. A relative
// path would depend on the working folder of whatever process sends.
[[nodiscard]] bool chat_template_path_allowed(std::string_view path);
// Logs and records that `service` fetches its template over plain http, where anyone on the way
// can read or change it; nothing for any other source.
void warn_if_plain_http_template(std::string_view service, const std::optional<TemplateSource>& source);
// Status, then a bounded read, of a File source's path.
[[nodiscard]] std::vector<FileOp> chat_template_file_resource(const std::optional<TemplateSource>& source);
// The fetch of a Remote source whose cache is still empty.
[[nodiscard]] std::vector<HttpRequest> chat_template_url_resource(const Asset& asset,
                                                                  const std::optional<TemplateSource>& source);
// The bytes of a regular file of at most 35000 bytes, or "could not be accessed" / "could not be read".
[[nodiscard]] std::expected<std::string, std::string> attachment_lookup_by_path(
    const std::vector<LocalResult>& results, std::string_view path);
[[nodiscard]] std::expected<std::string, std::string> load_template_text(const std::vector<LocalResult>& local,
                                                                         const std::vector<RemoteResult>& remote,
                                                                         const TemplateSource& source);

// What a chat template may name besides the URL's tokens.
struct ChatAppValues {
  std::string body;
  std::string title;
  std::string type;  // "info", "success", "warning" or "failure"
  std::string app_id;
  std::string app_desc;
  std::string color;
  std::string image_url;  // empty when there is none
  std::string app_url;
};
// "app_body", "app_title", "app_type", "app_id", "app_desc", "app_color", "app_color_hex" (the
// colour again), "app_image_url" and "app_url", in that order.
[[nodiscard]] TemplateTokens chat_app_tokens(const ChatAppValues& values);

// Why a filled template is not an object with a non-empty "blocks" list of objects that each
// have a text "type"; none when it is one.
[[nodiscard]] std::optional<std::string_view> chat_blocks_problem(const nlohmann::json& value);

}  // namespace corvanta
