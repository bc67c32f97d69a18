/*
 * Serves a page's server-sent event stream. The handler checks access, parses the query and
 * answers with a streamed body whose poll method drives the stream. Each poll either sends one
 * piece (the opening comment, a page, a log update, a flash, a keep-alive) or says how long to
 * wait; subscriptions to changes, notices and shutdown wake it. Renders go through SharedRenders,
 * which merges streams asking for the same render into one job and wakes every waiter when it
 * ends. A stream re-renders when a change concerns its page, or when a time-dependent page reaches
 * its refresh time, each no sooner than the render gap.
 */
#include "web/event_stream.hpp"

#include <algorithm>
#include <charconv>
#include <deque>
#include <map>
#include <tuple>
#include <utility>
#include <vector>

#include "base/clock.hpp"
#include "base/hex.hpp"
#include "base/i18n.hpp"
#include "server/server_context.hpp"
#include "web/access.hpp"
#include "web/blocking_work.hpp"
#include "web/flash.hpp"
#include "web/form_body.hpp"
#include "web/web_error.hpp"

namespace quarrytide {

namespace {

// A reading of the stream's monotonic clock; only differences mean anything.
using StreamInstant = std::chrono::nanoseconds;

// How far off a time-dependent re-render may be waited for at most: thirty years.
constexpr auto longest_refresh_wait = std::chrono::seconds(946'080'000);

// A decimal integer as the query's numbers are written: an optional "+", a "-" only where the
// type is signed, digits only.
template <typename Number>
std::expected<Number, std::string> read_number(std::string_view text) {
  if (text.empty()) return std::unexpected("cannot parse integer from empty string");
  std::string_view digits = text;
  // from_chars accepts no '+', and no '-' for unsigned types, so the signs are checked first.
  // Example: "+7" gives 7; "+" and "+-1" fail; "-3" fails for unsigned types; "-" alone fails for
  // signed ones.
  if (digits.front() == '+') {
    digits.remove_prefix(1);
    if (digits.empty() || digits.front() < '0' || digits.front() > '9') {
      return std::unexpected("invalid digit found in string");
    }
  } else if (digits.front() == '-' && (!std::is_signed_v<Number> || digits.size() == 1)) {
    return std::unexpected("invalid digit found in string");
  }
  Number value{};
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // A range error reads as "too small" only after a leading '-', so an int64 of
  // "-99999999999999999999" reports "too small".
  if (error == std::errc::result_out_of_range) {
    return std::unexpected(digits.front() == '-' ? "number too small to fit in target type"
                                                 : "number too large to fit in target type");
  }
  if (error != std::errc() || end != digits.data() + digits.size()) {
    return std::unexpected("invalid digit found in string");
  }
  return value;
}

// The clock of the server's services; the system's before the server has any.
std::shared_ptr<const Clock> server_clock(const ServerContext& server) {
  const std::shared_ptr<Services> services = services_snapshot(server);
  // Before services exist the system clock is used, so a stream started early still has a clock.
  return services ? services->clock : system_clock();
}

// One render of a page, shared by the streams that asked for it while it ran.
struct RenderJob {
  bool done = false;
  std::optional<EventsPage> page;  // none: the render failed
  // The callbacks of every stream that joined this job; each is called once when the job is done,
  // and then the list is cleared.
  std::vector<std::function<void()>> waiting;
};

// What makes two renders the same: the page's scope, the log cursor, the language, the local
// client flag, the base path and the change counter at the render's start.
using RenderKey = std::tuple<std::optional<std::string>, std::optional<std::string>, std::optional<std::int64_t>,
                             std::optional<std::pair<std::int64_t, std::uint64_t>>, std::optional<std::uint64_t>,
                             const void*, bool, std::string, std::uint64_t>;

}  // namespace

// The renders that run now, by what they render; used on the runtime's thread only.
class SharedRenders : public std::enable_shared_from_this<SharedRenders> {
 public:
  struct Ask {
    std::shared_ptr<ServerContext> server;
    std::shared_ptr<const EventsRenderer> render;
    LiveQuery scope;
    bool local_client = false;
    std::string base;
    std::shared_ptr<const MessageBundle> language;
    std::uint64_t counter = 0;
    BlockingWork* blocking = nullptr;
  };

