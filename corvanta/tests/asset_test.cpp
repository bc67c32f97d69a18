/*
 * Tests the default app identity, placeholder filling in image URLs, how icon bytes are chosen and
 * named, and the conversion of public ntfy server addresses to native URLs.
 */
#include <corvanta/asset.hpp>

#include <gtest/gtest.h>

#include "services/ntfy_native.hpp"
#include "warnings.hpp"

namespace corvanta {
namespace {

TEST(DefaultAppIdentity, HasTheLibraryDefaults) {
  const Asset asset = default_app_identity();
  EXPECT_EQ(asset.app_id, "Corvanta");
  EXPECT_EQ(asset.app_desc, "Corvanta Notifications");
  EXPECT_EQ(asset.html_colors[static_cast<int>(NotifyType::Failure)], "#A32037");
  EXPECT_EQ(asset.ascii_chars[static_cast<int>(NotifyType::Success)], "[+]");
  EXPECT_TRUE(asset.app_url.starts_with("https://"));
  EXPECT_EQ(asset.image_url_logo, asset.image_url_mask);
  EXPECT_EQ(asset.storage_id_length, 8u);
  EXPECT_EQ(asset.body_format, 255);
  EXPECT_EQ(asset.emojis, 2);
}

TEST(AssetImageUrl, FillsKnownPlaceholdersInAnyCase) {
  const Asset asset = default_app_identity();
  // Placeholders match in any case. Index 1 yields "72x72" and index 3 yields "256x256". "{ THEME
  // }" with spaces and the unknown "{name}" stay literal.
  EXPECT_EQ(asset_image_url(asset, "{theme}/{Type}/{xy}{EXTENSION}", NotifyType::Warning, 1),
            "default/warning/72x72.png");
  EXPECT_EQ(asset_image_url(asset, "{name}/{ THEME }/{XY}", NotifyType::Info, 3), "{name}/{ THEME }/256x256");
  EXPECT_EQ(asset_image_url(asset, "plain", NotifyType::Info, 0), "plain");
}

std::string file_name(const IconFile& icon) { return icon.path.substr(icon.path.rfind('/') + 1); }

TEST(AssetIconBytes, NamesCallerImagesByDigestAndFallsBackToTheBundledIcon) {
  Asset asset = default_app_identity();
  const auto bundled_svg = asset_icon_bytes(asset, NotifyType::Info, "svg");
  ASSERT_TRUE(bundled_svg && bundled_svg->bytes);
  EXPECT_EQ(file_name(*bundled_svg), "icon.svg");
  EXPECT_TRUE(std::string(bundled_svg->bytes->begin(), bundled_svg->bytes->end()).starts_with("<?xml"));
  EXPECT_NE(bundled_svg->path.find("/corvanta/"), std::string::npos);
  const auto bundled_png = asset_icon_bytes(asset, NotifyType::Info, "png");
  ASSERT_TRUE(bundled_png && bundled_png->bytes);
  EXPECT_EQ(file_name(*bundled_png), "icon.png");
  EXPECT_EQ((*bundled_png->bytes)[1], 'P');

  // These bytes begin with the PNG signature. The name is "icon-", a 16-character part and ".png",
  // and asking twice gives the same path.
  asset.image_bytes = std::vector<std::uint8_t>{137, 80, 78, 71, 13, 10, 26, 10, 1, 2};
  const auto png = asset_icon_bytes(asset, NotifyType::Info, "png");
  ASSERT_TRUE(png);
  EXPECT_TRUE(file_name(*png).starts_with("icon-"));
  EXPECT_TRUE(file_name(*png).ends_with(".png"));
  EXPECT_EQ(file_name(*png).size(), std::string("icon-0123456789abcdef.png").size());
  EXPECT_EQ(asset_icon_bytes(asset, NotifyType::Info, "png")->path, png->path);
  EXPECT_EQ(png->bytes, asset.image_bytes);
  // JPEG-signature bytes get a ".jpeg" name even though "png" was asked for, so the bytes decide
  // the extension.
  asset.image_bytes = std::vector<std::uint8_t>{255, 216, 255, 0};
  EXPECT_TRUE(asset_icon_bytes(asset, NotifyType::Info, "png")->path.ends_with(".jpeg"));

  // A UTF-8 byte order mark followed by an XML declaration is accepted as SVG. Asking for "png"
  // with these bytes falls back to the bundled icon.png.
  const std::string svg = "\xEF\xBB\xBF<?xml version=\"1.0\"?><svg/>";
  asset.image_bytes = std::vector<std::uint8_t>(svg.begin(), svg.end());
  EXPECT_TRUE(asset_icon_bytes(asset, NotifyType::Info, "svg")->path.ends_with(".svg"));
  // The warning is given once per process; no other test of this binary gives it.
  auto collector = std::make_shared<WarningCollector>();
  {
    WarningScope scope(collector);
    EXPECT_EQ(file_name(*asset_icon_bytes(asset, NotifyType::Info, "png")), "icon.png");
    EXPECT_EQ(file_name(*asset_icon_bytes(asset, NotifyType::Info, "png")), "icon.png");
  }
  // Two fallbacks inside one scope leave a single warning.
  EXPECT_EQ(collector->take().size(), 1u);
}

// With a path template set, the path is filled from it (type and largest size) and no bytes are
// returned. An empty template yields no icon, even for bytes that were named ".jpeg" before.
TEST(AssetIconBytes, PathTemplateWins) {
  Asset asset = default_app_identity();
  asset.image_bytes = std::vector<std::uint8_t>{255, 216, 255, 0};
  asset.image_path_mask = "/icons/{TYPE}-{XY}.png";
  const auto icon = asset_icon_bytes(asset, NotifyType::Failure, "png");
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->path, "/icons/failure-256x256.png");
  EXPECT_FALSE(icon->bytes);
  asset.image_path_mask = "";
  EXPECT_EQ(asset_icon_bytes(asset, NotifyType::Failure, "png"), std::nullopt);
}

// ntfy.sh over http or https, in any case, becomes "ntfys" with "mode=cloud" appended after any
// existing query; the path is kept and other hosts are not converted.
TEST(NtfyNativeUrl, ConvertsPublicServerAddresses) {
  EXPECT_EQ(ntfy_native_url("https://ntfy.sh"), "ntfys://?mode=cloud");
  EXPECT_EQ(ntfy_native_url("https://ntfy.sh?priority=high"), "ntfys://?priority=high&mode=cloud");
  EXPECT_EQ(ntfy_native_url("HTTP://NTFY.SH/alerts"), "ntfys:///alerts?mode=cloud");
  EXPECT_EQ(ntfy_native_url("https://example.com/alerts"), std::nullopt);
}

}  // namespace
}  // namespace corvanta
