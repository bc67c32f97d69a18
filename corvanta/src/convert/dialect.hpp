#pragma once
// The Markdown variants of the services that read Markdown with their own rules for which
// characters are special: escaping a body so that such a service shows every character as
// written. Telegram's two parse modes are here; other services define their own. Pure; any thread.

#include <string>
#include <string_view>

namespace corvanta {

struct MarkdownDialect {
  std::string_view name;     // the service's name of the variant
  std::string_view special;  // every character that gets a backslash in front
};

// Telegram's "MARKDOWN" and "MarkdownV2" parse modes.
inline constexpr MarkdownDialect telegram_markdown{"MARKDOWN", "`*_["};
inline constexpr MarkdownDialect telegram_markdown_v2{"MarkdownV2", "_*[]()~`>#+-=|{}.!\\"};

// A backslash before every byte of `text` that is in `set` (ASCII characters only).
[[nodiscard]] std::string backslash_escape(std::string_view text, std::string_view set);

// The body with every special character of the dialect escaped. The body is handed over line by
// line as text segments through `apply_text_hook`; the line feeds stay as they are.
[[nodiscard]] std::string escape_for_dialect(std::string_view body, const MarkdownDialect& dialect);

}  // namespace corvanta