  // The render of `ask`: the one that runs, or a new one on the blocking pool. `wake` is called
  // when it is done.
  std::shared_ptr<RenderJob> join(Ask ask, std::function<void()> wake) {
    // The language enters the key by its bundle's address, so two streams share a render only when
    // they hold the same bundle object. The counter is in the key too, so a stream asking after a
    // change starts a fresh render rather than joining one begun before it.
    RenderKey key{ask.scope.collection,
                  ask.scope.repo,
                  ask.scope.run,
                  ask.scope.log ? std::optional(std::pair(ask.scope.log->run, ask.scope.log->at)) : std::nullopt,
                  ask.scope.from,
                  ask.language.get(),
                  ask.local_client,
                  ask.base,
                  ask.counter};
    // A running job with the same key gets one more waiter, and this ask is dropped.
    if (const auto found = running_.find(key); found != running_.end()) {
      found->second->waiting.push_back(std::move(wake));
      return found->second;
    }
    auto job = std::make_shared<RenderJob>();
    job->waiting.push_back(std::move(wake));
    running_.emplace(key, job);
    // The work holds the job rather than any stream, so the job gets its page even when every
    // stream that asked has gone.
    auto work = [job, server = ask.server, render = ask.render, scope = std::move(ask.scope),
                 local = ask.local_client, base = ask.base] { job->page = (*render)(*server, scope, local, base); };
    auto then = [self = shared_from_this(), job, key = std::move(key)](const std::string& failure) {
      if (!failure.empty()) job->page.reset();
      job->done = true;
      // The entry is erased before the waiters run, so any later join with this key starts a new
      // render rather than joining a finished job.
      if (const auto found = self->running_.find(key); found != self->running_.end() && found->second == job) {
        self->running_.erase(found);
      }
      for (const auto& wake : std::exchange(job->waiting, {})) wake();
    };
    // Without a blocking pool, the render and then the continuation run inline, so the returned
    // job is already done.
    if (ask.blocking) {
      ask.blocking->run(ask.language, std::move(work), std::move(then));
    } else {
      std::string failure;
      try {
        CurrentLanguageOverride in_language(ask.language);
        work();
      } catch (const std::exception& e) {
        failure = e.what();
        if (failure.empty()) failure = "failed";
      } catch (...) {
        failure = "failed";
      }
      then(failure);
    }
    return job;
  }

