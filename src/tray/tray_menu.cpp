/*
 * Builds what the tray shows for one TrayUpdate. The badge is the highest line level, capped at 2.
 * The menu lists its entries in a fixed order, with labels escaped so that "_" is not read as a
 * mnemonic mark, and the tooltip is the badge's level word. The icon mask is drawn once from three
 * rounded squares, sampling each pixel 16 times, and then kept in a function-local static.
 * tray_icon_pixmap colours that mask for the theme. With a badge, it paints a dot at the top right
 * and cuts a clear ring out of the glyph around the dot.
 */
#include "tray/tray_menu.hpp"

#include <algorithm>
#include <cmath>

#include "base/i18n.hpp"
#include "base/utf8_text.hpp"
#include "base/version.hpp"
#include "runs/run_texts.hpp"

namespace quarrytide {

namespace {

constexpr std::string_view product_name = "Quarrytide";

std::string level_word(std::uint8_t level) {
  // A level above 2 is read as 2, so the cast to ResultLevel only ever sees 0, 1 or 2.
  return display_level_word(static_cast<ResultLevel>(std::min<std::uint8_t>(level, 2)));
}

MenuEntry text_entry(std::string_view text, std::optional<std::string> id) {
  // An entry can be clicked only when it has an id, so the title and any line without a link are
  // shown disabled.
  const bool enabled = id.has_value();
  return MenuEntry{.kind = MenuEntry::Kind::Text, .label = menu_label(text), .id = std::move(id), .enabled = enabled};
}

MenuEntry separator() { return MenuEntry{.kind = MenuEntry::Kind::Separator}; }

// Coverage of a rounded square at one point.
bool in_rounded_square(double x, double y, double left, double top, double size, double radius) {
  // The bounds are half-open, so a point on the right or bottom edge lies outside.
  if (x < left || y < top || x >= left + size || y >= top + size) return false;
  // Clamping the point into the square inset by the radius finds the nearest corner-circle centre.
  // Along the straight sides the clamp leaves the point unchanged, so the distance is 0 and the
  // point is covered. Example: for size 23 at 0 with radius 5, the point (0.5, 0.5) clamps to (5,
  // 5); 4.5² + 4.5² = 40.5 > 25, so it lies outside.
  const double cx = std::clamp(x, left + radius, left + size - radius);
  const double cy = std::clamp(y, top + radius, top + size - radius);
  const double dx = x - cx;
  const double dy = y - cy;
  return dx * dx + dy * dy <= radius * radius;
}

bool in_mark(double x, double y) {
  constexpr double size = 23.0;
  constexpr double radius = 5.0;
  constexpr double stroke = 3.0;
  constexpr std::array<double, 3> offsets{0.0, 6.5, 13.0};
  // The squares sit at offsets 0, 6.5 and 13, so the front one spans 13 to 36, the icon's full
  // width. A point counts as soon as any one square covers it.
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    const double at = offsets[i];
    if (!in_rounded_square(x, y, at, at, size, radius)) continue;
    const bool front = i + 1 == offsets.size();
    // A rear square covers only its border. The inner square is inset by 3 and has radius 2, which
    // leaves a 3-unit outline; the front square is filled.
    if (front || !in_rounded_square(x, y, at + stroke, at + stroke, size - 2 * stroke, radius - stroke)) return true;
  }
  return false;
}

std::uint8_t alpha_byte(double alpha) {
  // Example: an alpha of 0.5 gives 127.5, which rounds to 128. The clamp keeps values outside [0,
  // 1] within a byte.
  return static_cast<std::uint8_t>(std::clamp(std::lround(alpha * 255.0), 0L, 255L));
}

}  // namespace

std::uint8_t tray_badge(const TrayUpdate& update) {
  std::uint8_t badge = 0;
  // An out-of-range level gives the failure badge, and an update without lines gives 0.
  for (const TrayLine& line : update.lines) badge = std::max(badge, std::min<std::uint8_t>(line.level, 2));
  return badge;
}

std::string menu_label(std::string_view text) {
  const std::string valid = valid_utf8(text);
  std::string label;
  label.reserve(valid.size());
  for (const char c : valid) {
    label += c;
    if (c == '_') label += '_';
  }
  return label;
}

