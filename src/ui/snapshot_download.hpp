// GET /collections/{collection}/repos/{repo}/snapshots/{id}/download: a snapshot, a folder of it
// as a zip archive, or one file unchanged, streamed from a `rustic dump` child as the answer's
// body. The server reads nothing of the repository itself: the child's standard output is the
// body, read on the runtime's reactor only when the connection can take more (so a slow client
// slows rustic through the full pipe), and its standard error goes to the log line by line.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "server/fault.hpp"
#include "server/subscription.hpp"
#include "sys/child_process.hpp"
#include "sys/unique_fd.hpp"
#include "web/reactor.hpp"
#include "web/web_error.hpp"
#include "web/web_message.hpp"

namespace quarrytide {

struct ServerContext;

// The download's file name: the last non-empty "/"-separated piece of `path`, or `fallback` when
// there is none; ".zip" added for a folder; then every character outside "!" to "~", every double
// quote and every backslash replaced by "_" (one "_" for a character of several bytes, and for
// each byte that is no UTF-8), so that the name stands safely in Content-Disposition.
[[nodiscard]] std::string download_archive_name(std::string_view path, std::string_view fallback, bool folder);

// The internal error that carries the fault's whole text with its cause (status 500).
[[nodiscard]] WebError snapshot_download_error(const Fault& fault);

// Whether a download's `path` could name something in a snapshot: no NUL byte and no "." or ".."
// component.
[[nodiscard]] bool download_path_is_usable(std::string_view path);

// Owns the dump child: dropped before the child was seen to end, it kills the child's process
// group; the child is then reaped.
class DumpChildGuard {
 public:
  explicit DumpChildGuard(std::unique_ptr<sys::ChildProcess> child) : child_(std::move(child)) {}
  DumpChildGuard(DumpChildGuard&&) = default;
  DumpChildGuard& operator=(DumpChildGuard&&) = delete;
  ~DumpChildGuard();

  sys::ChildProcess& child() { return *child_; }
  // Kills the child's group unless it was seen to end.
  void stop();

 private:
  std::unique_ptr<sys::ChildProcess> child_;
};

// The state of one download's body, polled by `stream_snapshot_dump`. Its stages only go forward:
// the output (the pipe passed on chunk by chunk), the end (the child's exit awaited), finished.
struct DumpStream {
  DumpStream(DumpChildGuard child, sys::UniqueFd output, std::shared_ptr<ServerContext> server, Reactor& reactor);

  enum class Stage { Output, End, Finished };
  DumpChildGuard child;
  sys::UniqueFd output;
  // The server whose stopping flag ends the body at once.
  std::shared_ptr<ServerContext> server;
  Reactor& reactor;
  std::unique_ptr<ReadableWatch> output_watch;
  std::unique_ptr<ReadableWatch> exit_watch;
  Subscription stop_watch;
  Stage stage = Stage::Output;
};

// One item of the body: a chunk of at most 4096 bytes read from the pipe, waiting (the pipe, the
// child's end or the stopping flag calls `wake`), the end once the child exited with 0, or a
// failure that cuts the body: the server stopping (the child killed), a read error, or a child that
// ended otherwise.
[[nodiscard]] BodyPoll stream_snapshot_dump(DumpStream& stream, const std::function<void()>& wake);

// The answer's body: the stream, polled by the transport.
class DumpBody final : public StreamedBody {
 public:
  explicit DumpBody(DumpStream stream) : stream_(std::move(stream)) {}
  BodyPoll poll(const std::function<void()>& wake) override { return stream_snapshot_dump(stream_, wake); }

 private:
  DumpStream stream_;
};

// Reads the child's standard error on the reactor to its end and writes each line to the log
// (target "rustic", the profile as context); bytes that are no UTF-8 become U+FFFD, and no line
// stops the reading. Runs by itself until the pipe ends or fails.
void download_log_task(Reactor& reactor, sys::UniqueFd errors, std::string profile);

// The handler of the download route, on the runtime's thread: 400 for a query it cannot read or a
// path that can name nothing in a snapshot, 404 for an id that is no snapshot id or a repository
// the collection lacks (no rustic runs for any of these), 500 when rustic cannot run; else 200
// with the file name and content type in the head and the body streamed from the dump.
Handler download_handler(std::shared_ptr<ServerContext> server);

}  // namespace quarrytide
