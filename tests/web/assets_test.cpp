/*
 * Checks the assets built into the program against their sources. The htmx files must equal those
 * of the installed package, the table must list each name with its content type in a fixed order,
 * and the icon and manifest must have the expected shape. Asset links must carry a hash of the
 * bytes, and the theme colours must be read from the style sheet's --background declaration.
 * file_bytes reads source files for comparison, and asset finds one entry by name or throws.
 */
#include "web/assets.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "base/hex.hpp"

namespace quarrytide {
namespace {

// Reads the whole file in binary; a file that cannot be opened gives an empty string rather than
// an error.
std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// A linear search of the table; throwing makes a missing name fail the calling test.
const EmbeddedAsset& asset(std::string_view name) {
  for (const auto& asset : embedded_assets()) {
    if (asset.name == name) return asset;
  }
  throw std::runtime_error("no asset " + std::string(name));
}

TEST(Assets, TheHtmxFilesAreThoseOfThePinnedPackage) {
  // QUARRYTIDE_SOURCE_DIR is a string literal joined with the rest at compile time.
  const std::string dist = QUARRYTIDE_SOURCE_DIR "/node_modules/htmx.org/dist/";
  EXPECT_EQ(asset("htmx.min.js").bytes, file_bytes(dist + "htmx.min.js"));
  EXPECT_EQ(asset("hx-sse.min.js").bytes, file_bytes(dist + "ext/hx-sse.min.js"));
  // file_bytes gives an empty string for a missing file, so without this check two empty values
  // would compare equal and pass.
  EXPECT_FALSE(asset("htmx.min.js").bytes.empty());
  const auto lock = nlohmann::json::parse(file_bytes(QUARRYTIDE_SOURCE_DIR "/package-lock.json"));
  // Pins the htmx package version recorded in the lock file.
  EXPECT_EQ(lock["packages"]["node_modules/htmx.org"]["version"], "4.0.0");
}

TEST(Assets, TableOfNamesAndTypes) {
  const std::pair<const char*, const char*> expected[] = {
      {"htmx.min.js", "text/javascript"},  {"hx-sse.min.js", "text/javascript"},
      {"app.js", "text/javascript"},       {"style.css", "text/css"},
      {"logo.svg", "image/svg+xml"},       {"icon.png", "image/png"},
      {"manifest.webmanifest", "application/manifest+json"},
  };
  // The count is checked first so that the indexed loop cannot read past the table; the order of
  // entries matters too.
  ASSERT_EQ(embedded_assets().size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(embedded_assets()[i].name, expected[i].first);
    EXPECT_EQ(embedded_assets()[i].content_type, expected[i].second);
  }
  // The icon is a 512 by 512 RGBA PNG.
  const auto icon = asset("icon.png").bytes;
  // At least 27 bytes are needed for the reads up to index 25 below.
  ASSERT_GT(icon.size(), 26u);
  // In the PNG signature, bytes 1 to 3 spell PNG.
  EXPECT_EQ(icon.substr(1, 3), "PNG");
  // Offset 16 holds the IHDR width and height as two big-endian 32-bit values.
  EXPECT_EQ(icon.substr(16, 8), std::string("\0\0\x02\0\0\0\x02\0", 8));
  EXPECT_EQ(icon[25], 6);  // colour type: RGBA
  const auto manifest = nlohmann::json::parse(asset("manifest.webmanifest").bytes);
  // The manifest's icon must be the embedded icon, and start_url is relative to the assets path.
  EXPECT_EQ(manifest["icons"][0]["src"], "icon.png");
  EXPECT_EQ(manifest["start_url"], "../");
}

TEST(Assets, LinksCarryTheHashOfTheBytes) {
  // A fixed expectation for empty content pins the hash function and the link format; different
  // content must give a different link.
  EXPECT_EQ(asset_link_of("app.js", ""), "/assets/app.js?v=cbf29ce484222325");
  EXPECT_NE(asset_link_of("app.js", "a"), asset_link_of("app.js", "b"));
  const auto& htmx = asset("htmx.min.js");
  char hex[17];
  // The hash is written in lowercase hex without zero padding, 16 digits at most plus the
  // terminator, so the link is expected in the same form.
  std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(fnv1a_64(htmx.bytes)));
  EXPECT_EQ(asset_link("htmx.min.js"), std::string("/assets/htmx.min.js?v=") + hex);
  // An unknown name gives no link rather than an error.
  EXPECT_EQ(asset_link("missing.css"), std::nullopt);
}

TEST(Assets, ThemeColoursComeFromTheStyleSheet) {
  // The real style sheet's values.
  EXPECT_EQ(css_tokens().light, "hsl(30 8% 98%)");
  EXPECT_EQ(css_tokens().dark, "hsl(220 5.5% 9%)");
  struct Case {
    const char* sheet;
    const char* light;
    const char* dark;
  };
  // Only a --background declaration with a complete light-dark pair counts, and the first such
  // declaration wins; anything else leaves both colours empty.
  const Case cases[] = {
      {"", "", ""},
      {":root { --foreground: light-dark(red, blue); }", "", ""},
      {"--background: light-dark(red, blue", "", ""},
      {"--background: light-dark(red);", "", ""},
      {"--background: light-dark(#fff, #000); --background: light-dark(a, b);", "#fff", "#000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sheet);
    const auto tokens = css_tokens_of(c.sheet);
    EXPECT_EQ(tokens.light, c.light);
    EXPECT_EQ(tokens.dark, c.dark);
  }
}

}  // namespace
}  // namespace quarrytide
