#include "asset.hpp"

#include <gtest/gtest.h>

#include "services/ntfy_native.hpp"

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
  EXPECT_EQ(asset_image_url(asset, "{theme}/{Type}/{xy}{EXTENSION}", NotifyType::Warning, 1),
            "default/warning/72x72.png");
  EXPECT_EQ(asset_image_url(asset, "{name}/{ THEME }/{XY}", NotifyType::Info, 3), "{name}/{ THEME }/256x256");
  EXPECT_EQ(asset_image_url(asset, "plain", NotifyType::Info, 0), "plain");
}

TEST(NtfyNativeUrl, ConvertsPublicServerAddresses) {
  EXPECT_EQ(ntfy_native_url("https://ntfy.sh"), "ntfys://?mode=cloud");
  EXPECT_EQ(ntfy_native_url("https://ntfy.sh?priority=high"), "ntfys://?priority=high&mode=cloud");
  EXPECT_EQ(ntfy_native_url("HTTP://NTFY.SH/alerts"), "ntfys:///alerts?mode=cloud");
  EXPECT_EQ(ntfy_native_url("https://example.com/alerts"), std::nullopt);
}

}  // namespace
}  // namespace corvanta
