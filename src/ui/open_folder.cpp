/*
 * Handles the two buttons that show a folder on the server's desktop. Each handler checks access,
 * does its work in a blocking task, and answers 204 on success or a folder-not-opened notice when
 * the desktop call fails. It answers not found to a non-local client, on a server without a
 * desktop, or when nothing can be located. The collection button names its item in one of two
 * ways: by repo, which resolves the collection's profile or one of its targets to a profile file,
 * or by an entry/source index pair into the profile's sources, which must exist on disk.
 */
#include "ui/open_folder.hpp"

#include <charconv>
#include <utility>

#include "base/settings_file.hpp"
#include "profiles/collection.hpp"
#include "profiles/profile_folders.hpp"
#include "server/desktop.hpp"
#include "server/notice.hpp"
#include "server/server_context.hpp"
#include "sys/file_manager.hpp"
#include "sys/platform.hpp"
#include "ui/setup_page.hpp"
#include "web/access.hpp"
#include "web/form_body.hpp"
#include "web/handlers.hpp"
#include "web/web_error.hpp"

namespace quarrytide {

namespace fs = std::filesystem;

namespace {

// Accepts decimal digits after at most one leading '+', with nothing after them: "+7" gives 7,
// while "", "+", "7x" and values past 64 bits give none.
std::optional<std::uint64_t> parse_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Every refusal below answers this same page-not-found.
const WebError not_found = web_error::NotFound{{MissingKind::Page}};

// The item a collection page's button names, or none when it names nothing that may be shown.
std::optional<fs::path> named_item(const Collection& collection, const std::optional<std::string>& repo,
                                   const std::optional<std::string>& source, const sys::Platform& platform) {
  // A repo field takes priority; the source field is used only when there is no repo.
  if (repo) {
    // The collection's own profile is matched first, then the first target with that name.
    const ProfileModel* found = collection.profile->name == *repo ? collection.profile : nullptr;
    for (const ProfileModel* target : collection.targets) {
      if (found == nullptr && target->name == *repo) found = target;
    }
    if (found == nullptr) return std::nullopt;
    const auto files = locate_profile_file(*found, platform);
    // Only the first located profile file is shown; a profile with none is refused.
    if (files.empty()) return std::nullopt;
    return files.front();
  }
  if (!source) return std::nullopt;
  const auto pair = parse_source_pair(*source);
  if (!pair) return std::nullopt;
  const auto& entries = collection.profile->sources;
  // Both indices are range-checked before use, the entry against the profile's sources and the
  // source against that entry's list.
  if (pair->first >= entries.size()) return std::nullopt;
  const auto& sources = entries[pair->first].sources;
  // An entry whose only source is "-" or starts with "opendal:" shows nothing, whatever the index.
  if (sources.size() == 1 && (sources.front() == "-" || sources.front().starts_with("opendal:"))) return std::nullopt;
  if (pair->second >= sources.size()) return std::nullopt;
  const fs::path item = sources[pair->second];
  std::error_code missing;
  // The path must exist; an error from the check counts as absent.
  if (!fs::exists(item, missing)) return std::nullopt;
  return item;
}

}  // namespace

std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_source_pair(std::string_view text) {
  // Splits at the first slash, so "1/2/3" fails because "2/3" is not a number.
  const auto slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const auto entry = parse_number(text.substr(0, slash));
  const auto source = parse_number(text.substr(slash + 1));
  if (!entry || !source) return std::nullopt;
  return std::pair(*entry, *source);
}

bool show_in_explorer(const fs::path& path, std::chrono::milliseconds limit) {
  if (sys::show_items_in_file_manager(path, limit)) return true;
  const fs::path parent = path.parent_path();
  // A path with no parent, or one that is its own parent such as a root, has no folder to fall
  // back to.
  if (parent.empty() || parent == path) return false;
  return open_on_desktop(parent.native(), limit);
}

Handler open_profiles_folder_post(std::shared_ptr<ServerContext> server, std::chrono::milliseconds limit) {
  return [server = std::move(server), limit](WebRequest& request, Respond respond) {
    extract_access(request, *server, [server, limit, respond](WebRequest& request, LocalClient client) {
      // Only the client's local flag is carried into the task with the server and the limit.
      answer_from_blocking_task(request, respond, [server, limit, local = client.local]() -> TaskAnswer {
        const sys::Platform& platform = server_platform(*server);
        const auto folder = config_dir("rustic", platform);
        // A missing config folder, a non-local client and a server without a desktop all answer
        // not found, before any desktop call.
        if (!folder || !local || !platform.has_desktop()) return std::unexpected(not_found);
        if (!open_on_desktop(folder->native(), limit)) return std::unexpected(web_error::Notice{notice::FolderNotOpened{}});
        return WebResponse{.status = 204};
      });
    });
  };
}

Handler open_folder_post(std::shared_ptr<ServerContext> server, std::chrono::milliseconds limit) {
  return [server = std::move(server), limit](WebRequest& request, Respond respond) {
    extract_access(request, *server, [server, limit, respond](WebRequest& request, LocalClient client) {
      const auto collection_name = request.parameter("collection");
      auto pairs = read_form_body(request);
      // A body that does not decode answers with its own error before any task runs.
      if (!pairs) return respond(std::move(pairs.error()));
      std::optional<std::string> repo;
      std::optional<std::string> source;
      for (const auto& [key, value] : *pairs) {
        // Only `repo` and `source` are read; other keys are skipped.
        auto* field = key == "repo" ? &repo : key == "source" ? &source : nullptr;
        if (field == nullptr) continue;
        // A second `repo` or a second `source` is refused with 422, even when its value is the
        // same.
        if (*field) return respond(plain_text_response(422, form_body_refusal("duplicate field `" + key + "`")));
        *field = value;
      }
      answer_from_blocking_task(
          request, respond,
          [server, limit, local = client.local, name = std::string(collection_name.value_or("")),
           repo = std::move(repo), source = std::move(source)]() -> TaskAnswer {
            const auto configuration = configuration_snapshot(*server);
            if (!configuration) return std::unexpected(not_found);
            const auto collection = find_collection(*configuration, name);
            // The local check shares the lookup's not-found answer, so an unknown collection and a
            // non-local client look alike.
            if (!collection || !local) return std::unexpected(not_found);
            const sys::Platform& platform = server_platform(*server);
            const auto item = named_item(*collection, repo, source, platform);
            if (!item || !platform.has_desktop()) return std::unexpected(not_found);
            if (!show_in_explorer(*item, limit)) return std::unexpected(web_error::Notice{notice::FolderNotOpened{}});
            return WebResponse{.status = 204};
          });
    });
  };
}

}  // namespace quarrytide
