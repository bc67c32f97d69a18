/*
 * Loads the release keys from settings. With no RELEASE_KEYS setting, it reads the text of the
 * first embedded entry and names it "release/keys.pem" in errors. Otherwise it reads the named
 * file, capped at 1 MiB, and for an elevated process it first refuses a file another user can
 * change. Every failure becomes `BadKeys`, carrying the file and the reason.
 */
#include "update/release_keys.hpp"

#include "base/settings.hpp"
#include "sys/files.hpp"
#include "sys/platform.hpp"
#include "release_keys_embedded.hpp"

namespace quarrytide {

std::expected<std::vector<ReleaseKey>, SelfUpdateError> release_keys_from_settings() {
  auto bad = [](std::string file, std::string error) {
    return std::unexpected(SelfUpdateError{SelfUpdateError::BadKeys{std::move(file), std::move(error)}});
  };
  auto file = read_setting(setting::RELEASE_KEYS);
  if (!file) {
    auto keys = read_release_keys(embedded::release_keys[0].second);
    if (!keys) return bad("release/keys.pem", keys.error());
    return std::move(*keys);
  }
  // The ownership check comes before the read, so a file that another user could change is refused
  // even when its contents would parse.
  if (sys::platform().is_process_elevated()) {
    // Root takes no key that another user could have put there.
    auto others = sys::changeable_by_others(*file);
    if (!others) return bad(*file, others.error().message());
    if (*others) return bad(*file, "another user can change it");
  }
  auto pem = sys::read_file_bytes(*file, 1 << 20);
  if (!pem) return bad(*file, pem.error().message());
  auto keys = read_release_keys(*pem);
  if (!keys) return bad(*file, keys.error());
  return std::move(*keys);
}

}  // namespace quarrytide
