// The error of every web handler and the answers it becomes (plain text, or a flash block for a
// notice and for htmx), and the base path that links and redirects of a request carry behind a
// reverse proxy.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "server/notice.hpp"
#include "web/web_message.hpp"

namespace quarrytide {

// What a not-found answer names; `Text` is a ready text, written unchanged.
enum class MissingKind : std::uint8_t {
  Page,        // missing-page
  Asset,       // missing-asset
  RunKind,     // missing-run-kind
  Collection,  // missing-collection
  Run,         // missing-run
  Repository,  // missing-repository
  Snapshot,    // missing-snapshot
  Text,        // a ready text
};

// A not-found answer's subject: a kind, or (for `Text`) the ready text itself.
struct Missing {
  MissingKind kind = MissingKind::Page;
  std::string text;  // only for `Text`
};

// The catalog keys of the kinds, in order (`MissingKind` without `Text`).
std::span<const std::string_view> missing_keys();

// The catalog text of `missing` in the current language, or its ready text.
std::string missing_message(const Missing& missing);

namespace web_error {
// What the request names does not exist.
struct NotFound {
  Missing missing;
};
// A refusal or an error in the user's request, told as a flash notice.
struct Notice {
  quarrytide::Notice notice;
};
// A failure inside the server: a task that failed to finish, a document that failed to write.
struct Internal {
  std::string text;
};
}  // namespace web_error
using WebError = std::variant<web_error::NotFound, web_error::Notice, web_error::Internal>;

// `NotFound`: 404 with the missing thing's text; `Internal`: 500 with the text; both plain text
// followed by a line feed. `Notice`: the notice's flash block with status 422.
WebResponse web_error_response(const WebError& error);

// The form of an error answer for a request that htmx sent (one with "hx-request"): a plain-text
// body becomes the escaped flash block of level failure, with "hx-retarget" and "hx-reswap", its
// status and its other headers kept, so that htmx never swaps outside text into the page as
// markup. Other answers stay as they are.
void flash_plain_error_for_htmx(WebResponse& response);

// The base path of the request: its `x-forwarded-prefix` when that is printable ASCII (tab
// allowed) and survives `normalize_base_path`, else empty.
std::string request_base_path(const WebRequest& request);

// Trailing "/" removed; empty unless the rest begins with one "/" and holds only ASCII letters,
// digits, "-", ".", "/", "_" and "~".
std::string normalize_base_path(std::string_view text);

// Whether a header value holds only printable ASCII (space to tilde) and tabs.
bool is_visible_header_value(std::string_view value);

}  // namespace quarrytide