 private:
  std::map<RenderKey, std::shared_ptr<RenderJob>> running_;
};

namespace {

// The HEAD answer's body: nothing.
class NoBody final : public StreamedBody {
 public:
  // A HEAD answer gets the stream's headers but ends at the first poll.
  BodyPoll poll(const std::function<void()>&) override { return BodyPoll::done(); }
};

struct StreamStart {
  std::shared_ptr<ServerContext> server;
  std::shared_ptr<const EventsRenderer> render;
  std::shared_ptr<SharedRenders> renders;
  EventStreamTimes times;
  std::shared_ptr<const Clock> clock;
  EventsQuery query;
  std::string base;
  std::shared_ptr<const MessageBundle> language;
  bool local_client = false;
  bool reconnecting = false;  // the request carries "last-event-id"
  BlockingWork* blocking = nullptr;
};

// One open stream: the state it keeps between two polls of the transport.
class EventStreamBody final : public StreamedBody {
 public:
  explicit EventStreamBody(StreamStart start)
      : server_(std::move(start.server)),
        render_(std::move(start.render)),
        renders_(std::move(start.renders)),
        times_(start.times),
        clock_(std::move(start.clock)),
        collection_(std::move(start.query.collection)),
        repo_(std::move(start.query.repo)),
        run_(start.query.run),
        from_(start.query.from),
        last_hash_(start.query.h),
        base_(std::move(start.base)),
        language_(std::move(start.language)),
        local_client_(start.local_client),
        blocking_(start.blocking),
        // A page opened after an action shows the notices sent since the action; a reconnecting
        // stream only the new ones.
        notices_(start.query.n && !start.reconnecting ? server_->ui_events.subscribe_from(*start.query.n)
                                                       : server_->ui_events.subscribe()) {
    // Both instants start at now, so the first keep-alive comes one interval after opening, and a
    // change's render gap counts from opening.
    const auto now = clock_->monotonic_now();
    last_render_at_ = now;
    last_sent_ = now;
    // Only a first connection takes the log cursor from the query; a reconnecting stream starts
    // without one.
    if (start.query.log && start.query.at && !start.reconnecting) {
      log_cursor_ = LogCursor{*start.query.log, *start.query.at};
    }
    const auto value = server_->changes.current();
    seen_version_ = value.counter;
    // When the query's v shows the page is current, the stream is primed and its first render is
    // quiet: it records the hash without sending. Current means counter equal to v; on a
    // collection page, no whole-site change and no change to the collection after v. Example:
    // counter 12 and v 12 without a collection is current; v 10 with the collection last changed
    // at 9 and all_changed_at 5 is current too.
    if (!start.reconnecting && start.query.v) {
      const auto v = *start.query.v;
      bool current = false;
      if (v <= value.counter) {
        if (!collection_) {
          current = value.counter == v;
        } else {
          const auto entry = value.per_collection.find(*collection_);
          current = value.all_changed_at <= v && (entry == value.per_collection.end() || entry->second <= v);
        }
      }
      primed_ = current;
      quiet_once_ = current;
      // Later changes are judged against v, so only changes after the client's page trigger a
      // render.
      seen_counter_ = v;
    }
  }

  BodyPoll poll(const std::function<void()>& wake) override {
    // The first poll registers the wake callbacks and sends ": live". After that the loop handles
    // one state per turn, in order: end or shutdown, a queued log event, a running render, a
    // scheduled render, the first render, flashes, new changes, and the refresh time.
    if (!opened_) {
      opened_ = true;
      wake_ = wake;
      on_change_ = server_->changes.on_change(wake);
      on_notice_ = server_->ui_events.on_send(wake);
      on_shutdown_ = server_->shutdown.on_set(wake);
      return send(": live\n\n");
    }
    for (;;) {
      if (ended_ || server_->shutdown.is_set()) return BodyPoll::done();
      if (pending_) return send(*std::exchange(pending_, std::nullopt));
      if (job_) {
        // While the shared render runs, only the keep-alive can interrupt the wait; the job's
        // waiter list wakes the stream when the render ends.
        if (!job_->done) return wait(std::nullopt);
        // finish_render may send nothing, as with a quiet render or an unchanged page, and still
        // queue a log event; continue lets the loop pick that up.
        if (auto message = finish_render(*std::exchange(job_, nullptr))) return send(std::move(*message));
        continue;
      }
      const auto now = clock_->monotonic_now();
      if (render_at_) {
        if (now < *render_at_) return wait(render_at_);
        render_at_.reset();
        start_render(false);
        continue;
      }
      const bool quiet = std::exchange(quiet_once_, false);
      // A stream that is not primed renders at once. A primed stream renders quietly once, because
      // v said the client's page is current.
      if (quiet || !primed_) {
        start_render(quiet);
        continue;
      }
      if (auto flash = next_flash()) return send(std::move(*flash));
      const auto value = server_->changes.current();
      // Every counter change is noted, but only one that concerns this page schedules a render. It
      // is set render_gap after the previous render, which may already be past and so make it
      // immediate.
      if (value.counter != seen_version_) {
        seen_version_ = value.counter;
        if (concerns_page(value)) render_at_ = last_render_at_ + times_.render_gap;
        continue;
      }
      std::optional<StreamInstant> refresh_at;
      if (next_refresh_) {
        // changes_at is a wall-clock time. The time left is clamped to between zero and the
        // longest wait, then added to the monotonic now, so the wait itself runs on the stream's
        // clock.
        const auto left = std::clamp<std::chrono::nanoseconds>(*next_refresh_ - clock_->clock_now(),
                                                               std::chrono::nanoseconds::zero(), longest_refresh_wait);
        // When that time has come, the render is scheduled through the same gap as a change would
        // be.
        if (left == std::chrono::nanoseconds::zero()) {
          next_refresh_.reset();
          render_at_ = last_render_at_ + times_.render_gap;
          continue;
        }
        refresh_at = now + left;
      }
      return wait(refresh_at);
    }
  }

