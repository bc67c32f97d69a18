/*
 * Answers the setup form's two background queries: how big a folder to back up is, and how much
 * room is left where the backup would go. `measure_folder_size` shares one `WalkQueue` between the
 * calling thread and helpers posted to the blocking pool. Each worker takes a folder, lists it
 * with the `FolderReader`, and hands back its subfolders and counted bytes through `done`. The
 * walk ends when no folder waits and no worker is busy, and `close` then waits for every helper
 * that entered. `free_space_of` finds the nearest existing folder of the destination and checks it
 * before reporting bytes. Both handlers do their work as blocking tasks and answer with the spans
 * built here.
 */
#include "ui/setup_measure.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

#include "base/byte_size.hpp"
#include "base/html_escape.hpp"
#include "base/i18n.hpp"
#include "base/utf8_text.hpp"
#include "setup/setup_form.hpp"
#include "sys/folder_listing.hpp"
#include "sys/platform.hpp"
#include "ui/setup_page.hpp"
#include "web/blocking_work.hpp"
#include "web/form_body.hpp"
#include "web/handlers.hpp"

namespace quarrytide {

namespace fs = std::filesystem;

namespace {

using QueryMap = std::map<std::string, std::string, std::less<>>;

// The folders of one walk still to read, and how many workers are reading one now: the walk is
// over when both are none.
class WalkQueue {
 public:
  explicit WalkQueue(fs::path root) { waiting_.push_back(std::move(root)); }

  std::optional<fs::path> take() {
    std::unique_lock lock(mutex_);
    // An empty queue alone does not end the walk: a busy worker may still add subfolders. So
    // `take` returns none only when nothing waits and nobody is busy.
    changed_.wait(lock, [&] { return !waiting_.empty() || busy_ == 0; });
    if (waiting_.empty()) return std::nullopt;
    fs::path next = std::move(waiting_.front());
    waiting_.pop_front();
    // Counted as busy before the lock is released. Without this, another waiter could see `busy_`
    // at zero while this folder is still being read, and end the walk early.
    ++busy_;
    return next;
  }

  void done(std::vector<fs::path> found, std::uint64_t size, std::uint64_t files) {
    {
      std::lock_guard lock(mutex_);
      // New folders are queued in the same locked step that lowers `busy_`. Waiters therefore
      // never see `busy_` at zero while found folders are still missing from the queue.
      for (auto& folder : found) waiting_.push_back(std::move(folder));
      size_ += size;
      files_ += files;
      --busy_;
    }
    // Wakes both the takers and `close`, which wait on the same condition variable.
    changed_.notify_all();
  }

  MeasuredBytes total() {
    std::lock_guard lock(mutex_);
    return {.size = size_, .files = files_};
  }

  // Lets a helper into the walk; false once the walk has ended.
  bool enter_helper() {
    std::lock_guard lock(mutex_);
    // Once the walk is closed, a helper that starts late returns without reading or counting
    // anything.
    if (closed_) return false;
    ++helpers_;
    return true;
  }

  void leave_helper() {
    {
      std::lock_guard lock(mutex_);
      --helpers_;
    }
    // Lets `close` see `helpers_` reach zero.
    changed_.notify_all();
  }

