/*
 * Serves a snapshot's file or folder as a download streamed from a rustic dump child process.
 * `download_handler` checks the query, the path and the snapshot id, finds the repository's
 * profile and starts the child. It hands the child's stdout to a `DumpStream`, which the response
 * body polls through `stream_snapshot_dump`, while `DownloadLog` forwards the child's stderr to
 * the log. The stream moves from Output to End to Finished: it reads output until the end of the
 * stream, then waits for the child's exit. The body fails on a nonzero exit code, a read error or
 * a server shutdown.
 */
#include "ui/snapshot_download.hpp"

#include <utility>

#include "base/i18n.hpp"
#include "base/utf8_text.hpp"
#include "engine/rustic_steps.hpp"
#include "profiles/configuration.hpp"
#include "rustic/log_line.hpp"
#include "rustic/runner.hpp"
#include "rustic/snapshot.hpp"
#include "server/server_context.hpp"
#include "sys/stream_io.hpp"
#include "ui/snapshot_page.hpp"
#include "web/form_body.hpp"
#include "web/reactor.hpp"

namespace quarrytide {

namespace {

// Size of each body piece read from the child's stdout.
constexpr std::size_t chunk_bytes = 4096;
constexpr std::size_t error_read_bytes = 8192;
// Reads of standard error in one turn of the runtime before it lets others run.
constexpr int error_reads_per_turn = 16;

std::string fault_reason(const Fault& fault) { return debug_text(fault); }

// The child's standard error on its way to the log; kept alive by its armed watch.
class DownloadLog : public std::enable_shared_from_this<DownloadLog> {
 public:
  // `errors_` is declared before `watch_`, so the descriptor is already owned when the watch is
  // created on it.
  DownloadLog(Reactor& reactor, sys::UniqueFd errors, std::string profile)
      : errors_(std::move(errors)), watch_(reactor.watch_readable(errors_.get())), profile_(std::move(profile)) {}

  // Logs each complete line it reads and keeps any partial line in `pending_`. It returns for good
  // at the end of the stream or on a read error; otherwise it rearms the watch, and the captured
  // shared pointer keeps the object alive until the next call.
  void drain() {
    char buffer[error_read_bytes];
    for (int turn = 0; turn < error_reads_per_turn; ++turn) {
      const auto got = sys::read_available(errors_.get(), buffer);
      // `got` is an expected optional count: an empty optional means nothing can be read yet, and
      // a count of zero is the end of the stream.
      if (got && *got && **got > 0) {
        for (const std::string& line : split_child_lines(pending_, std::string_view(buffer, **got))) {
          log_rustic_error_line(profile_, line);
        }
        continue;
      }
      // Nothing to read right now: leave the loop and wait on the watch.
      if (got && !*got) break;
      // The end of the stream, or a read error: the rest goes out, and the task ends.
      if (const auto rest = flush_child_line(pending_)) log_rustic_error_line(profile_, *rest);
      return;
    }
    // Reached after a would-block or after `error_reads_per_turn` reads that all returned data.
    watch_->arm([self = shared_from_this()] { self->drain(); });
  }

 private:
  sys::UniqueFd errors_;
  std::unique_ptr<ReadableWatch> watch_;
  std::string profile_;
  // A partial line carried between reads until its newline arrives or the stream ends.
  std::string pending_;
};

WebResponse not_found(MissingKind kind) {
  return web_error_response(web_error::NotFound{Missing{.kind = kind, .text = {}}});
}

}  // namespace

// Takes the last non-empty path component, so trailing slashes are skipped: "docs/photos/" gives
// "photos", while "/" or "" gives `fallback`. Any byte outside '!'..'~', and any quote or
// backslash, becomes '_'. UTF-8 continuation bytes are dropped, so each non-ASCII character
// becomes a single '_' and "my file.txt" becomes "my_file.txt", which fits inside the quoted
// header value.
std::string download_archive_name(std::string_view path, std::string_view fallback, bool folder) {
  std::string_view last;
  std::string_view rest = path;
  while (!rest.empty()) {
    const auto slash = rest.rfind('/');
    const std::string_view piece = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
    if (!piece.empty()) {
      last = piece;
      break;
    }
    rest = rest.substr(0, slash);
  }
  std::string name = valid_utf8(last.empty() ? fallback : last);
  if (folder) name += ".zip";
  std::string safe;
  safe.reserve(name.size());
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) == 0x80) continue;  // the rest of a character already replaced
    safe += byte >= '!' && byte <= '~' && byte != '"' && byte != '\\' ? c : '_';
  }
  return safe;
}

