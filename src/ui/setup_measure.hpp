// GET /setup/size and GET /setup/free: while the setup form is filled in, how much each folder to
// back up holds and how much room is left where the backup would go, as small spans the page
// script compares. The size is a parallel walk that follows no link and stops descending once its
// answer is no longer wanted; the free space is the disk's room for this user at the nearest
// existing folder of the destination, after the checks that decide whether it can hold a backup.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "setup/setup_profile.hpp"
#include "sys/folder_listing.hpp"
#include "web/web_message.hpp"

namespace quarrytide {

namespace sys {
class Platform;
}
struct ServerContext;

// Set once a measurement's answer is no longer wanted: by its handler, or by the request's
// connection ending while the walk runs.
class StopFlag {
 public:
  StopFlag() = default;
  // Also stopped once `request` has expired (an empty one is not watched).
  explicit StopFlag(std::weak_ptr<void> request);
  void set() { set_.store(true, std::memory_order_relaxed); }
  [[nodiscard]] bool stopped() const;

 private:
  std::atomic<bool> set_{false};
  std::weak_ptr<void> request_;
  bool watches_request_ = false;
};

// One entry of a folder on this computer's disk.
using DiskEntry = sys::FolderEntry;

// Lists one folder without following links; none when it cannot be read.
using FolderReader = std::function<std::optional<std::vector<DiskEntry>>(const std::filesystem::path&)>;

// The system's reader, `sys::list_folder`.
[[nodiscard]] FolderReader system_folder_reader();

// Starts one helper of a walk on another thread (the blocking pool's), or drops it unstarted.
using StartHelper = std::function<void(std::function<void()>)>;

struct MeasuredMissing {};
struct MeasuredBytes {
  std::uint64_t size = 0;
  std::uint64_t files = 0;
};
using Measured = std::variant<MeasuredMissing, MeasuredBytes>;

// The files under `path` and their bytes, walked by the calling thread and up to `workers` - 1
// helpers that `start` runs (none without it); a helper that starts after the walk's end does
// nothing, and the walk returns only once every helper that started has left it. None for an
// empty path or a walk that was stopped; `MeasuredMissing` when the path is not a readable folder.
// A folder that cannot be listed is left out; a file whose metadata cannot be read counts as a
// file of 0 bytes.
[[nodiscard]] std::optional<Measured> measure_folder_size(const std::string& path, const StopFlag& stop,
                                                          const FolderReader& reader = system_folder_reader(),
                                                          unsigned workers = 4, const StartHelper& start = {});

struct FreeMissing {};
struct FreeBytes {
  std::uint64_t size = 0;
};
// Nothing to show (no destination), no folder or disk, the room left, or why the destination
// cannot hold a backup.
using FreeSpace = std::variant<std::monostate, FreeMissing, FreeBytes, SetupError>;

// The room for this user on the disk of the destination that the form's fields name (the first
// field in name order that is not a "source." field), checked against the folders to back up.
// The mount folders of removable disks ("/", "/mnt", "/media/<user>" and the like) count as no
// disk. Reads only.
[[nodiscard]] FreeSpace free_space_of(const std::map<std::string, std::string, std::less<>>& fields,
                                      const sys::Platform& platform);

// The texts in the current language; nothing for nothing to show.
[[nodiscard]] std::string measured_message(const std::optional<Measured>& measured);
[[nodiscard]] std::string free_message(const FreeSpace& free);

// The spans the page script reads: `data-bytes` on a figure, `warning-text` on a missing one (with
// `data-missing`: the page does not show it for a folder the form filled in itself) or a refused
// one, and after a free figure the hidden `data-short` warning with `short_text`.
[[nodiscard]] std::string render_size_span(const std::optional<Measured>& measured);
[[nodiscard]] std::string render_free_span(const FreeSpace& free, std::string_view short_text);

// The handlers of GET /setup/size and GET /setup/free.
Handler folder_size_handler(FolderReader reader = system_folder_reader());
Handler free_space_handler(std::shared_ptr<ServerContext> server);

}  // namespace quarrytide
