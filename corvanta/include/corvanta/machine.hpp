// The `Machine`: every operating-system effect of the library — HTTP exchanges, TCP
// conversations, datagrams, child programs, the Windows toast, file operations, sleeping and the
// shared environment — goes through this one interface, so a delivery runs the same against the
// system and against a test double. One object is shared by reference counting between a
// notifier, its targets and their exchanges; implementations must accept calls from several
// delivery threads at once. Each operation has finished when it returns.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <corvanta/blocking/client.hpp>
#include <corvanta/duration.hpp>
#include <corvanta/error.hpp>

namespace corvanta {

class Environment;
class ExchangeTransport;

struct ConnectRequest {
  std::string address;  // "host:port", or a socket path when `local_socket` is set
  Duration connect_timeout = default_connect_timeout;
  Duration read_timeout = default_read_timeout;
  bool local_socket = false;
  bool tls_at_once = false;
  bool verify = true;
};

struct DatagramRequest {
  std::string data;
  std::string address;
  bool local_socket = false;
};

inline constexpr Duration default_command_timeout = Duration::from_seconds(60);

struct CommandRequest {
  std::string program;
  std::vector<std::string> arguments;
  std::vector<std::pair<std::string, std::string>> files;  // path, contents: placed before the start
  std::optional<std::string> input;
  // The child is killed when it has not ended by then.
  Duration timeout = default_command_timeout;
};

struct CommandOutput {
  std::string standard_output;
  std::string standard_error;
  int exit_status = 0;
};

struct ToastRequest {
  std::string app_id;
  std::string title;
  std::string body;
  std::optional<std::string> image_path;
};

// Whether a private file (0600, folders 0700) is asked for: the store and anything else that may
// hold secrets set it; the system implementation creates files and folders with these modes.
// What sits in a private folder is trusted as the program's own, so a private Read, WriteAtomic
// or CreateDir also refuses a folder (the file's, its "tmp", or the one created) that is a
// symbolic link, belongs to another user, or may be written by its group or others.
enum class FileAccess : std::uint8_t { Shared, Private };

// Read refuses folders and symbolic links (the file is opened without following links) and files
// larger than a non-zero limit; WriteAtomic writes a temporary file created exclusively in "tmp"
// beside the target and moves it over the target; Touch does not follow a link.
struct FileOp {
  enum class Kind : std::uint8_t { Stat, Read, Append, WriteAtomic, CreateDir, Remove, Touch };
  Kind kind = Kind::Stat;
  std::string path;
  std::uint64_t limit = 0;  // Read: the largest size accepted; 0 for none
  std::string contents;     // Append, WriteAtomic
  FileAccess access = FileAccess::Shared;

  static FileOp stat(std::string path) { return {Kind::Stat, std::move(path)}; }
  static FileOp read(std::string path, std::uint64_t limit, FileAccess access = FileAccess::Shared) {
    return {Kind::Read, std::move(path), limit, {}, access};
  }
  static FileOp write_atomic(std::string path, std::string contents, FileAccess access) {
    return {Kind::WriteAtomic, std::move(path), 0, std::move(contents), access};
  }
  static FileOp create_dir(std::string path, FileAccess access) {
    return {Kind::CreateDir, std::move(path), 0, {}, access};
  }
  static FileOp remove(std::string path) { return {Kind::Remove, std::move(path)}; }
  static FileOp touch(std::string path) { return {Kind::Touch, std::move(path)}; }
};

// The status of a path: absent, or present with its size and whether it is a regular file
// (folders and symbolic links are not).
struct FileStatus {
  bool present = false;
  bool regular = false;
  std::uint64_t size = 0;
};

// What a file operation gives: the status for Stat, the bytes for Read, nothing else otherwise.
struct FileOutput {
  FileStatus status;
  std::string bytes;
};

using HttpResult = std::expected<HttpResponse, Error>;
using FileResult = std::expected<FileOutput, Error>;

class Machine {
 public:
  virtual ~Machine() = default;

  [[nodiscard]] virtual HttpResult http_exchange(const HttpRequest& request) = 0;
  [[nodiscard]] virtual std::expected<std::shared_ptr<ExchangeTransport>, Error> tcp_connect(
      const ConnectRequest& request) = 0;
  [[nodiscard]] virtual std::expected<void, Error> send_datagram(const DatagramRequest& request) = 0;
  [[nodiscard]] virtual std::expected<CommandOutput, Error> run_command(const CommandRequest& request) = 0;
  [[nodiscard]] virtual std::expected<void, Error> show_toast(const ToastRequest& request) = 0;
  [[nodiscard]] virtual FileResult file_operation(const FileOp& operation) = 0;
  // Returns once the time has passed; cannot fail.
  virtual void sleep(Duration duration) = 0;
  // The environment (clock, random bytes, variables) the library reads.
  [[nodiscard]] virtual std::shared_ptr<const Environment> shared_handle() = 0;
};

}  // namespace corvanta
