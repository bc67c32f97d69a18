// The app identity (`Asset`): who is sending, the per-type colours and text markers services put
// into messages, where notification images come from, and defaults every target of a notifier
// inherits. A plain value: each target works on its own copy.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <corvanta/notify_message.hpp>

namespace corvanta {

// Where a target's persistent store is written relative to its plan (stored as a byte).
enum class StorageMode : std::uint8_t { AfterPlan = 0, BeforeOperations = 1, MemoryOnly = 2 };

struct Asset {
  std::string app_id;
  std::string app_desc;
  std::string app_url;
  std::string theme;
  std::string default_extension;              // with its dot, ".png"
  std::array<std::string, 4> html_colors;     // by NotifyType
  std::string default_html_color;
  std::array<std::string, 4> ascii_chars;     // by NotifyType
  std::string default_ascii_chars;
  std::string storage_salt;
  std::optional<std::string> image_url_mask;  // template of the per-type image address
  std::optional<std::string> image_url_logo;
  std::optional<std::string> image_path_mask;
  std::optional<std::string> storage_path;
  std::optional<std::string> timezone;
  std::optional<std::vector<std::uint8_t>> image_bytes;
  std::uint64_t storage_id_length = 8;
  std::uint32_t recursion = 0;
  bool redirect = true;
  bool pgp_autogen = true;
  StorageMode storage_mode = StorageMode::AfterPlan;
  std::uint8_t emojis = 2;                          // 0 off, 1 on, 2 not set
  std::uint8_t body_format = body_format_not_given;  // a BodyFormat, or none
};

[[nodiscard]] Asset default_app_identity();

// The icon of a desktop notification: where the file lies or is to be written and, for a file
// the caller must write, its content (absent when the app identity names its own file).
struct IconFile {
  std::string path;
  std::optional<std::vector<std::uint8_t>> bytes;
};

// The icon a desktop notifier shows for `type`. `extension` is the extra format the caller
// reads besides PNG and JPEG: "png", or "svg". Names files and hands over their bytes; writes
// nothing. Nothing when the app identity's path template is empty.
[[nodiscard]] std::optional<IconFile> asset_icon_bytes(const Asset& asset, NotifyType type, std::string_view extension);

// Fills {THEME}, {TYPE}, {XY} and {EXTENSION} (names in any case) of an image template.
// Size index 0 to 3: "32x32", "72x72", "128x128", "256x256".
[[nodiscard]] std::string asset_image_url(const Asset& asset, std::string_view template_text, NotifyType type,
                                          unsigned size_index);

}  // namespace corvanta