std::vector<MenuEntry> tray_menu(const TrayUpdate& update) {
  std::vector<MenuEntry> menu;
  // The title has no id, so it is shown disabled.
  menu.push_back(text_entry(std::string(product_name) + " " + std::string(program_version), std::nullopt));
  menu.push_back(text_entry(message_text("tray-open"), std::string(tray_id::open)));
  menu.push_back(separator());
  // The line's link serves as the entry's id. on_tray_menu opens any id that is not a fixed one as
  // a link.
  for (const TrayLine& line : update.lines) menu.push_back(text_entry(line.text, line.link));
  menu.push_back(separator());
  for (const TraySwitch& entry : update.switches) {
    // An Unavailable switch is disabled and left unchecked; only On checks it.
    const bool at_login = entry.kind == SwitchKind::AtLogin;
    menu.push_back(MenuEntry{.kind = MenuEntry::Kind::Check,
                             .label = menu_label(message_text(at_login ? "switch-at-login" : "switch-auto-update")),
                             .id = std::string(at_login ? tray_id::at_login : tray_id::auto_update),
                             .enabled = entry.state != SwitchState::Unavailable,
                             .checked = entry.state == SwitchState::On});
  }
  menu.push_back(separator());
  menu.push_back(text_entry(message_text("tray-quit"), std::string(tray_id::quit)));
  return menu;
}

std::string tray_tooltip(const TrayUpdate& update) {
  return valid_utf8(std::string(product_name) + ": " + level_word(tray_badge(update)));
}

const std::array<std::uint8_t, tray_icon_pixels>& tray_glyph_mask() {
  // The lambda runs once, on the first call. The language makes that initialisation happen only
  // once even when callers race.
  static const std::array<std::uint8_t, tray_icon_pixels> mask = [] {
    constexpr int samples = 4;
    std::array<std::uint8_t, tray_icon_pixels> computed{};
    for (int y = 0; y < tray_icon_size; ++y) {
      for (int x = 0; x < tray_icon_size; ++x) {
        int inside = 0;
        for (int sy = 0; sy < samples; ++sy) {
          for (int sx = 0; sx < samples; ++sx) {
            // Samples sit at the centres of a 4×4 grid inside the pixel. Example: 8 of 16 samples
            // inside gives coverage 0.5, which is alpha 128.
            if (in_mark(x + (sx + 0.5) / samples, y + (sy + 0.5) / samples)) ++inside;
          }
        }
        computed[static_cast<std::size_t>(y * tray_icon_size + x)] =
            alpha_byte(static_cast<double>(inside) / (samples * samples));
      }
    }
    return computed;
  }();
  return mask;
}

std::vector<std::uint8_t> tray_icon_pixmap(std::uint8_t badge, bool dark,
                                           const std::array<std::uint8_t, tray_icon_pixels>& mask) {
  // The mask supplies only the alpha; the colour is white on a dark theme and black on a light
  // one.
  const std::uint8_t glyph = dark ? 255 : 0;
  std::array<std::uint8_t, 3> dot{};
  if (badge == 1) dot = {202, 138, 4};
  // Any badge above 2 also takes the red dot.
  if (badge >= 2) dot = {220, 38, 38};
  std::vector<std::uint8_t> pixels;
  pixels.reserve(tray_icon_pixels * 4);
  for (int y = 0; y < tray_icon_size; ++y) {
    for (int x = 0; x < tray_icon_size; ++x) {
      const std::uint8_t coverage = mask[static_cast<std::size_t>(y * tray_icon_size + x)];
      std::array<std::uint8_t, 4> argb{coverage, glyph, glyph, glyph};
      if (badge != 0) {
        // The distance runs from the pixel centre to (31, 5). The dot is opaque up to 4.5 and
        // fades out by 5.5. Example: the pixel (30, 4) has its centre at (30.5, 4.5), about 0.71
        // away, so it is fully dot.
        const double d = std::hypot(x + 0.5 - 31.0, y + 0.5 - 5.0);
        const double dot_alpha = std::clamp(5.5 - d, 0.0, 1.0);
        if (dot_alpha > 0) {
          argb = {alpha_byte(dot_alpha), dot[0], dot[1], dot[2]};
        } else {
          // Between the dot and the glyph, the glyph is cleared up to 6.5 and fades back in by
          // 7.5. This leaves a transparent ring around the dot.
          const double gap = std::clamp(7.5 - d, 0.0, 1.0);
          argb[0] = alpha_byte(coverage / 255.0 * (1.0 - gap));
        }
      }
      // The bytes are appended as alpha, red, green, blue, the order the header promises.
      pixels.insert(pixels.end(), argb.begin(), argb.end());
    }
  }
  return pixels;
}

}  // namespace quarrytide
