/*
 * Fetches release files over https, extracts one named file from an archive held in memory, and
 * puts a new executable in place of its target. Staging writes the bytes, or a copy of a file, to
 * the target's `.partial` path. staged_version_refusal runs that staged program and compares the
 * version it reports. replace_with_staged then renames it over the target, optionally first
 * keeping a hard link to the old file, and flushes the folder. Each failure is returned as a value
 * that names the address or path involved.
 */
#include "update/release_download.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <corvanta/system_machine.hpp>

#include <fmt/core.h>

#include "base/utf8_text.hpp"
#include "rustic/bin.hpp"
#include "sys/child_process.hpp"
#include "sys/files.hpp"
#include "sys/unique_fd.hpp"

namespace quarrytide {

namespace {

// Each exchange allows 5 seconds to connect and 30 seconds for each read.
constexpr corvanta::Duration connect_timeout = corvanta::Duration::from_seconds(5);
constexpr corvanta::Duration read_timeout = corvanta::Duration::from_seconds(30);

struct ArchiveCloser {
  void operator()(archive* reader) const { archive_read_free(reader); }
};

// Trailing slashes are dropped first: `bin/` gives `bin`, `a/b/qt` gives `qt`, and `/` gives empty
// text.
std::string last_component(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The largest executable that is copied into place.
constexpr std::size_t executable_size_limit = std::size_t{1} << 30;

}  // namespace

std::expected<std::string, DownloadError> fetch_release_url(std::string_view url) {
  // Any address other than https is refused before a connection is made.
  if (!url.starts_with("https://")) {
    return std::unexpected(DownloadError{DownloadError::Download{std::string(url), "not an https address"}});
  }
  // The machine is created on the first call and shared by all later calls.
  static const std::shared_ptr<corvanta::SystemMachine> machine = corvanta::system_machine();
  corvanta::HttpRequest request{.method = corvanta::Method::Get,
                                .url = std::string(url),
                                .connect_timeout = connect_timeout,
                                .read_timeout = read_timeout,
                                .body_limit = largest_release_download,
                                .follow_redirects = true};
  auto answer = machine->http_exchange(request);
  if (!answer) {
    return std::unexpected(DownloadError{DownloadError::Download{std::string(url), corvanta::to_text(answer.error())}});
  }
  // Only a 2xx status counts as success; 304 or 404, for example, becomes a Status error that
  // carries the code.
  if (answer->status < 200 || answer->status > 299) {
    return std::unexpected(DownloadError{DownloadError::Status{std::string(url), answer->status}});
  }
  return std::move(answer->body);
}

std::expected<std::string, DownloadError> extract_packed_file(std::string_view archive_url, std::string_view bytes,
                                                              std::string_view name, ArchiveFormat format) {
  auto missing = [&] {
    return std::unexpected(DownloadError{DownloadError::NoExecutable{std::string(archive_url), std::string(name)}});
  };
  // ArchiveCloser frees the reader on every return path; a failed allocation is reported the same
  // way as a missing file.
  std::unique_ptr<archive, ArchiveCloser> reader(archive_read_new());
  if (!reader) return missing();
  // A zip is read only as zip; any other format is read as tar, compressed with gzip or plain.
  if (format == ArchiveFormat::Zip) {
    archive_read_support_format_zip(reader.get());
  } else {
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
  }
  if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) return missing();
  archive_entry* entry = nullptr;
  while (archive_read_next_header(reader.get(), &entry) == ARCHIVE_OK) {
    const char* path = archive_entry_pathname(entry);
    // Entries match by their last path component, so `quarrytide-1.0/bin/quarrytide` matches the
    // name `quarrytide`. Directories, links and other entries that are not regular files are
    // skipped, and the first match wins.
    if (path == nullptr || archive_entry_filetype(entry) != AE_IFREG || last_component(path) != name) {
      continue;
    }
    // The header's size is not trusted: the bytes are counted as they come.
    std::string content;
    char buffer[64 * 1024];
    while (true) {
      la_ssize_t got = archive_read_data(reader.get(), buffer, sizeof buffer);
      // A read error partway through is reported as a missing file, never as partial content.
      if (got < 0) return missing();
      if (got == 0) break;
      // The limit is checked before appending, so content never exceeds largest_packed_file; a
      // file of exactly that size is accepted.
      if (content.size() + static_cast<std::size_t>(got) > largest_packed_file) {
        return std::unexpected(DownloadError{DownloadError::TooLarge{std::string(archive_url), std::string(name)}});
      }
      content.append(buffer, static_cast<std::size_t>(got));
    }
    return content;
  }
  return missing();
}

std::filesystem::path partial_path(const std::filesystem::path& target) {
  auto staged = target;
  staged += ".partial";
  return staged;
}

std::expected<std::filesystem::path, PlaceError> stage_executable(const std::filesystem::path& target,
                                                                  std::string_view bytes) {
  const auto staged = partial_path(target);
  std::error_code created;
  // Parent folders that are missing are created first.
  std::filesystem::create_directories(target.parent_path(), created);
  if (created) return std::unexpected(PlaceError{PlaceError::Kind::Write, staged.string(), created});
  // Mode 0755 lets the staged program be run for its version check.
  if (auto written = sys::write_new_file(staged, bytes, 0755); !written) {
    return std::unexpected(PlaceError{PlaceError::Kind::Write, staged.string(), written.error()});
  }
  return staged;
}

std::expected<std::filesystem::path, PlaceError> stage_copy(const std::filesystem::path& target,
                                                            const std::filesystem::path& source) {
  // The source is read with a 1 GiB limit, and a read failure is reported against the partial
  // path.
  auto bytes = sys::read_file_bytes(source, executable_size_limit);
  if (!bytes) return std::unexpected(PlaceError{PlaceError::Kind::Write, partial_path(target).string(), bytes.error()});
  return stage_executable(target, *bytes);
}

std::expected<void, PlaceError> replace_with_staged(const std::filesystem::path& staged,
                                                    const std::filesystem::path& target,
                                                    const std::optional<std::filesystem::path>& keep_old) {
  // Each failure before the rename removes the staged file, so a failed replace leaves no partial
  // file behind.
  auto failed = [&](std::error_code error) {
    std::error_code ignored;
    std::filesystem::remove(staged, ignored);
    return std::unexpected(PlaceError{PlaceError::Kind::Replace, target.string(), error});
  };
  std::error_code error;
  // keep_old is replaced by a hard link to the current target before the rename, so the old
  // program stays reachable under that name; if the target is missing, the link fails and so does
  // the replace.
  if (keep_old) {
    std::filesystem::remove(*keep_old, error);
    if (error) return failed(error);
    std::filesystem::create_hard_link(target, *keep_old, error);
    if (error) return failed(error);
  }
  // The rename replaces the target in one step; a flush failure after it does not remove the
  // staged path, because that path has already become the target.
  std::filesystem::rename(staged, target, error);
  if (error) return failed(error);
  if (auto flushed = sys::flush_folder(target.parent_path()); !flushed) {
    return std::unexpected(PlaceError{PlaceError::Kind::Replace, target.string(), flushed.error()});
  }
  return {};
}

std::expected<std::string, std::error_code> version_output(const std::filesystem::path& program) {
  // The program runs with the current environment and a 10-second limit; only its standard output
  // is kept.
  sys::ChildSpec spec{.program = program, .arguments = {"--version"}, .environment = sys::current_environment()};
  auto ran = sys::run_child_captured(spec, std::chrono::seconds(10));
  if (!ran) return std::unexpected(ran.error());
  return std::move(ran->out);
}

std::optional<std::string> staged_version_refusal(const std::filesystem::path& staged,
                                                  const SemanticVersion& expected) {
  auto answer = version_output(staged);
  // A program that cannot be run is refused with the error's message.
  if (!answer) return answer.error().message();
  auto reported = rustic_version_probe(*answer);
  // The output must parse as a version equal to the expected one; otherwise the refusal quotes the
  // trimmed output, or says `nothing` when it is empty.
  if (reported && *reported == expected) return std::nullopt;
  std::string said(trim_white_space(*answer));
  return fmt::format("it reports {}", said.empty() ? std::string("nothing") : said);
}

}  // namespace quarrytide