 private:
  BodyPoll send(std::string message) {
    // Every piece sent restarts the keep-alive interval.
    last_sent_ = clock_->monotonic_now();
    return BodyPoll::piece(std::move(message));
  }

  // Nothing to send now: the keep-alive comment when the line was quiet for its interval, else
  // a wait until `until` or the keep-alive's time, whichever comes first.
  BodyPoll wait(std::optional<StreamInstant> until) {
    // Example: keep-alive 15 s, last piece at 100 s, now 110 s and until 120 s: the wait is
    // min(120, 115) − 110 = 5 s. At 115 s a ":" comment is sent instead.
    const StreamInstant keep_alive_at = last_sent_ + times_.keep_alive;
    const auto now = clock_->monotonic_now();
    if (now >= keep_alive_at) return send(":\n\n");
    return BodyPoll::waiting((until ? std::min(*until, keep_alive_at) : keep_alive_at) - now);
  }

  bool concerns_page(const ChangeSignalValue& value) const {
    // A page without a collection reacts to any change after its render. A collection page reacts
    // to a whole-site change, or a change to its own collection, after seen_counter_.
    if (!collection_) return value.counter > seen_counter_;
    if (value.all_changed_at > seen_counter_) return true;
    const auto entry = value.per_collection.find(*collection_);
    return entry != value.per_collection.end() && entry->second > seen_counter_;
  }

  // The next notice as a flash message, in this stream's language; those overwritten before
  // this stream read them are skipped.
  std::optional<std::string> next_flash() {
    // New notices are fetched only when the buffer is empty, and one call sends at most one flash,
    // so a burst goes out over several turns.
    if (unread_.empty()) {
      auto received = notices_.receive();
      for (auto& notice : received.events) unread_.push_back(std::move(notice));
    }
    if (unread_.empty()) return std::nullopt;
    const Notice notice = std::move(unread_.front());
    unread_.pop_front();
    // The flash is rendered in this stream's language, which need not be the language of the
    // request that raised the notice.
    CurrentLanguageOverride in_language(language_);
    const auto block = render_flash(Flash{notice_message(notice), notice_level(notice)});
    return "event: flash\n" + sse_data_lines(block) + "\n";
  }

  void start_render(bool quiet) {
    // The counter read here keys the shared render and becomes the id of the events it produces.
    last_render_at_ = clock_->monotonic_now();
    primed_ = true;
    const auto counter = server_->changes.current().counter;
    seen_version_ = counter;
    seen_counter_ = counter;
    render_id_ = std::to_string(counter);
    render_quiet_ = quiet;
    job_ = renders_->join(SharedRenders::Ask{.server = server_,
                                             .render = render_,
                                             .scope = LiveQuery{.run = run_,
                                                                .log = log_cursor_,
                                                                .collection = collection_,
                                                                .repo = repo_,
                                                                .from = from_,
                                                                .v = counter},
                                             .local_client = local_client_,
                                             .base = base_,
                                             .language = language_,
                                             .counter = counter,
                                             .blocking = blocking_},
                          wake_);
  }

