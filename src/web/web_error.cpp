/*
 * Turns a WebError into its answer, recasts plain-text error answers as flash blocks, and derives
 * a request's base path. request_base_path checks x-forwarded-prefix with is_visible_header_value,
 * then trims and filters it with normalize_base_path.
 */
#include "web/web_error.hpp"

#include "base/i18n.hpp"
#include "base/overloaded.hpp"
#include "web/flash.hpp"

namespace quarrytide {

namespace {

// Indexed by MissingKind, so its order must match the enum's; Text has no entry, which the
// static_assert below checks by count.
constexpr std::string_view missing_key_table[] = {
    "missing-page",       "missing-asset", "missing-run-kind", "missing-collection",
    "missing-run",        "missing-repository", "missing-snapshot",
};
static_assert(std::size(missing_key_table) == static_cast<std::size_t>(MissingKind::Text));

}  // namespace

std::span<const std::string_view> missing_keys() { return missing_key_table; }

std::string missing_message(const Missing& missing) {
  if (missing.kind == MissingKind::Text) return missing.text;
  // Text returns above, so the index here always falls inside the table.
  return message_text(missing_key_table[static_cast<std::size_t>(missing.kind)]);
}

WebResponse web_error_response(const WebError& error) {
  return std::visit(Overloaded{
                        [](const web_error::NotFound& e) { return plain_text_response(404, missing_message(e.missing)); },
                        [](const web_error::Notice& e) { return flash_response(e.notice, 422); },
                        [](const web_error::Internal& e) { return plain_text_response(500, e.text); },
                    },
                    error);
}

void flash_plain_error_for_htmx(WebResponse& response) {
  // Only error statuses (400 and above) are recast; a 302, say, passes untouched.
  if (response.status < 400) return;
  const auto type = response.headers.get("content-type");
  if (!type || !type->starts_with("text/plain")) return;
  std::string_view text = response.body;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  const unsigned status = response.status;
  auto block = flash_block_response(Flash{std::string(text), "failure"}, status);
  // Headers the answer set for itself (retry-after, allow, …) stay.
  for (const auto& [name, value] : response.headers.entries()) {
    // The new block brings its own content-type and content-length, so only the old answer's other
    // headers are carried over.
    if (name != "content-type" && name != "content-length") block.headers.append(name, value);
  }
  response = std::move(block);
}

bool is_visible_header_value(std::string_view value) {
  for (const unsigned char c : value) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

std::string normalize_base_path(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  // Examples: "/app//" becomes "/app"; "/" trims to empty and gives empty; "//x" is refused; "app"
  // without a leading "/" is refused.
  if (text.empty() || text.front() != '/' || text.starts_with("//")) return {};
  for (const unsigned char c : text) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                         c == '.' || c == '/' || c == '_' || c == '~';
    if (!allowed) return {};
  }
  return std::string(text);
}

std::string request_base_path(const WebRequest& request) {
  const auto prefix = request.headers.get("x-forwarded-prefix");
  if (!prefix || !is_visible_header_value(*prefix)) return {};
  return normalize_base_path(*prefix);
}

}  // namespace quarrytide