  // Ends the walk for helpers still to start and waits for those in it to leave.
  void close() {
    std::unique_lock lock(mutex_);
    // Closing under the lock means no helper can enter after this point. The wait then covers
    // exactly the helpers that entered before it.
    closed_ = true;
    changed_.wait(lock, [&] { return helpers_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<fs::path> waiting_;
  // Folders taken but not yet handed back through `done`.
  unsigned busy_ = 0;
  std::uint64_t size_ = 0;
  std::uint64_t files_ = 0;
  bool closed_ = false;
  unsigned helpers_ = 0;
};

// Reads folders of the walk until none is left to read.
void walk_folders(WalkQueue& queue, const FolderReader& reader, const StopFlag& stop) {
  // Ends when `take` returns none, which is when the whole walk is over for every worker.
  while (auto folder = queue.take()) {
    std::vector<fs::path> found;
    std::uint64_t size = 0;
    std::uint64_t files = 0;
    // Read once per folder: a stop lets the walk wind down at the next folder.
    if (!stop.stopped()) {
      // A folder that cannot be listed gives no entries and counts as empty.
      if (auto entries = reader(*folder)) {
        for (const auto& entry : *entries) {
          if (entry.kind == DiskEntry::Kind::Folder) {
            found.push_back(*folder / entry.name);
          } else if (entry.kind == DiskEntry::Kind::File) {
            ++files;
            size += entry.size;
          }
        }
      }
    }
    // Called on every path, even after a stop or a failed listing. Otherwise `busy_` would never
    // drop and every other worker would wait forever.
    queue.done(std::move(found), size, files);
  }
}

// Picks the first field, in the map's name order, whose name does not start with "source.".
std::string destination_of(const QueryMap& fields, const sys::Platform& platform) {
  std::string_view text;
  for (const auto& [name, value] : fields) {
    if (!name.starts_with("source.")) {
      text = value;
      break;
    }
  }
  text = trim_white_space(text);
  // Trims white space, then strips one pair of surrounding double quotes, then a "local:" prefix.
  // For example `  "local:~/bak" ` becomes `~/bak` before the home folder is expanded. The `size()
  // > 1` check keeps a lone `"` from being read as a pair.
  if (text.size() > 1 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
  if (text.size() >= 6 && text.starts_with("local:")) text.remove_prefix(6);
  return expand_home(text, platform);
}

// Where removable disks are mounted: a destination whose nearest folder is one of these is on a
// disk that is not there.
bool is_removable_mount_root(const fs::path& folder) {
  const fs::path normal = folder.lexically_normal();
  const auto same = [](const fs::path& a, std::string_view b) {
    fs::path left = a;
    fs::path right(b);
    // Drops a trailing separator, so "/mnt/" compares equal to "/mnt". For "/" itself the parent
    // is "/" again.
    if (!left.has_filename()) left = left.parent_path();
    return left == right;
  };
  for (const std::string_view root : {"/", "/Volumes", "/mnt", "/media", "/run/media"}) {
    if (same(normal, root)) return true;
  }
  fs::path trimmed = normal;
  if (!trimmed.has_filename()) trimmed = trimmed.parent_path();
  const fs::path parent = trimmed.parent_path();
  // A folder directly under "/media" or "/run/media" also counts. For example "/media/<user>/"
  // becomes "/media/<user>", whose parent is "/media", so it matches. "/media/<user>/disk" does
  // not match.
  return same(parent, "/media") || same(parent, "/run/media");
}

QueryMap query_map(const FormPairs& pairs) {
  QueryMap map;
  // A repeated name keeps its last value.
  for (const auto& [name, value] : pairs) map.insert_or_assign(name, value);
  return map;
}

}  // namespace

StopFlag::StopFlag(std::weak_ptr<void> request) : request_(std::move(request)) {
  const std::weak_ptr<void> empty;
  // Owner comparison against an empty `weak_ptr` tells whether `request` was ever bound to an
  // owner. An unbound one always reads as expired, and watching it would stop every walk at once.
  watches_request_ = request_.owner_before(empty) || empty.owner_before(request_);
}

bool StopFlag::stopped() const {
  // A relaxed load is enough because no other data is published through the flag.
  return set_.load(std::memory_order_relaxed) || (watches_request_ && request_.expired());
}

FolderReader system_folder_reader() {
  return [](const fs::path& folder) { return sys::list_folder(folder); };
}

std::optional<Measured> measure_folder_size(const std::string& path, const StopFlag& stop, const FolderReader& reader,
                                            unsigned workers, const StartHelper& start) {
  if (path.empty()) return std::nullopt;
  // A path that is not an existing folder is reported as missing rather than as no answer.
  if (!sys::is_folder(path)) return MeasuredMissing{};
  // Shared with the helpers: one that starts late finds the walk closed and leaves it alone.
  struct Walk {
    Walk(fs::path root, FolderReader read, const StopFlag& stopped)
        : queue(std::move(root)), reader(std::move(read)), stop(stopped) {}
    WalkQueue queue;
    FolderReader reader;
    const StopFlag& stop;
  };
  // Held by a `shared_ptr` so that posted helpers keep the queue, reader and stop reference alive
  // even if they start after this function has returned.
  auto walk = std::make_shared<Walk>(fs::path(path), reader, stop);
  if (start) {
    // Starts `workers` - 1 helpers. With 0 or 1 workers none are started and the calling thread
    // walks alone.
    for (unsigned i = 1; i < workers; ++i) {
      start([walk] {
        if (!walk->queue.enter_helper()) return;
        walk_folders(walk->queue, walk->reader, walk->stop);
        walk->queue.leave_helper();
      });
    }
  }
  // The calling thread always walks too, so the measurement finishes even if no helper ever
  // starts.
  walk_folders(walk->queue, walk->reader, walk->stop);
  // Must come before reading the totals, so that every helper that entered has called its last
  // `done`.
  walk->queue.close();
  // A stopped walk gives no answer, even though partial totals exist.
  if (stop.stopped()) return std::nullopt;
  return walk->queue.total();
}

FreeSpace free_space_of(const QueryMap& fields, const sys::Platform& platform) {
  SetupForm sources_form;
  for (const auto& [name, value] : fields) {
    // Only the "source." fields go into this form. They are used for the location check at the
    // end.
    if (name.starts_with("source.")) sources_form.fields.emplace(name, value);
  }
  const std::string destination = destination_of(fields, platform);
  std::optional<fs::path> found;
  for (fs::path at(destination); !at.empty(); at = at.parent_path()) {
    if (sys::is_folder(at)) {
      found = at;
      break;
    }
    // A path's root is its own parent. This stops the climb there, and a relative path stops when
    // its parent becomes empty.
    if (at == at.parent_path()) break;
  }
  // An empty destination means nothing to show. A named destination with no existing folder above
  // it is reported as missing.
  if (!found) return destination.empty() ? FreeSpace{} : FreeSpace{FreeMissing{}};
  const std::optional<std::uint64_t> free = sys::free_bytes(*found);
  if (!free) return FreeMissing{};
  // Checked in this order: a disk without a readable free figure or a removable mount root is
  // missing. The location check runs only for a destination on a disk that is there. For example,
  // "/mnt/disk/backups" with only "/mnt" existing gives missing.
  if (is_removable_mount_root(*found)) return FreeMissing{};
  if (auto refused = check_folder_location(destination, setup_sources(sources_form, platform))) return *refused;
  return FreeBytes{.size = *free};
}

std::string measured_message(const std::optional<Measured>& measured) {
  if (!measured) return {};
  if (std::holds_alternative<MeasuredMissing>(*measured)) return message_text("measured-missing");
  const auto& bytes = std::get<MeasuredBytes>(*measured);
  // The size is formatted as text. The file count is passed as a plain number.
  return message_text_with_args("measured-bytes", {{"size", byte_size_text(bytes.size)}, {"files", bytes.files}});
}

std::string free_message(const FreeSpace& free) {
  return std::visit(
      [](const auto& value) -> std::string {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return {};
        } else if constexpr (std::is_same_v<T, FreeMissing>) {
          return message_text("free-missing");
        } else if constexpr (std::is_same_v<T, FreeBytes>) {
          return message_text_with_args("free-bytes", {{"size", byte_size_text(value.size)}});
        } else {
          return display_setup_error(value);
        }
      },
      free);
}

std::string render_size_span(const std::optional<Measured>& measured) {
  std::string out = "<span";
  // A missing folder gets the warning class and `data-missing`. No answer gives a bare empty span.
  if (measured && std::holds_alternative<MeasuredMissing>(*measured)) out += " class=\"warning-text\" data-missing";
  if (measured) {
    if (const auto* bytes = std::get_if<MeasuredBytes>(&*measured)) {
      out += " data-bytes=\"" + std::to_string(bytes->size) + "\"";
    }
  }
  out += '>';
  append_html_escaped(out, measured_message(measured));
  out += "</span>";
  return out;
}

std::string render_free_span(const FreeSpace& free, std::string_view short_text) {
  std::string out = "<span";
  // A missing disk and a refused destination both get the warning class, but only the missing disk
  // gets `data-missing`.
  if (std::holds_alternative<FreeMissing>(free) || std::holds_alternative<SetupError>(free)) {
    out += " class=\"warning-text\"";
  }
  if (std::holds_alternative<FreeMissing>(free)) out += " data-missing";
  const auto* bytes = std::get_if<FreeBytes>(&free);
  if (bytes) out += " data-bytes=\"" + std::to_string(bytes->size) + "\"";
  out += '>';
  append_html_escaped(out, free_message(free));
  out += "</span>\n";
  // The hidden short-space warning follows only a free figure.
  if (bytes) {
    out += "<span class=\"warning-text\" data-short hidden>";
    append_html_escaped(out, short_text);
    out += "</span>";
  }
  return out;
}

Handler folder_size_handler(FolderReader reader) {
  return [reader = std::move(reader)](WebRequest& request, Respond respond) {
    auto pairs = read_form_pairs(request.query);
    // A query string that cannot be read is answered with 400 and the reason.
    if (!pairs) return respond(plain_text_response(400, query_string_refusal(pairs.error())));
    const QueryMap query = query_map(*pairs);
    // Takes the value of the first parameter in name order, whatever its name. An empty query
    // measures an empty path, which gives an empty span.
    const std::string_view given = query.empty() ? std::string_view() : std::string_view(query.begin()->second);
    // Bound to the request's lifetime, so an ended connection stops the walk at its next folder.
    auto stop = std::make_shared<StopFlag>(request.lifetime);
    StartHelper start;
    // Without a blocking pool, `start` stays empty and the task's thread walks alone.
    if (request.blocking != nullptr) {
      start = [blocking = request.blocking](std::function<void()> helper) { blocking->post(std::move(helper)); };
    }
    answer_from_blocking_task(request, std::move(respond),
                              [reader, stop, start, given = std::string(trimmed_unquoted(given))]() -> TaskAnswer {
                                std::optional<Measured> measured;
                                try {
                                  // Four workers: the task's own thread plus up to three helpers.
                                  measured = measure_folder_size(expand_home(given), *stop, reader, 4, start);
                                } catch (const std::exception&) {
                                  measured.reset();  // an unexpected failure shows nothing
                                }
                                stop->set();
                                return html_response(render_size_span(measured));
                              });
  };
}

Handler free_space_handler(std::shared_ptr<ServerContext> server) {
  return [server = std::move(server)](WebRequest& request, Respond respond) {
    auto pairs = read_form_pairs(request.query);
    if (!pairs) return respond(plain_text_response(400, query_string_refusal(pairs.error())));
    // The query map is moved into the task, so nothing in it refers to the request.
    answer_from_blocking_task(request, std::move(respond), [server, query = query_map(*pairs)]() -> TaskAnswer {
      FreeSpace free;
      try {
        free = free_space_of(query, server_platform(*server));
      } catch (const std::exception&) {
        // An unexpected failure shows as a missing disk, with the warning, whereas a failed size
        // shows nothing.
        free = FreeMissing{};
      }
      return html_response(render_free_span(free, message_text("free-short")));
    });
  };
}

}  // namespace quarrytide