  // What a finished render sends first, if anything; the stream ends when the render failed or
  // the page is gone, in the latter case after a "gone" event that tells the page so.
  std::optional<std::string> finish_render(const RenderJob& job) {
    // A failed render ends the stream without sending anything.
    if (!job.page) {
      ended_ = true;
      return std::nullopt;
    }
    if (const auto* gone = std::get_if<events_page::Gone>(&*job.page)) {
      ended_ = true;
      return "event: gone\n" + sse_data_lines(gone->html) + "\n";
    }
    const auto* with_log = std::get_if<events_page::PageWithLog>(&*job.page);
    const auto* content = std::get_if<events_page::Content>(&*job.page);
    const std::string& html = with_log ? with_log->html : content->html;
    // The page's next time-dependent change is kept for poll's refresh wait.
    next_refresh_ = with_log ? with_log->changes_at : content->changes_at;
    const auto hash = fnv1a_64(html);
    // A quiet render only records the hash, so the next page is sent only if it differs from what
    // the client shows; the log cursor stays as it was.
    if (render_quiet_) {
      last_hash_ = hash;
      return std::nullopt;
    }
    log_cursor_ = with_log ? std::optional(LogCursor{with_log->run, with_log->position}) : std::nullopt;
    // A log update is queued behind the page, or sent on its own when the page's hash is
    // unchanged.
    if (with_log && with_log->lines) {
      pending_ = "event: log\nid: " + render_id_ + "\n" + sse_data_lines(*with_log->lines) + "\n";
    }
    // Example: with no previous hash the page is sent. With the same hash as before, only the
    // queued log event goes out, if there is one.
    if (!last_hash_ || *last_hash_ != hash) {
      last_hash_ = hash;
      return "id: " + render_id_ + "\n" + sse_data_lines(html) + "\n";
    }
    return std::exchange(pending_, std::nullopt);
  }

