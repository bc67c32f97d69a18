/*
 * Builds the library's default app identity and expands image address templates. `asset_image_url`
 * replaces each {THEME}, {TYPE}, {XY} or {EXTENSION} placeholder, in any letter case, with the
 * asset's theme, the notification type's word, a size from a fixed list or the asset's default
 * extension, and copies all other text unchanged.
 */
#include <corvanta/asset.hpp>

#include <array>

#include "regex.hpp"
#include "text.hpp"

namespace corvanta {

namespace {

constexpr std::string_view project_url = "https://github.com/quarrytide/quarrytide";
constexpr std::string_view logo_url =
    "https://raw.githubusercontent.com/quarrytide/quarrytide/main/assets/corvanta-logo.png";
constexpr std::array<std::string_view, 4> image_sizes = {"32x32", "72x72", "128x128", "256x256"};

}  // namespace

Asset default_app_identity() {
  Asset asset;
  asset.app_id = "Corvanta";
  asset.app_desc = "Corvanta Notifications";
  asset.app_url = std::string(project_url);
  asset.theme = "default";
  asset.default_extension = ".png";
  asset.html_colors = {"#3AA3E3", "#3AA337", "#CACF29", "#A32037"};
  asset.default_html_color = "#888888";
  asset.ascii_chars = {"[i]", "[+]", "[~]", "[!]"};
  asset.default_ascii_chars = "[?]";
  asset.image_url_mask = std::string(logo_url);
  asset.image_url_logo = std::string(logo_url);
  return asset;
}

std::string asset_image_url(const Asset& asset, std::string_view template_text, NotifyType type,
                            unsigned size_index) {
  // Compiled once on the first call and shared by later calls; "(?i)" lets "{xy}" match as well as
  // "{XY}".
  static const Regex placeholder = Regex::fixed("(?i)\\{(THEME|TYPE|XY|EXTENSION)\\}");
  std::string out;
  std::string_view rest = template_text;
  while (const auto match = placeholder.find(rest)) {
    const std::string_view whole = *match->group(0);
    // The match's offset in `rest` comes from a pointer difference, so the text before it is
    // copied as is: "a/{TYPE}.png" copies "a/".
    out += rest.substr(0, static_cast<std::size_t>(whole.data() - rest.data()));
    const std::string name = ascii_lower(*match->group(1));
    if (name == "theme") {
      out += asset.theme;
    } else if (name == "type") {
      out += notify_type_word(type);
    } else if (name == "xy") {
      // An index past the end takes the last entry, so 3 and 9 both give "256x256".
      out += image_sizes[std::min<std::size_t>(size_index, image_sizes.size() - 1)];
    } else {
      out += asset.default_extension;
    }
    rest = rest.substr(static_cast<std::size_t>(whole.data() - rest.data()) + whole.size());
  }
  out += rest;
  return out;
}

}  // namespace corvanta
