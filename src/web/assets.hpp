// The web UI's static files, held in the executable and served at /assets/{file} with a year of
// immutable caching; pages link them with "?v=" and the FNV-1a hash of their bytes, so a changed
// file gets a new link.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "web/web_message.hpp"

namespace quarrytide {

struct EmbeddedAsset {
  std::string_view name;
  std::string_view content_type;
  std::string_view bytes;
};

// The seven assets: htmx.min.js, hx-sse.min.js, app.js, style.css, logo.svg, icon.png,
// manifest.webmanifest.
std::span<const EmbeddedAsset> embedded_assets();

// The handler of GET /assets/{file}: the asset of exactly that name, or 404 "asset not found".
// The query is not looked at.
void serve_asset(WebRequest& request, Respond respond);

// The asset's link, "/assets/" + name + "?v=" + the hash of its bytes in lower-case hexadecimal
// without leading zeros; nothing for another name. Computed once per process.
[[nodiscard]] std::optional<std::string> asset_link(std::string_view name);

// The link of an asset of this name and bytes.
std::string asset_link_of(std::string_view name, std::string_view bytes);

// The light and the dark background colour of a style sheet.
struct CssTokens {
  std::string light;
  std::string dark;
};

// The two colours of `style.css`, read once per process.
const CssTokens& css_tokens();

// The colours of the first "--background: light-dark(" declaration of `sheet`: the text up to the
// next ");", split at its first ", "; both empty when any of the three is missing.
CssTokens css_tokens_of(std::string_view sheet);

}  // namespace quarrytide