  std::shared_ptr<ServerContext> server_;
  std::shared_ptr<const EventsRenderer> render_;
  std::shared_ptr<SharedRenders> renders_;
  EventStreamTimes times_;
  std::shared_ptr<const Clock> clock_;
  std::optional<std::string> collection_;
  std::optional<std::string> repo_;
  std::optional<std::int64_t> run_;
  std::optional<std::uint64_t> from_;
  std::optional<std::uint64_t> last_hash_;
  std::optional<Timestamp> next_refresh_;
  std::optional<LogCursor> log_cursor_;
  std::optional<std::string> pending_;
  std::string base_;
  std::shared_ptr<const MessageBundle> language_;
  bool local_client_ = false;
  BlockingWork* blocking_ = nullptr;
  UiEvents::Receiver notices_;
  std::deque<Notice> unread_;
  StreamInstant last_render_at_{};
  StreamInstant last_sent_{};
  std::optional<StreamInstant> render_at_;  // a render waits for its gap from the previous one
  std::uint64_t seen_version_ = 0;          // the change counter last looked at
  std::uint64_t seen_counter_ = 0;          // the change counter the last render was made at
  bool primed_ = false;
  bool quiet_once_ = false;
  bool opened_ = false;
  bool ended_ = false;
  std::shared_ptr<RenderJob> job_;
  bool render_quiet_ = false;
  std::string render_id_;
  std::function<void()> wake_;
  Subscription on_change_;
  Subscription on_notice_;
  Subscription on_shutdown_;
};

}  // namespace

std::expected<EventsQuery, std::string> parse_events_query(std::string_view text) {
  // Each known name may appear once, and unknown names are ignored. Example: "run=5&run=6" fails
  // with duplicate field `run`; "run=x" fails with "run: invalid digit found in string"; "foo=1"
  // is skipped.
  auto pairs = read_form_pairs(text);
  if (!pairs) return std::unexpected(pairs.error());
  EventsQuery query;
  std::vector<std::string_view> seen;
  for (auto& [name, value] : *pairs) {
    const auto store = [&](auto& field, auto reader) -> std::expected<void, std::string> {
      if (std::ranges::find(seen, name) != seen.end()) return std::unexpected("duplicate field `" + name + "`");
      seen.push_back(name);
      auto read = reader(value);
      if (!read) return std::unexpected(name + ": " + read.error());
      field = std::move(*read);
      return {};
    };
    const auto text_value = [](std::string& value) -> std::expected<std::string, std::string> {
      return std::move(value);
    };
    const auto signed_value = [](const std::string& value) { return read_number<std::int64_t>(value); };
    const auto unsigned_value = [](const std::string& value) { return read_number<std::uint64_t>(value); };
    std::expected<void, std::string> stored;
    if (name == "collection") {
      stored = store(query.collection, text_value);
    } else if (name == "repo") {
      stored = store(query.repo, text_value);
    } else if (name == "run") {
      stored = store(query.run, signed_value);
    } else if (name == "v") {
      stored = store(query.v, unsigned_value);
    } else if (name == "h") {
      stored = store(query.h, unsigned_value);
    } else if (name == "log") {
      stored = store(query.log, signed_value);
    } else if (name == "at") {
      stored = store(query.at, unsigned_value);
    } else if (name == "n") {
      stored = store(query.n, unsigned_value);
    } else if (name == "from") {
      stored = store(query.from, unsigned_value);
    }
    if (!stored) return std::unexpected(stored.error());
  }
  return query;
}

std::string sse_data_lines(std::string_view text) {
  // Each line of text gets its own "data: " prefix and keeps its break, and a final newline closes
  // the last line; the caller adds the blank line that ends the event. Example: "a\nb" gives
  // "data: a\ndata: b\n". A "\r\n" pair is cut at the "\r", so "a\r\nb" gives "data: a\rdata:
  // \ndata: b\n".
  std::string out;
  for (;;) {
    const auto cut = text.find_first_of("\r\n");
    out += "data: ";
    if (cut == std::string_view::npos) {
      out += text;
      out += '\n';
      return out;
    }
    out += text.substr(0, cut + 1);
    text.remove_prefix(cut + 1);
  }
}

Handler events_handler(std::shared_ptr<ServerContext> server, EventsRenderer render, EventStreamTimes times) {
  // The renderer and the SharedRenders table are made once per handler, so every stream this
  // handler opens shares one table of running renders.
  auto renderer = std::make_shared<const EventsRenderer>(std::move(render));
  auto renders = std::make_shared<SharedRenders>();
  return [server = std::move(server), renderer = std::move(renderer), renders = std::move(renders), times](
             WebRequest& request, Respond respond) {
    std::string base = request_base_path(request);
    extract_access(request, *server,
                   [server, renderer, renders, times, base = std::move(base), respond = std::move(respond)](
                       WebRequest& request, LocalClient local) {
                     auto query = parse_events_query(request.query);
                     if (!query) {
                       // A malformed query is refused with 400 before any stream opens.
                       respond(plain_text_response(400, query_string_refusal(query.error())));
                       return;
                     }
                     WebResponse answer;
                     answer.headers.set("content-type", "text/event-stream");
                     answer.headers.set("cache-control", "no-cache");
                     // Asks a buffering reverse proxy to pass the events on as they come.
                     answer.headers.set("x-accel-buffering", "no");
                     if (request.method == "HEAD") {
                       answer.streamed = std::make_shared<NoBody>();
                     } else {
                       // A request without its own bundle falls back to
                       // request_language(std::nullopt). Only the presence of last-event-id
                       // counts; its value is not read.
                       answer.streamed = std::make_shared<EventStreamBody>(StreamStart{
                           .server = server,
                           .render = renderer,
                           .renders = renders,
                           .times = times,
                           .clock = server_clock(*server),
                           .query = std::move(*query),
                           .base = base,
                           .language = request.language ? request.language : request_language(std::nullopt).bundle,
                           .local_client = local.local,
                           .reconnecting = request.headers.get("last-event-id").has_value(),
                           .blocking = request.blocking});
                     }
                     respond(std::move(answer));
                   });
  };
}

}  // namespace quarrytide
