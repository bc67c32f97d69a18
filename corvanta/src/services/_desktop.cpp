/*
 * Puts a notification icon file on disk for desktop notifications. `desktop_icon_path` picks a
 * per-user folder from XDG_RUNTIME_DIR, XDG_CACHE_HOME or HOME/.cache and moves an icon that
 * carries bytes into its corvanta subfolder. `notification_icon_file` then chains file plans
 * (create the folder, read the current file, write atomically only when the contents differ) and
 * finally calls `show` with the path. `show` gets no path when the folder cannot be made; a failed
 * write only warns.
 */
#include "services/_desktop.hpp"

#include <fmt/format.h>

#include <memory>
#include <utility>

#include <corvanta/env.hpp>
#include "warnings.hpp"

namespace corvanta {

namespace {

constexpr std::string_view log_target = "corvanta::services::_desktop";

std::string without_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

std::optional<std::string> absolute_variable(const Environment& env, std::string_view name) {
  auto value = env.env_var(name);
  // A relative value is ignored like an unset one, and so is an empty value, since it does not
  // start with '/'.
  if (!value || !value->starts_with('/')) return std::nullopt;
  return value;
}

void warn_not_written(const std::string& path, const Error& error) {
  warn_and_record(log_target, fmt::format("could not write the notification icon {}; sending without it: {}", path,
                                          fmt_notify_error(error)));
}

}  // namespace

IconFile desktop_icon_path(IconFile icon, const Environment& env) {
  std::optional<std::string> base = absolute_variable(env, "XDG_RUNTIME_DIR");
  if (!base) base = absolute_variable(env, "XDG_CACHE_HOME");
  if (!base) {
    if (const auto home = absolute_variable(env, "HOME")) base = without_trailing_slashes(*home) + "/.cache";
  }
  const std::size_t slash = icon.path.rfind('/');
  const std::string name = slash == std::string::npos ? icon.path : icon.path.substr(slash + 1);
  // Only an icon with bytes is relocated, keeping its file name: "img/bell.png" becomes base plus
  // "/corvanta/bell.png". An icon without bytes, or without a usable base or name, keeps its path.
  if (icon.bytes && base && !name.empty()) icon.path = without_trailing_slashes(*base) + "/corvanta/" + name;
  return icon;
}

Plan notification_icon_file(std::optional<IconFile> icon, ShowNotification show) {
  if (!icon) return show(std::nullopt);
  if (!icon->bytes) return show(icon->path);
  const std::size_t slash = icon->path.rfind('/');
  // A file directly under the root, or a path without a slash, uses "/" as its folder.
  const std::string folder = slash == std::string::npos || slash == 0 ? "/" : icon->path.substr(0, slash);
  // `show` is held in a shared pointer so that each of the nested callbacks can keep and call it.
  auto shared_show = std::make_shared<ShowNotification>(std::move(show));
  std::string path = icon->path;
  std::string bytes(icon->bytes->begin(), icon->bytes->end());
  return Plan::file(
      FileOp::create_dir(folder, FileAccess::Private),
      [path = std::move(path), bytes = std::move(bytes), shared_show](FileResult made) mutable -> Plan {
        if (!made) {
          warn_not_written(path, made.error());
          return (*shared_show)(std::nullopt);
        }
        // One byte more than the icon is enough to tell a longer file apart.
        FileOp read = FileOp::read(path, bytes.size() + 1);
        return Plan::file(
            std::move(read),
            [path = std::move(path), bytes = std::move(bytes), shared_show](FileResult current) mutable -> Plan {
              // Matching contents skip the write. A failed read, such as a missing file, falls
              // through to writing.
              if (current && current->bytes == bytes) return (*shared_show)(path);
              FileOp write = FileOp::write_atomic(path, std::move(bytes), FileAccess::Private);
              return Plan::file(std::move(write), [path = std::move(path), shared_show](FileResult written) -> Plan {
                // After a failed write the notification is still shown with the path, with a
                // warning.
                if (!written) warn_not_written(path, written.error());
                return (*shared_show)(path);
              });
            });
      });
}

}  // namespace corvanta
