#include "update/release_download.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <corvanta/system_machine.hpp>

#include <fmt/core.h>

#include "base/utf8_text.hpp"
#include "rustic/bin.hpp"
#include "sys/child_process.hpp"
#include "sys/unique_fd.hpp"

namespace quarrytide {

namespace {

constexpr corvanta::Duration connect_timeout = corvanta::Duration::from_seconds(5);
constexpr corvanta::Duration read_timeout = corvanta::Duration::from_seconds(30);

std::error_code last_error() { return {errno, std::generic_category()}; }

struct ArchiveCloser {
  void operator()(archive* reader) const { archive_read_free(reader); }
};

std::string last_component(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::expected<void, std::error_code> fsync_folder(const std::filesystem::path& folder) {
  sys::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(last_error());
  if (::fsync(fd.get()) != 0) return std::unexpected(last_error());
  return {};
}

}  // namespace

std::expected<std::string, DownloadError> fetch_release_url(std::string_view url) {
  if (!url.starts_with("https://")) {
    return std::unexpected(DownloadError{DownloadError::Download{std::string(url), "not an https address"}});
  }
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
  std::unique_ptr<archive, ArchiveCloser> reader(archive_read_new());
  if (!reader) return missing();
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
    if (path == nullptr || archive_entry_filetype(entry) != AE_IFREG || last_component(path) != name) {
      continue;
    }
    // The header's size is not trusted: the bytes are counted as they come.
    std::string content;
    char buffer[64 * 1024];
    while (true) {
      la_ssize_t got = archive_read_data(reader.get(), buffer, sizeof buffer);
      if (got < 0) return missing();
      if (got == 0) break;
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

namespace {

// Writes the staged file of `target` through `fill`, which writes the content to the descriptor.
template <typename Fill>
std::expected<std::filesystem::path, PlaceError> stage_with(const std::filesystem::path& target, Fill fill) {
  const auto staged = partial_path(target);
  auto failed = [&](std::error_code error) {
    ::unlink(staged.c_str());
    return std::unexpected(PlaceError{PlaceError::Kind::Write, staged.string(), error});
  };
  std::error_code created;
  std::filesystem::create_directories(target.parent_path(), created);
  if (created) return failed(created);
  if (::unlink(staged.c_str()) != 0 && errno != ENOENT) return failed(last_error());
  sys::UniqueFd fd(::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0755));
  if (!fd.valid()) return std::unexpected(PlaceError{PlaceError::Kind::Write, staged.string(), last_error()});
  // The mode is set whatever the umask.
  if (::fchmod(fd.get(), 0755) != 0) return failed(last_error());
  if (auto filled = fill(fd.get()); !filled) return failed(filled.error());
  if (::fsync(fd.get()) != 0) return failed(last_error());
  return staged;
}

std::expected<void, std::error_code> write_bytes(int fd, std::string_view bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    written += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

std::expected<std::filesystem::path, PlaceError> stage_executable(const std::filesystem::path& target,
                                                                  std::string_view bytes) {
  return stage_with(target, [&](int fd) { return write_bytes(fd, bytes); });
}

std::expected<std::filesystem::path, PlaceError> stage_copy(const std::filesystem::path& target,
                                                            const std::filesystem::path& source) {
  return stage_with(target, [&](int fd) -> std::expected<void, std::error_code> {
    sys::UniqueFd from(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!from.valid()) return std::unexpected(last_error());
    char buffer[1 << 16];
    while (true) {
      const ssize_t n = ::read(from.get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(last_error());
      if (n == 0) return {};
      if (auto written = write_bytes(fd, std::string_view(buffer, static_cast<std::size_t>(n))); !written) return written;
    }
  });
}

std::expected<void, PlaceError> replace_with_staged(const std::filesystem::path& staged,
                                                    const std::filesystem::path& target,
                                                    const std::optional<std::filesystem::path>& keep_old) {
  auto failed = [&](std::error_code error) {
    ::unlink(staged.c_str());
    return std::unexpected(PlaceError{PlaceError::Kind::Replace, target.string(), error});
  };
  if (keep_old) {
    if (::unlink(keep_old->c_str()) != 0 && errno != ENOENT) return failed(last_error());
    if (::link(target.c_str(), keep_old->c_str()) != 0) return failed(last_error());
  }
  if (::rename(staged.c_str(), target.c_str()) != 0) return failed(last_error());
  if (auto flushed = fsync_folder(target.parent_path()); !flushed) {
    return std::unexpected(PlaceError{PlaceError::Kind::Replace, target.string(), flushed.error()});
  }
  return {};
}

std::expected<std::string, std::error_code> version_output(const std::filesystem::path& program) {
  sys::ChildSpec spec{.program = program, .arguments = {"--version"}, .environment = sys::current_environment()};
  auto ran = sys::run_child_captured(spec, std::chrono::seconds(10));
  if (!ran) return std::unexpected(ran.error());
  return std::move(ran->out);
}

std::optional<std::string> staged_version_refusal(const std::filesystem::path& staged,
                                                  const SemanticVersion& expected) {
  auto answer = version_output(staged);
  if (!answer) return answer.error().message();
  auto reported = rustic_version_probe(*answer);
  if (reported && *reported == expected) return std::nullopt;
  std::string said(trim_white_space(*answer));
  return fmt::format("it reports {}", said.empty() ? std::string("nothing") : said);
}

}  // namespace quarrytide
