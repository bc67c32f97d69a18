// The plan of one Slack send: a post per target (a user lookup first for e-mail targets in bot
// mode), then the attachments shared to the channels the posts named. What was done is marked in
// the delivery's progress map under keys that carry the piece's number, so a retry repeats only
// what is unfinished and every piece of a split message is posted.
#include <fmt/format.h>

#include <atomic>

#include "blocking/request.hpp"
#include <corvanta/env.hpp>
#include <corvanta/http1/url.hpp>
#include "json.hpp"
#include "parse.hpp"
#include "regex.hpp"
#include "services/attachments.hpp"
#include "services/json_value.hpp"
#include "services/progress.hpp"
#include "services/slack_detail.hpp"
#include "text.hpp"
#include "time.hpp"

namespace corvanta::detail {

namespace {

using nlohmann::json;
using Verdict = SlackCheck::Verdict;

std::string api_url(std::string_view method) { return fmt::format("https://{}/api/{}", slack_api_host, method); }

// What every step of one send shares.
struct SlackSendState {
  // Set when Slack answers a post or a user lookup in a way the check cannot place. Deferred
  // posts, lookups and the upload runner test it when they run, so one such answer turns every
  // later step of this send into a no-op.
  std::atomic<bool> stopped{false};
  // Guards known_channels, which completed posts, resumed targets and upload steps all read or
  // append to.
  std::mutex mutex;
  // Filled in completion order, not config order. A target appears here only when its post named a
  // channel, now or in an earlier attempt.
  std::vector<std::pair<std::string, json>> known_channels;  // target text, channel as Slack gave it
  // The delivery's progress map, taken from the SendContext; every mark made for this send uses
  // the three key builders below.
  DeliveryProgress* progress = nullptr;
  std::shared_ptr<const Environment> env;
  // The piece's index, carried into every progress key so that the pieces of a split message never
  // see each other's marks.
  std::uint64_t piece = 0;
  // A copy, because upload steps run from plans that outlive the config reference given to
  // send_slack.
  std::shared_ptr<const SlackConfig> config;
  std::string user_agent;
};
using State = std::shared_ptr<SlackSendState>;

// For piece 2 and target "#ops" this gives "message:2:#ops". An entry with no target uses the
// empty text, giving "message:2:".
std::string message_key(const SlackSendState& state, std::string_view target) {
  return fmt::format("message:{}:{}", state.piece, target);
}
std::string channel_key(const SlackSendState& state, std::string_view target) {
  return fmt::format("channel:{}:{}", state.piece, target);
}
// number is the attachment's 1-based position, so the third attachment of piece 0 sent to "#ops"
// is keyed "attachment:0:3:#ops".
std::string attachment_key(const SlackSendState& state, std::size_t number, std::string_view target) {
  return fmt::format("attachment:{}:{}:{}", state.piece, number, target);
}

Plan service_failure(std::string text) { return Plan::fail(Error::Service{std::move(text)}); }

// The failure of an answer judged by Slack's check: the error, or the unexpected-answer text.
Plan check_failure(const SlackCheck& check) {
  // Only for a check that was not accepted. Every verdict except Unexpected is expected to carry
  // an error, which is dereferenced here.
  if (check.verdict == Verdict::Unexpected) return service_failure("unexpected Slack response");
  return Plan::fail(*check.error);
}

// Judges the answer to one post. The channel is recorded under channel_key before the message key
// is marked, so a retry that finds the mark can recover the channel through resumed_target instead
// of posting again.
Plan attachment_channel(HttpResult result, const std::string& target, const State& state, bool uploads_wanted,
                        SlackMode mode) {
  SlackCheck check = slack_response_check(mode, result, *state->env);
  // An unexplained answer stops the rest of the send, not just this target.
  if (check.verdict == Verdict::Unexpected) state->stopped = true;
  if (check.verdict != Verdict::Accepted) return check_failure(check);
  if (!json_truthy(check.value)) return service_failure("empty Slack response");
  std::optional<json> channel;
  if (check.value.is_object()) {
    // The channel must be present and truthy; a falsy value is treated as if Slack had named none.
    if (const auto found = check.value.find("channel"); found != check.value.end() && json_truthy(*found)) {
      channel = *found;
      delivery_progress_record(state->progress, channel_key(*state, target), *channel);
    }
  }
  // The post counts as delivered even without a channel, so a retry never repeats it.
  delivery_progress_mark(state->progress, message_key(*state, target));
  if (channel) {
    // The lock is needed because known_channels is shared with every other step of this send.
    const std::lock_guard lock(state->mutex);
    state->known_channels.emplace_back(target, std::move(*channel));
    return Plan::done();
  }
  // Without a channel the attachments have nowhere to be shared. This is an error only when
  // uploads were wanted; otherwise the post alone is enough.
  if (uploads_wanted) return service_failure("Slack did not identify the attachment channel");
  return Plan::done();
}

// Chooses whether the post step gets the "post" failure label: WhenUploading labels it only when
// uploads are wanted, and Always labels it unconditionally.
enum class PostLabel : std::uint8_t { WhenUploading, Always };

// The deferred post of one payload; it sends nothing once the send was stopped.
Plan slack_post(const SlackConfig& config, const json& payload, const State& state, bool uploads_wanted,
                std::string target, PostLabel label) {
  // The request is built now, at plan time, from the config's endpoint and token. Only its sending
  // is deferred.
  HttpRequest request = slack_request_headers(config, Method::Post, config.url, state->user_agent, &payload);
  Plan step = Plan::defer([request = std::move(request), mode = config.mode, target = std::move(target), state,
                           uploads_wanted]() mutable -> Plan {
    // Tested when the step runs rather than when it is built, so a stop caused by an earlier step
    // still cancels this post.
    if (state->stopped) return Plan::done();
    return Plan::http(std::move(request), [target = std::move(target), state, uploads_wanted, mode](HttpResult result) {
      return attachment_channel(std::move(result), target, state, uploads_wanted, mode);
    });
  });
  if (uploads_wanted || label == PostLabel::Always) step = step_with_context(std::move(step), "post");
  return step;
}

// What the post after a user lookup needs.
struct PostContext {
  json payload;          // without "channel" and "thread_ts"
  SlackConfig settings;  // only the mode, the endpoint and the token
  std::string target;
  // Passed on to attachment_channel, where it decides whether a reply without a channel is a
  // failure.
  bool uploads_wanted = false;
};

// A falsy id fails the target. Otherwise the id becomes the payload's channel, and the post
// carries no thread.
Plan slack_post_to_user(const PostContext& post, const json& user_id, const State& state) {
  if (!json_truthy(user_id)) return service_failure("Slack user lookup returned no id");
  json payload = post.payload;
  payload["channel"] = user_id;
  return slack_post(post.settings, payload, state, post.uploads_wanted, post.target, PostLabel::Always);
}

// Interprets a users.lookupByEmail reply. A body that is a truthy non-object stops the whole send.
// A falsy body, a missing or false "ok", or any status other than 200 is classified as a
// rate-limit or HTTP failure using the status and the Retry-After header.
Plan lookup_response(HttpResult result, const std::string& address, const std::shared_ptr<PostContext>& post,
                     const State& state) {
  if (!result) return Plan::fail(std::move(result.error()));
  const HttpResponse& response = *result;
  json value = slack_reply(response.body, {"ok", "user"});
  bool http_failure = false;
  if (!value.is_object()) {
    if (json_truthy(value)) {
      state->stopped = true;
      return service_failure("unexpected Slack lookup response");
    }
    http_failure = true;
  } else {
    const auto ok = value.find("ok");
    http_failure = ok == value.end() || !json_truthy(*ok) || response.status != 200;
  }
  if (http_failure) {
    const ResponseView view{response.status, response.header("retry-after"), response.body};
    return Plan::fail(classify_rate_limited_response(view, std::nullopt, *state->env));
  }
  const auto user = value.find("user");
  // A reply that reports success but has no user.id is unexplained, so it stops the send like a
  // malformed body does.
  if (user == value.end() || !user->is_object() || !user->contains("id")) {
    state->stopped = true;
    return service_failure("unexpected Slack lookup response");
  }
  // Copied so that the same value goes both into the cache and into the post's channel.
  const json id = (*user)["id"];
  {
    // The cache belongs to the config and so is shared beyond this send; its own mutex serialises
    // writers.
    const std::lock_guard lock(post->settings.lookup_cache->mutex);
    post->settings.lookup_cache->user_ids.insert_or_assign(address, id);
  }
  return slack_post_to_user(*post, id, state);
}

// Resolves an e-mail target to its user id (from the cache when known), then posts to that user.
Plan slack_user_lookup(const SlackConfig& config, std::string address, PostContext post, const State& state) {
  // Shared because both the deferred lookup and its HTTP callback need the context. The cache
  // pointer is added here because target_step filled settings with only the mode, endpoint and
  // token.
  auto shared_post = std::make_shared<PostContext>(std::move(post));
  shared_post->settings.lookup_cache = config.lookup_cache;
  // A missing token leaves the header as "Bearer " followed by nothing.
  const std::string bearer = "Bearer " + config.access_token.value_or("");
  return Plan::defer([address = std::move(address), post = std::move(shared_post), bearer, state]() -> Plan {
    if (state->stopped) return Plan::done();
    {
      SlackLookupCache& cache = *post->settings.lookup_cache;
      const std::lock_guard lock(cache.mutex);
      // A cached id skips the HTTP call entirely. The lock is held only while the post plan is
      // built, not while it is sent.
      if (const auto hit = cache.user_ids.find(address); hit != cache.user_ids.end()) {
        return slack_post_to_user(*post, hit->second, state);
      }
    }
    HttpRequest request{.method = Method::Get, .url = api_url("users.lookupByEmail")};
    // The address is sent as the "email" query parameter.
    request = request_query_pairs(std::move(request), {{"email", address}});
    request = request_header(std::move(request), "User-Agent", state->user_agent);
    request = request_header(std::move(request), "Content-Type", "application/x-www-form-urlencoded");
    request = request_header(std::move(request), "Authorization", bearer);
    Plan step = Plan::http(std::move(request), [address, post, state](HttpResult result) {
      return lookup_response(std::move(result), address, post, state);
    });
    return step_with_context(std::move(step), "user lookup");
  });
}

// ---- uploads ----

struct Upload {
  std::size_t number = 0;  // from 1
  std::string file_name;
  // Shared with the loaded attachment data rather than copied.
  std::shared_ptr<const std::string> bytes;
  std::vector<std::pair<std::string, json>> channels;  // those still lacking this attachment
  // Stays empty until upload_url_response stores the id Slack assigned, just before the bytes are
  // sent.
  json file_id;
};

// Whether the bearer token may go along to an upload address: only to Slack's own domain.
bool is_slack_address(const HttpUrl& url) {
  // The host must equal slack_api_host or end in a dot followed by it. A host that merely ends
  // with the same letters but lacks the dot does not match.
  return url.host == slack_api_host || url.host.ends_with(fmt::format(".{}", slack_api_host));
}

// Marks the attachment as shared with one target only when the reply carries a truthy "files", so
// a retry shares it again only to the channels that lack the mark.
Plan complete_upload_response(HttpResult result, const std::string& target, std::size_t number, const State& state) {
  const SlackCheck check = slack_response_check(state->config->mode, result, *state->env);
  if (check.verdict != Verdict::Accepted) return check_failure(check);
  if (check.value.is_object()) {
    if (const auto files = check.value.find("files"); files != check.value.end() && json_truthy(*files)) {
      delivery_progress_mark(state->progress, attachment_key(*state, number, target));
      return Plan::done();
    }
  }
  return service_failure("Slack did not complete the upload");
}

// Runs after the bytes reached the upload URL. It then issues one completeUploadExternal per
// channel still lacking the file, in sequence, each naming the same file id with the file name as
// title.
Plan complete_upload(HttpResult result, const std::shared_ptr<const Upload>& upload, const State& state) {
  const SlackCheck check = slack_response_check(state->config->mode, result, *state->env);
  if (check.verdict != Verdict::Accepted) return check_failure(check);
  if (!json_truthy(check.value)) return service_failure("empty Slack response");
  std::vector<Plan> shares;
  for (const auto& [target, channel] : upload->channels) {
    json body = json::object();
    body["channel_id"] = channel;
    body["files"] = json::array({json{{"id", upload->file_id}, {"title", upload->file_name}}});
    HttpRequest request = slack_request_headers(*state->config, Method::Post, api_url("files.completeUploadExternal"),
                                                state->user_agent, &body);
    Plan share = Plan::http(std::move(request), [target, number = upload->number, state](HttpResult answer) {
      return complete_upload_response(std::move(answer), target, number, state);
    });
    shares.push_back(step_with_context(std::move(share), "upload complete"));
  }
  return Plan::seq(std::move(shares));
}

// Reads the getUploadURLExternal reply. Both file_id and upload_url must be truthy, and the URL
// must be absolute and https. The bytes are then posted there as a single multipart "file" part.
Plan upload_url_response(HttpResult result, std::shared_ptr<Upload> upload, const State& state) {
  const SlackCheck check = slack_response_check(state->config->mode, result, *state->env);
  if (check.verdict != Verdict::Accepted) return check_failure(check);
  const json& value = check.value;
  const auto member = [&](std::string_view key) -> std::optional<json> {
    if (!value.is_object()) return std::nullopt;
    const auto found = value.find(key);
    if (found == value.end() || !json_truthy(*found)) return std::nullopt;
    return *found;
  };
  const auto file_id = member("file_id");
  const auto upload_url = member("upload_url");
  if (!file_id || !upload_url) return service_failure("Slack did not return an upload URL");
  const std::string address = json_value_text(*upload_url);
  const auto parsed = parse_absolute_url(address);
  if (!parsed || !parsed->https) return service_failure("Slack returned an upload URL that is not https");

  // slack_request_headers adds the bearer token. It is removed below whenever the upload host is
  // not Slack's own.
  HttpRequest request = slack_request_headers(*state->config, Method::Post, address, state->user_agent, nullptr);
  if (!is_slack_address(*parsed)) {
    std::erase_if(request.headers,
                  [](const Header& header) { return equals_ignoring_ascii_case(header.name, "Authorization"); });
  }
  MultipartForm form{.boundary = state->env->random_hex(16), .parts = {}};
  form = multipart_add_part(std::move(form), "file", upload->file_name, std::nullopt, upload->bytes);
  request = request_multipart_body(std::move(request), form);
  // The id is stored before the Upload becomes const, so complete_upload can read it.
  upload->file_id = *file_id;
  Plan step = Plan::http(std::move(request),
                         [upload = std::shared_ptr<const Upload>(std::move(upload)), state](HttpResult answer) {
                           return complete_upload(std::move(answer), upload, state);
                         });
  return step_with_context(std::move(step), "upload");
}

// Attachment `number`, uploaded once and shared to every known channel that still lacks it.
Plan slack_upload_file(std::size_t number, AttachmentData attachment, const State& state) {
  return Plan::defer([number, attachment = std::move(attachment), state]() -> Plan {
    auto upload = std::make_shared<Upload>();
    {
      const std::lock_guard lock(state->mutex);
      for (const auto& [target, channel] : state->known_channels) {
        if (!delivery_progress_lookup(state->progress, attachment_key(*state, number, target))) {
          upload->channels.emplace_back(target, channel);
        }
      }
    }
    // Nothing is left to share to, either because every channel has this attachment or because
    // none is known.
    if (upload->channels.empty()) return Plan::done();
    upload->number = number;
    upload->file_name = attachment.file_name;
    upload->bytes = attachment.bytes;
    // A GET that still passes an empty JSON object as its body; the filename and byte length
    // travel as query pairs.
    const json empty = json::object();
    HttpRequest request = slack_request_headers(*state->config, Method::Get, api_url("files.getUploadURLExternal"),
                                                state->user_agent, &empty);
    request = request_query_pairs(std::move(request),
                                  {{"filename", upload->file_name}, {"length", std::to_string(upload->bytes->size())}});
    Plan step = Plan::http(std::move(request), [upload = std::move(upload), state](HttpResult result) mutable {
      return upload_url_response(std::move(result), std::move(upload), state);
    });
    return step_with_context(std::move(step), "upload url");
  });
}

// Runs after every post: uploads nothing once stopped or when no post named a channel.
Plan slack_upload_runner(std::vector<const Attachment*> attachments, const State& state) {
  // with_attachments loads the attachment data first; the callback then builds one upload per
  // attachment and runs them in sequence.
  return Plan::defer([attachments = std::move(attachments), state]() -> Plan {
    if (state->stopped) return Plan::done();
    {
      const std::lock_guard lock(state->mutex);
      if (state->known_channels.empty()) return Plan::done();
    }
    return with_attachments(attachments, std::make_shared<BuildPlan>([state](std::vector<AttachmentData> loaded) {
      std::vector<Plan> uploads;
      for (std::size_t i = 0; i < loaded.size(); ++i)
        uploads.push_back(slack_upload_file(i + 1, std::move(loaded[i]), state));
      return Plan::seq(std::move(uploads));
    }));
  });
}

// ---- targets ----

const Regex& channel_form() {
  // Case-insensitive. It accepts an optional +, # or @, then 1 to 32 letters, digits, "_" or "-",
  // then optionally ":" and a thread stamp of digits and dots. For "dev:123.45" the channel is
  // "dev" and the thread "123.45".
  static const Regex pattern = Regex::fixed("(?i)^(?P<channel>[+#@]?[A-Z0-9_-]{1,32})(:(?P<thread_ts>[0-9.]+))?$");
  return pattern;
}

// "#ops" and "@u1" stay as they are, "+C01" loses its plus and becomes "C01", and a bare "ops"
// becomes "#ops".
std::string derived_channel(std::string_view name) {
  if (name.starts_with('#') || name.starts_with('@')) return std::string(name);
  if (name.starts_with('+')) return std::string(name.substr(1));
  return fmt::format("#{}", name);
}

// Used for a target already posted in an earlier attempt. It only restores the channel that
// attempt recorded, under the same rule that a missing channel fails only when uploads are wanted.
Plan resumed_target(const std::string& target, const State& state, bool uploads_wanted) {
  if (auto channel = delivery_progress_value(state->progress, channel_key(*state, target))) {
    const std::lock_guard lock(state->mutex);
    state->known_channels.emplace_back(target, std::move(*channel));
    return Plan::done();
  }
  if (uploads_wanted) return service_failure("Slack did not identify the attachment channel");
  return Plan::done();
}

// Decides how one channel entry is posted. A missing entry posts the payload unchanged. An e-mail
// address needs bot mode and goes through a user lookup. Anything else must match channel_form, or
// the entry fails.
Plan target_step(const SlackConfig& config, const std::optional<std::string>& entry, const json& payload,
                 const State& state, bool uploads_wanted) {
  // A missing entry is keyed by the empty text, in the same way send_slack looks it up.
  const std::string target = entry.value_or("");
  if (!entry) return slack_post(config, payload, state, uploads_wanted, target, PostLabel::WhenUploading);
  if (const auto email = parse_email_address(target)) {
    if (config.mode != SlackMode::Bot) return Plan::fail(Error::Message{"e-mails can only be resolved in bot mode"});
    PostContext post{.payload = payload, .settings = {}, .target = target, .uploads_wanted = uploads_wanted};
    // channel and thread_ts are removed so that the post after the lookup sets the user id as the
    // only channel.
    post.payload.erase("channel");
    post.payload.erase("thread_ts");
    post.settings.mode = config.mode;
    post.settings.url = config.url;
    post.settings.access_token = config.access_token;
    return slack_user_lookup(config, email->full_email, std::move(post), state);
  }
  if (const auto match = channel_form().find(target)) {
    json addressed = payload;
    addressed["channel"] = derived_channel(*match->group(channel_form().group_index("channel")));
    // thread_ts is set only when the target carried a ":stamp" part.
    if (const auto thread = match->group(channel_form().group_index("thread_ts"))) addressed["thread_ts"] = *thread;
    return slack_post(config, addressed, state, uploads_wanted, target, PostLabel::WhenUploading);
  }
  return Plan::fail(Error::Message{"invalid Slack target"});
}

Plan webhook_response(const HttpResult& result, SlackMode mode, const Environment& environment) {
  const SlackCheck check = slack_response_check(mode, result, environment);
  if (check.verdict == Verdict::Accepted) return Plan::done();
  return check_failure(check);
}

// Handles the workflow and trigger modes. This path sends one post to the configured URL with no
// targets, uploads or progress marks. Without a template the text is "title: body", or the body
// alone when the title is empty; title "Disk" and body "full" give "Disk: full".
Plan send_workflow(const SlackConfig& config, const PieceContext& piece, const SendContext& context,
                   std::shared_ptr<const Environment> environment) {
  json body;
  if (config.template_source) {
    auto filled = slack_template_blocks(config, *config.template_source, piece, context);
    if (!filled) return Plan::fail(Error::Message{"the Slack template could not be applied"});
    body = std::move(*filled);
  } else {
    body = json{{"text", piece.title.empty() ? piece.body : fmt::format("{}: {}", piece.title, piece.body)}};
  }
  // The application id serves as the User-Agent.
  HttpRequest request = slack_request_headers(config, Method::Post, config.url, context.asset.app_id, &body);
  return Plan::http(std::move(request), [mode = config.mode, environment = std::move(environment)](HttpResult result) {
    return webhook_response(result, mode, *environment);
  });
}

}  // namespace

// Builds the whole plan for one piece. Workflow and trigger modes take their own path. Otherwise
// each channel entry gets a post, or a resume if an earlier attempt already marked it. When bot
// mode has attachments, the upload runner is added last.
Plan send_slack(const SlackConfig& config, const PieceContext& piece, const SendContext& context) {
  std::shared_ptr<const Environment> environment = context.env ? context.env : system_env();
  if (config.mode == SlackMode::Workflow || config.mode == SlackMode::Trigger) {
    return send_workflow(config, piece, context, std::move(environment));
  }
  auto payload = build_slack_payload(config, piece, context);
  if (!payload) return Plan::fail(std::move(payload).error());
  // A configured user name overrides the payload's username.
  if (config.user) (*payload)["username"] = *config.user;
  // Only bot mode uploads, and only when this piece has attachments.
  const bool uploads_wanted = config.mode == SlackMode::Bot && !piece.attachments.empty();

  auto state = std::make_shared<SlackSendState>();
  state->progress = context.progress;
  state->env = std::move(environment);
  state->piece = piece.index;
  state->config = std::make_shared<const SlackConfig>(config);
  state->user_agent = context.asset.app_id;

  std::vector<Plan> steps;
  for (const std::optional<std::string>& entry : config.channels) {
    // A target posted by an earlier attempt only hands its channel to the uploads. This runs
    // outside the target's `Once` step, which the runner skips once accepted.
    if (delivery_progress_lookup(state->progress, message_key(*state, entry.value_or("")))) {
      steps.push_back(resumed_target(entry.value_or(""), state, uploads_wanted));
      continue;
    }
    Plan step = target_step(config, entry, *payload, state, uploads_wanted);
    // Only targeted entries are wrapped in Plan::once, keyed by the entry text; the untargeted
    // post is added as it is.
    steps.push_back(entry ? Plan::once(*entry, std::move(step)) : std::move(step));
  }
  if (uploads_wanted) steps.push_back(slack_upload_runner(piece.attachments, state));
  // A single step is returned unwrapped rather than inside Plan::all.
  if (steps.size() == 1) return std::move(steps.front());
  return Plan::all(std::move(steps));
}

}  // namespace corvanta::detail
