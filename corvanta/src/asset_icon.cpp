/*
 * Chooses the icon a desktop notifier shows for an asset. A path template in `image_path_mask`
 * wins. Next come caller-supplied bytes that sniff as PNG, JPEG or, for an "svg" extension, SVG;
 * these are named by a content hash in a temporary folder. Otherwise the bundled logo is used.
 * Bytes of no known kind warn once per process and fall through to the bundled icon. Except in the
 * template case, the returned `IconFile` carries the bytes that the caller places at its path.
 */
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <span>

#include <corvanta/asset.hpp>
#include "corvanta_icons.hpp"
#include "crypto.hpp"
#include "logging.hpp"
#include "text.hpp"
#include "warnings.hpp"

namespace corvanta {

namespace {

constexpr std::uint8_t png_signature[] = {137, 80, 78, 71, 13, 10, 26, 10};
constexpr std::size_t svg_sniff_length = 1024;

// Searches the embedded icon table in order; an unknown name gives an empty view, which becomes
// empty bytes.
std::string_view bundled(std::string_view name) {
  for (const auto& [file, bytes] : embedded::corvanta_icons) {
    if (file == name) return bytes;
  }
  return {};
}

bool starts_with_bytes(const std::vector<std::uint8_t>& bytes, std::span<const std::uint8_t> prefix) {
  return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

// Looks at only the first 1024 bytes, decoded lossily so invalid UTF-8 cannot stop the check.
// Leading copies of the three-byte prefix are dropped; the rest must start with "<" and contain
// "<svg" inside that window.
bool looks_like_svg(const std::vector<std::uint8_t>& bytes) {
  const std::size_t length = std::min(bytes.size(), svg_sniff_length);
  const std::string head = decode_utf8_lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), length));
  std::string_view text = head;
  while (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  return text.starts_with('<') && text.find("<svg") != std::string_view::npos;
}

// "png", "jpeg" or "svg" for bytes of a kind the caller can show; empty otherwise.
std::string_view image_kind(const std::vector<std::uint8_t>& bytes, std::string_view extension) {
  static constexpr std::uint8_t jpeg_start[] = {255, 216, 255};
  if (starts_with_bytes(bytes, png_signature)) return "png";
  if (starts_with_bytes(bytes, jpeg_start)) return "jpeg";
  if (extension == "svg" && looks_like_svg(bytes)) return "svg";
  return {};
}

void warn_once_about_unknown_image() {
  static std::once_flag once;
  // std::call_once keeps the warning to a single one per process, even when calls run
  // concurrently.
  std::call_once(once, [] {
    warn_and_record("corvanta::asset_def",
                    "Asset::image_bytes is not JPEG or PNG (or SVG, which only the D-Bus notifiers read); "
                    "using the bundled icon.");
  });
}

std::filesystem::path icon_folder() {
  std::error_code error;
  std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
  // Falls back to "/tmp" when the system temporary directory cannot be found; the folder is not
  // created here.
  if (error) temporary = "/tmp";
  return temporary / "corvanta";
}

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

}  // namespace

std::optional<IconFile> asset_icon_bytes(const Asset& asset, NotifyType type, std::string_view extension) {
  std::string_view kind;
  if (asset.image_bytes) {
    // The bytes are sniffed even when a path mask is set, so bytes of no known kind still warn
    // although the mask decides the result.
    kind = image_kind(*asset.image_bytes, extension);
    if (kind.empty()) warn_once_about_unknown_image();
  }
  if (asset.image_path_mask) {
    // An empty mask means no icon at all rather than the bundled one.
    if (asset.image_path_mask->empty()) return std::nullopt;
    // Size index 3 picks the largest size in `asset_image_url`'s list.
    return IconFile{asset_image_url(asset, *asset.image_path_mask, type, 3), std::nullopt};
  }
  if (!kind.empty()) {
    const std::string image(asset.image_bytes->begin(), asset.image_bytes->end());
    const auto digest = sha256_digest(image);
    // Only the first 8 digest bytes are used, written as 16 hex digits, so equal images map to the
    // same file, such as "icon-<16 hex digits>.png".
    const std::string name = fmt::format("icon-{}.{}", hex_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), 8)), kind);
    return IconFile{(icon_folder() / name).string(), *asset.image_bytes};
  }
  const bool svg = extension == "svg";
  // Any extension other than "svg" gets the PNG logo bytes.
  return IconFile{(icon_folder() / fmt::format("icon.{}", extension)).string(),
                  bytes_of(bundled(svg ? "logo.svg" : "logo.png"))};
}

}  // namespace corvanta