WebError snapshot_download_error(const Fault& fault) { return web_error::Internal{fault_chain_text(fault)}; }

// Refuses a NUL byte and any component that is exactly "." or ".."; empty components pass, so
// "a/../b" is refused but "a//b" is accepted.
bool download_path_is_usable(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return false;
  while (!path.empty()) {
    const auto slash = path.find('/');
    const std::string_view piece = path.substr(0, slash);
    if (piece == "." || piece == "..") return false;
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return true;
}

// Stops a child that has not exited; the reset after it then reaps the child.
DumpChildGuard::~DumpChildGuard() {
  if (!child_) return;
  stop();
  // Reaped here: after the kill this takes no time.
  child_.reset();
}

// A child whose exit is already recorded is left alone.
void DumpChildGuard::stop() {
  if (child_ && !child_->exit()) child_->stop();
}

DumpStream::DumpStream(DumpChildGuard child, sys::UniqueFd output, std::shared_ptr<ServerContext> server,
                       Reactor& reactor)
    : child(std::move(child)), output(std::move(output)), server(std::move(server)), reactor(reactor) {}

// Called for each body piece. `wake` is registered for shutdown, stdout readiness and the child's
// exit, so the body is polled again when any of these changes.
BodyPoll stream_snapshot_dump(DumpStream& stream, const std::function<void()>& wake) {
  const bool stopping = stream.server->shutdown.is_set();
  if (stream.stage == DumpStream::Stage::Output) {
    // Registers the shutdown wake once per stream, so a shutdown during a long wait still triggers
    // a new poll.
    if (!stream.stop_watch.active() && !stopping) stream.stop_watch = stream.server->shutdown.on_set(wake);
    // On shutdown the output is dropped, and the End stage reports the stop as a failure.
    if (stopping) {
      stream.output_watch.reset();
      stream.output.reset();
      stream.stage = DumpStream::Stage::End;
    } else {
      // A fresh buffer of `chunk_bytes` for each read, shrunk to the count so the piece holds only
      // the bytes read.
      std::string chunk(chunk_bytes, '\0');
      const auto got = sys::read_available(stream.output.get(), chunk);
      if (got && *got && **got > 0) {
        chunk.resize(**got);
        return BodyPoll::piece(std::move(chunk));
      }
      // Nothing available yet: arm the readable watch, created only once, and wait.
      if (got && !*got) {
        if (!stream.output_watch) stream.output_watch = stream.reactor.watch_readable(stream.output.get());
        stream.output_watch->arm(wake);
        return BodyPoll::waiting();
      }
      stream.output_watch.reset();
      stream.output.reset();
      // A read error fails the body at once and stops the child without waiting for its exit.
      if (!got) {
        stream.stage = DumpStream::Stage::Finished;
        stream.stop_watch.reset();
        stream.child.stop();
        return BodyPoll::failed(std::error_code(got.error(), std::generic_category()).message());
      }
      // End of the stream: fall through and check the exit in the same poll.
      stream.stage = DumpStream::Stage::End;
    }
  }
  if (stream.stage == DumpStream::Stage::End) {
    const auto finish = [&](BodyPoll item) {
      stream.stage = DumpStream::Stage::Finished;
      stream.stop_watch.reset();
      stream.exit_watch.reset();
      stream.child.stop();
      return item;
    };
    if (stopping) return finish(BodyPoll::failed(fault_reason(Fault{Fault::Stopping{}})));
    sys::ChildProcess& child = stream.child.child();
    // The pidfd closes once the end is seen: no watch may hold it then.
    stream.exit_watch.reset();
    // A failing `check_exit` or a nonzero exit code fails the body; an empty result means the
    // child is still running, so the stream waits on its exit descriptor.
    const auto ended = child.check_exit();
    if (!ended) return finish(BodyPoll::failed(fault_reason(Fault{Fault::DumpFailed{}})));
    if (!*ended) {
      stream.exit_watch = stream.reactor.watch_readable(child.exit_descriptor());
      stream.exit_watch->arm(wake);
      return BodyPoll::waiting();
    }
    const bool succeeded = child.exit()->exit_code == 0;
    return finish(succeeded ? BodyPoll::done() : BodyPoll::failed(fault_reason(Fault{Fault::DumpFailed{}})));
  }
  // Once Finished, later polls only report done.
  return BodyPoll::done();
}

// The `DownloadLog` is kept alive only through the shared pointer that its armed watch captures.
void download_log_task(Reactor& reactor, sys::UniqueFd errors, std::string profile) {
  std::make_shared<DownloadLog>(reactor, std::move(errors), std::move(profile))->drain();
}

Handler download_handler(std::shared_ptr<ServerContext> server) {
  return [server = std::move(server)](WebRequest& request, Respond respond) {
    auto query = read_browse_query(request.query);
    if (!query) return respond(plain_text_response(400, query_string_refusal(query.error())));
    // Checked before any lookup, so a path with a NUL, "." or ".." is never passed to rustic.
    if (!download_path_is_usable(query->path)) {
      return respond(plain_text_response(
          400, query_string_refusal("path: invalid value: a NUL byte or a `.` or `..` component names nothing")));
    }
    const std::string collection(request.parameter("collection").value_or(""));
    const std::string repository(request.parameter("repo").value_or(""));
    const std::string snapshot(request.parameter("id").value_or(""));
    // The id goes on rustic's command line: nothing runs for a text that is not one.
    if (!check_snapshot_id(snapshot)) return respond(not_found(MissingKind::Snapshot));
    // A missing configuration, collection, repository or runner is answered as a missing
    // repository.
    const std::shared_ptr<const Configuration> configuration = configuration_snapshot(*server);
    const std::optional<Collection> found =
        configuration ? find_collection(*configuration, collection) : std::optional<Collection>();
    const ProfileModel* profile = found ? found->find_repository(repository) : nullptr;
    if (profile == nullptr || !configuration->services || !configuration->services->runner) {
      return respond(not_found(MissingKind::Repository));
    }
    if (request.reactor == nullptr) return respond(web_error_response(web_error::Internal{message_text("web-task-failed")}));

    // An empty path means the whole snapshot, which is sent as a zip like any path flagged `dir`.
    const bool folder = query->dir || query->path.empty();
    const Repository repo{profile};
    auto invocation = dump_invocation(repo, snapshot, query->path.empty() ? std::nullopt : std::optional(query->path),
                                      folder ? DumpArchive::Zip : DumpArchive::Content);
    // When no invocation can be built, the answer is that the snapshot was not found.
    if (!invocation) return respond(not_found(MissingKind::Snapshot));
    auto started = configuration->services->runner->start_child(*invocation);
    if (!started) {
      return respond(web_error_response(snapshot_download_error(Fault{Fault::CannotRunRustic{started.error()}})));
    }
    // From here on, the guard stops the child on every early return.
    DumpChildGuard child(std::move(*started));
    sys::UniqueFd output = child.child().take_stdout();
    sys::UniqueFd errors = child.child().take_stderr();
    if (!output.valid() || !errors.valid()) {
      return respond(web_error_response(snapshot_download_error(Fault{Fault::NotPiped{}})));
    }
    // stderr is read through its own reactor watch, apart from the body's polling.
    download_log_task(*request.reactor, std::move(errors), repo.profile_name());

    // For example, collection "photos" gives "photos-" followed by the first `short_id_length`
    // characters of the id.
    const std::string fallback = collection + "-" + snapshot.substr(0, short_id_length);
    WebResponse answer;
    answer.headers.set("content-type", folder ? "application/zip" : "application/octet-stream");
    answer.headers.set("content-disposition",
                       "attachment; filename=\"" + download_archive_name(query->path, fallback, folder) + "\"");
    // The stream takes over the child guard and the output descriptor; the body polls it until it
    // reaches Finished.
    answer.streamed = std::make_shared<DumpBody>(DumpStream(std::move(child), std::move(output), server, *request.reactor));
    respond(std::move(answer));
  };
}

}  // namespace quarrytide
