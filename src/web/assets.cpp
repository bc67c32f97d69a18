/*
 * Holds the web UI's embedded files in one static table and serves them by name. It also builds
 * cache-busting links from a hash of each file's bytes and reads two background colours out of the
 * style sheet. The table is built on first use from the htmx and web-asset byte lists. find_asset,
 * serve_asset, asset_link and css_tokens all read that table.
 */
#include "web/assets.hpp"

#include <array>
#include <map>

#include <fmt/format.h>

#include "base/hex.hpp"
#include "server/route.hpp"
#include "web/assets_embedded.hpp"
#include "web/htmx_embedded.hpp"
#include "web/web_error.hpp"

namespace quarrytide {

namespace {

std::string_view embedded_bytes(std::span<const std::pair<std::string_view, std::string_view>> files,
                                std::string_view name) {
  // A name missing from the list gives an empty view, so the asset is still listed but has no
  // bytes.
  for (const auto& [file, bytes] : files) {
    if (file == name) return bytes;
  }
  return {};
}

const std::array<EmbeddedAsset, 7>& assets() {
  // Built on the first call only. The SSE extension is looked up under its "ext/" path but served
  // under its bare name.
  static const std::array<EmbeddedAsset, 7> table = {{
      {"htmx.min.js", "text/javascript", embedded_bytes(embedded::htmx_files, "htmx.min.js")},
      {"hx-sse.min.js", "text/javascript", embedded_bytes(embedded::htmx_files, "ext/hx-sse.min.js")},
      {"app.js", "text/javascript", embedded_bytes(embedded::web_assets, "app.js")},
      {"style.css", "text/css", embedded_bytes(embedded::web_assets, "style.css")},
      {"logo.svg", "image/svg+xml", embedded_bytes(embedded::web_assets, "logo.svg")},
      {"icon.png", "image/png", embedded_bytes(embedded::web_assets, "icon.png")},
      {"manifest.webmanifest", "application/manifest+json", embedded_bytes(embedded::web_assets, "manifest.webmanifest")},
  }};
  return table;
}

const EmbeddedAsset* find_asset(std::string_view name) {
  for (const auto& asset : assets()) {
    if (asset.name == name) return &asset;
  }
  return nullptr;
}

}  // namespace

std::span<const EmbeddedAsset> embedded_assets() { return assets(); }

void serve_asset(WebRequest& request, Respond respond) {
  // A request without a "file" parameter looks up the empty name, which no asset has, so it gets
  // the 404.
  const auto* asset = find_asset(request.parameter("file").value_or(""));
  if (!asset) {
    respond(web_error_response(web_error::NotFound{{MissingKind::Asset}}));
    return;
  }
  WebResponse response;
  response.headers.set("content-type", std::string(asset->content_type));
  // The long immutable lifetime works because each link carries a hash of the bytes; changed bytes
  // give a new "?v=" value.
  response.headers.set("cache-control", "public, max-age=31536000, immutable");
  response.body = std::string(asset->bytes);
  respond(std::move(response));
}

std::string asset_link_of(std::string_view name, std::string_view bytes) {
  // The path comes from page_link_path. {:x} writes the hash in lower-case hexadecimal without
  // leading zeros, so a hash of 0x1f gives "?v=1f".
  return fmt::format("{}?v={:x}", page_link_path(Route{.kind = RouteKind::Asset, .file = name}), fnv1a_64(bytes));
}

std::optional<std::string> asset_link(std::string_view name) {
  // Built once, on the first call, from the table; later calls only look up.
  static const std::map<std::string_view, std::string, std::less<>> links = [] {
    std::map<std::string_view, std::string, std::less<>> built;
    for (const auto& asset : assets()) built.emplace(asset.name, asset_link_of(asset.name, asset.bytes));
    return built;
  }();
  const auto link = links.find(name);
  if (link == links.end()) return std::nullopt;
  return link->second;
}

CssTokens css_tokens_of(std::string_view sheet) {
  constexpr std::string_view declaration = "--background: light-dark(";
  const auto start = sheet.find(declaration);
  if (start == std::string_view::npos) return {};
  const auto rest = sheet.substr(start + declaration.size());
  const auto end = rest.find(");");
  if (end == std::string_view::npos) return {};
  const auto values = rest.substr(0, end);
  const auto comma = values.find(", ");
  if (comma == std::string_view::npos) return {};
  // Example: "--background: light-dark(#fff, #111);" gives light "#fff" and dark "#111".
  return {std::string(values.substr(0, comma)), std::string(values.substr(comma + 2))};
}

const CssTokens& css_tokens() {
  // The result of find_asset is dereferenced without a check; the table built in assets() contains
  // "style.css".
  static const CssTokens tokens = css_tokens_of(find_asset("style.css")->bytes);
  return tokens;
}

}  // namespace quarrytide
