/*
 * Tests the pure parts of the tray. tray_menu turns a TrayUpdate into a flat list of MenuEntry
 * values, placing the health lines and switches between fixed title, open, separator and quit
 * entries. tray_tooltip and tray_badge summarise the highest level, and menu_label makes text fit
 * for a menu. tray_icon_pixmap draws the glyph mask as four-byte pixels with an optional coloured
 * dot. InLanguage fixes the catalog language so the English texts can be compared.
 */
#include "tray/tray_menu.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "base/version.hpp"
#include "support/catalog_language.hpp"

namespace quarrytide {
namespace {

using Kind = MenuEntry::Kind;

// Every fourth byte from the start, which these tests treat as the alpha of each four-byte pixel.
std::vector<std::uint8_t> alphas(const std::vector<std::uint8_t>& pixmap) {
  std::vector<std::uint8_t> result;
  for (std::size_t i = 0; i < pixmap.size(); i += 4) result.push_back(pixmap[i]);
  return result;
}

// Distance from a pixel's centre to the point (31, 5), where the badge dot is centred.
double distance_to_dot(int x, int y) { return std::hypot(x + 0.5 - 31.0, y + 0.5 - 5.0); }

TEST(TrayMenu, WithoutLinesOrSwitchesHoldsTheFixedEntriesAndAHealthyTooltip) {
  const InLanguage english("en");
  const TrayUpdate update;
  // With no lines and no switches the three separators stand next to each other: empty sections
  // are not dropped.
  const std::vector<MenuEntry> expected{
      {Kind::Text, "Quarrytide " + std::string(program_version), std::nullopt, false, false},
      {Kind::Text, "Open Quarrytide", "open", true, false},
      {Kind::Separator, "", std::nullopt, false, false},
      {Kind::Separator, "", std::nullopt, false, false},
      {Kind::Separator, "", std::nullopt, false, false},
      {Kind::Text, "Quit (pause automatic backups)", "quit", true, false},
  };
  EXPECT_EQ(tray_menu(update), expected);
  EXPECT_EQ(tray_tooltip(update), "Quarrytide: healthy");
  EXPECT_EQ(tray_badge(update), 0);
}

TEST(TrayMenu, LinesAndSwitchesKeepTheirOrderAndTheHighestLevelDecides) {
  const InLanguage english("en");
  const TrayUpdate update{
      .lines = {{"home: healthy", "http://h/collections/home", 0},
                {"old: failing", std::nullopt, 2},
                {"my_docs: degraded", "http://h/collections/my_docs", 1}},
      .switches = {{SwitchKind::AtLogin, SwitchState::Unavailable}, {SwitchKind::AutoUpdate, SwitchState::On}}};
  const auto menu = tray_menu(update);
  // Eleven entries: the six fixed ones plus three lines and two switches.
  ASSERT_EQ(menu.size(), 11U);
  EXPECT_EQ(menu[3], (MenuEntry{Kind::Text, "home: healthy", "http://h/collections/home", true, false}));
  // A line without a link gets no id and is disabled.
  EXPECT_EQ(menu[4], (MenuEntry{Kind::Text, "old: failing", std::nullopt, false, false}));
  // The underscore is doubled so the menu does not take it as a mnemonic mark.
  EXPECT_EQ(menu[5].label, "my__docs: degraded");
  EXPECT_EQ(menu[5].id, "http://h/collections/my_docs");  // the id is the link as it stands
  EXPECT_EQ(menu[6].kind, Kind::Separator);
  // An Unavailable switch is a disabled, unchecked check entry; On makes it enabled and checked.
  EXPECT_EQ(menu[7], (MenuEntry{Kind::Check, "Start at login", "AtLogin", false, false}));
  EXPECT_EQ(menu[8], (MenuEntry{Kind::Check, "Update automatically", "AutoUpdate", true, true}));
  // Badge and tooltip follow the highest level among the lines, 2 here, wherever it stands in the
  // list.
  EXPECT_EQ(tray_badge(update), 2);
  EXPECT_EQ(tray_tooltip(update), "Quarrytide: failing");

  const TrayUpdate off{.switches = {{SwitchKind::AutoUpdate, SwitchState::Off}}};
  // With no lines the first switch sits at index 4: title, open, separator, separator, switch; Off
  // gives an enabled, unchecked entry.
  EXPECT_EQ(tray_menu(off)[4], (MenuEntry{Kind::Check, "Update automatically", "AutoUpdate", true, false}));
}

TEST(TrayMenu, LabelsAreValidUtf8WithMnemonicMarksDoubled) {
  EXPECT_EQ(menu_label("my_docs"), "my__docs");
  EXPECT_EQ(menu_label("__"), "____");
  // A valid multibyte sequence passes through, the invalid byte becomes the three-byte replacement
  // sequence, and the underscore is doubled.
  EXPECT_EQ(menu_label("caf\xC3\xA9 \xFF_x"), "caf\xC3\xA9 \xEF\xBF\xBD__x");
}

TEST(TrayIcon, WithoutBadgeEveryAlphaIsTheMaskByteInTheThemesColour) {
  const auto& mask = tray_glyph_mask();
  const auto light = tray_icon_pixmap(0, false);
  const auto dark = tray_icon_pixmap(0, true);
  ASSERT_EQ(light.size(), tray_icon_pixels * 4);
  EXPECT_EQ(alphas(light), std::vector<std::uint8_t>(mask.begin(), mask.end()));
  EXPECT_EQ(alphas(dark), alphas(light));
  // On the light theme the first colour byte is 0; on the dark one the first and last colour bytes
  // are 255.
  for (std::size_t i = 0; i < light.size(); i += 4) {
    ASSERT_EQ(light[i + 1], 0);
    ASSERT_EQ(dark[i + 1], 255);
    ASSERT_EQ(dark[i + 3], 255);
  }
}

TEST(TrayIcon, TheMarkFillsTheSquareWithItsFrontSquareSolid) {
  const auto& mask = tray_glyph_mask();
  // The mask is row-major with one byte per pixel, tray_icon_size pixels wide.
  const auto at = [&](int x, int y) { return mask[static_cast<std::size_t>(y * tray_icon_size + x)]; };
  EXPECT_EQ(at(1, 10), 255);   // the rear square's left edge
  EXPECT_EQ(at(10, 10), 0);    // inside the rear outline, before the middle square
  EXPECT_EQ(at(24, 24), 255);  // the front square is filled
  EXPECT_EQ(at(35, 20), 255);  // the front square reaches the right edge
  EXPECT_EQ(at(0, 35), 0);     // the corner no square covers
}

TEST(TrayIcon, TheBadgeIsASolidDotWithAClearGap) {
  const auto& mask = tray_glyph_mask();
  for (const std::uint8_t badge : {1, 2}) {
    const auto pixmap = tray_icon_pixmap(badge, false);
    // Byte offset of pixel (31, 5), the dot's centre, in the four-bytes-per-pixel pixmap.
    const std::size_t dot = (5 * tray_icon_size + 31) * 4;
    // Badge 1 and badge 2 draw the dot opaque, each in its own colour.
    const std::array<std::uint8_t, 4> expected =
        badge == 1 ? std::array<std::uint8_t, 4>{255, 202, 138, 4} : std::array<std::uint8_t, 4>{255, 220, 38, 38};
    EXPECT_EQ((std::array<std::uint8_t, 4>{pixmap[dot], pixmap[dot + 1], pixmap[dot + 2], pixmap[dot + 3]}), expected);
    for (int y = 0; y < tray_icon_size; ++y) {
      for (int x = 0; x < tray_icon_size; ++x) {
        const double d = distance_to_dot(x, y);
        const std::uint8_t alpha = pixmap[static_cast<std::size_t>(y * tray_icon_size + x) * 4];
        // A one-pixel ring around the dot is fully transparent, so the dot stands apart from the
        // glyph.
        if (d >= 5.5 && d <= 6.5) {
          EXPECT_EQ(alpha, 0) << x << "," << y;
        }
        // From 7.5 outward the glyph's mask is untouched; the band from 6.5 to 7.5 and the dot's
        // inside apart from its centre are not checked.
        if (d >= 7.5) {
          EXPECT_EQ(alpha, mask[static_cast<std::size_t>(y * tray_icon_size + x)]) << x << "," << y;
        }
      }
    }
  }
}

}  // namespace
}  // namespace quarrytide
