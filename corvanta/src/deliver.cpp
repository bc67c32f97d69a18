/*
 * deliver_to_target picks the retry count, opens the warning and secret-mask scopes, and runs a
 * TargetDelivery. That run opens and loads the stores, prepares the message, then loops attempts
 * over the pieces. For each piece it gathers the local and remote resources the service asks for,
 * then runs the plan the service's send returns. The AcceptedSet survives between attempts, so a
 * retry resumes at the pieces not yet accepted. target_outcome and report_outcome turn the
 * attempts into the Outcome, and run_closing_plan later reuses the same store cell.
 */
#include "deliver.hpp"

#include <fmt/format.h>

#include <algorithm>

#include <corvanta/env.hpp>
#include "logging.hpp"
#include "pacing.hpp"
#include "secret_mask.hpp"
#include "services/progress.hpp"
#include "store.hpp"
#include "text.hpp"
#include "warnings.hpp"

namespace corvanta {

namespace {

constexpr std::string_view log_target = "corvanta::target";
// Ceiling for a retry count taken from a selection tag; the target's own retry setting is not
// clamped by it.
constexpr std::uint32_t most_retries = 10;

// With no target setting, only asset value 1 turns emojis on. Asset value 0 turns them off
// whatever the target says, and any other asset value defers to the target. For example, asset 2
// with the target unset gives false, and with the target true gives true.
bool emojis_for(const Asset& asset, const DeliveryTarget& target) {
  if (!target.emojis) return asset.emojis == 1;
  return asset.emojis == 0 ? false : *target.emojis;
}

// std::call_once opens the named store once per target identity, even when several threads deliver
// to the same target; later callers get whatever the first call stored, by reference, so
// run_closing_plan can find it afterwards.
const std::shared_ptr<Store>& filled_store_cell(const DeliveryTarget& target, const Asset& asset) {
  TargetIdentity& identity = *target.identity;
  std::call_once(identity.store_once, [&] { identity.store = open_named_store(target, asset); });
  return identity.store;
}

// Built fresh for every attempt. The redirect comes from the target only when its URL gave one
// explicitly, otherwise from the asset, and stores are saved before operations only in
// BeforeOperations storage mode.
PlanContext plan_context_for(const DeliveryTarget& target, const Asset& asset,
                             std::vector<std::shared_ptr<Store>> stores, std::shared_ptr<Machine> machine) {
  return PlanContext{
      .min_interval = target.min_interval,
      .connect_timeout = target.connect_timeout,
      .read_timeout = target.read_timeout,
      .verify = target.verify,
      .redirect = target.redirect_given ? target.redirect : asset.redirect,
      .save_stores_first = asset.storage_mode == StorageMode::BeforeOperations,
      .stores = std::move(stores),
      .machine = std::move(machine),
  };
}

// Holds the state of one delivery; send_ is shared by every piece and every attempt, so anything a
// piece leaves in it must be cleared before the next piece.
class TargetDelivery {
 public:
  TargetDelivery(const DeliveryContext& context, const DeliveryTarget& target, Asset asset, std::uint32_t retries)
      : context_(context), target_(target), asset_(std::move(asset)), retries_(retries),
        machine_(context.notifier.machine) {}

  std::vector<DeliveryAttempt> run() {
    // The start tick covers the whole run, so a failed preparation reports the time spent opening
    // and loading stores too.
    const std::uint64_t start = machine_now_ticks(*machine_);
    std::shared_ptr<Store> store = filled_store_cell(target_, asset_);
    // Progress is tracked only when retries are possible; with zero retries the SendContext
    // carries a null progress pointer.
    if (retries_ > 0) progress_ = std::make_unique<DeliveryProgress>();
    send_ = SendContext{.asset = asset_, .target_store = store, .progress = progress_.get(),
                        .env = machine_->shared_handle(), .time_zone = target_.time_zone};
    stores_ = target_stores(target_, send_);
    // Each store's load plan runs before the message is prepared, so stored state is already in
    // place when the service builds its pieces.
    for (const std::shared_ptr<Store>& each : stores_) {
      if (std::optional<Plan> load = each->load_request()) run_store_plan(std::move(*load), machine_);
    }

    auto prepared = prepare_message(PrepareInputs{
        .descriptor = *target_.descriptor,
        .service = *target_.service,
        .emojis = emojis_for(asset_, target_),
        .overflow = target_.overflow,
        .format_option = target_.format,
        .message = context_.message,
        .asset_body_format = asset_.body_format,
        .context = send_,
        .convert = context_.notifier.convert_body,
    });
    // A preparation failure yields a single attempt whose only record carries the error and no
    // plan; nothing is sent and no retry follows.
    if (!prepared) {
      return {DeliveryAttempt{{AttemptRecord{std::nullopt, std::move(prepared.error())}},
                              elapsed_since(*machine_, start)}};
    }
    return attempts(*prepared);
  }

 private:
  std::vector<DeliveryAttempt> attempts(const PreparedMessage& prepared) {
    // accepted lives across every attempt of this delivery, but it is handed to the plan only when
    // retries are on, so without retries no piece is ever skipped.
    AcceptedSet accepted;
    std::vector<DeliveryAttempt> done;
    const std::string_view service = target_.descriptor->name;
    // attempt counts from 1, and the loop stops once it exceeds retries_. So retries_ = 2 allows
    // attempts 1, 2 and 3, and the first warning reads "attempt 1/3".
    for (std::uint32_t attempt = 1;; ++attempt) {
      const std::uint64_t begin = machine_now_ticks(*machine_);
      PlanContext plan = plan_context_for(target_, asset_, stores_, machine_);
      if (retries_ > 0) plan.accepted = &accepted;
      const bool all_accepted = run_pieces(prepared, plan);
      std::vector<AttemptRecord> records = collect_plan_records(plan, all_accepted);
      // Every attempt is kept, failed or not; target_outcome later takes its records from the last
      // one.
      done.push_back({records, elapsed_since(*machine_, begin)});

      const bool success = std::none_of(records.begin(), records.end(),
                                        [](const AttemptRecord& r) { return r.error.has_value(); });
      if (success || attempt > retries_) break;
      // When the retry policy gives no delay, the loop ends even if retries remain.
      const std::optional<Duration> delay = retry_delay_for_attempt(target_, records);
      if (!delay) break;
      warn_and_record(log_target,
                      fmt::format("{}: attempt {}/{} failed; trying again", service, attempt, retries_ + 1));
      machine_->sleep(*delay);
    }
    return done;
  }

  // Returns false at the first piece whose plan is not accepted, leaving later pieces unsent in
  // this attempt. The next attempt tries them again while skipping pieces already accepted.
  bool run_pieces(const PreparedMessage& prepared, PlanContext& plan) {
    const std::size_t count = prepared.pieces.size();
    for (std::size_t i = 0; i < count; ++i) {
      plan.piece = i;
      // A piece counts as done when the set holds its index with no step. For example, after an
      // attempt that accepted piece 0 and failed piece 1, the retry starts at piece 1.
      if (plan.accepted != nullptr && plan.accepted->contains({i, std::nullopt})) {
        if (log_enabled(LogLevel::Debug)) {
          log_line(LogLevel::Debug, log_target,
                   fmt::format("{}: piece {} already accepted; skipping", target_.descriptor->name, i + 1));
        }
        continue;
      }
      const MessagePiece& piece = prepared.pieces[i];
      PieceContext piece_context{.title = piece.title, .body = piece.body,
                                 .notify_type = context_.message.notify_type, .format = prepared.format,
                                 .source_format = prepared.source_format, .index = i, .count = count,
                                 .message = &context_.message};
      // Only pieces marked for attachments get them, in message order; with first_attachment_only
      // the loop stops after the first one.
      if (piece.with_attachments) {
        for (const Attachment& attachment : context_.message.attachments) {
          piece_context.attachments.push_back(&attachment);
          if (prepared.first_attachment_only) break;
        }
      }
      // Resources are gathered anew for every piece and cleared right after its plan runs, so one
      // piece never sees another piece's results.
      gather_resources();
      const bool accepted = run_plan(target_.service->send(send_, piece_context), plan);
      send_.local_results.clear();
      send_.remote_results.clear();
      if (!accepted) return false;
    }
    return true;
  }

  void gather_resources() {
    // All local file operations run before any HTTP request, and each result is stored beside its
    // request in send_, in the order the service listed them.
    for (FileOp& request : target_.service->local_resources(send_)) {
      FileResult result = machine_->file_operation(request);
      send_.local_results.push_back({std::move(request), std::move(result)});
    }
    for (HttpRequest& request : target_.service->remote_resources(send_)) {
      HttpResult result = machine_->http_exchange(request);
      send_.remote_results.push_back({std::move(request), std::move(result)});
    }
  }

  const DeliveryContext& context_;
  const DeliveryTarget& target_;
  Asset asset_;
  std::uint32_t retries_;
  std::shared_ptr<Machine> machine_;
  std::unique_ptr<DeliveryProgress> progress_;
  SendContext send_;
  std::vector<std::shared_ptr<Store>> stores_;
};

// What the target knows to be private before anything is sent: the URL's password, the headers
// it sets, the values of its private options, and what the service holds secret.
std::shared_ptr<SecretMask> target_secret_mask(const DeliveryTarget& target) {
  auto mask = std::make_shared<SecretMask>();
  // Only a URL that parses adds values: its password and every plus-argument value, whatever the
  // argument's name.
  if (const auto url = parse_notify_url(target.raw_url, false)) {
    if (url->password) mask->add(*url->password);
    for (const auto& [name, value] : url->plus_args) mask->add(value);
    // A query key is private when any private token or argument option of the descriptor names it
    // as its key or as one of its alternate keys.
    const auto is_private_key = [&](std::string_view key) {
      for (const auto options : {target.descriptor->tokens, target.descriptor->args}) {
        for (const OptionSpec& option : options) {
          if (!option.is_private) continue;
          if (option.key == key || std::ranges::find(option.alt_keys, key) != option.alt_keys.end()) return true;
        }
      }
      return false;
    };
    for (const auto& [key, value] : url->args) {
      if (is_private_key(key)) mask->add(value);
    }
  }
  // The service's own secrets are added even when URL parsing failed.
  if (target.service) {
    for (const std::string& value : target.service->private_values()) mask->add(value);
  }
  return mask;
}

}  // namespace

Asset target_asset(const Notifier& notifier, const DeliveryTarget& target) {
  // Without overrides the notifier's asset is returned by value; with them, the overrides are
  // applied with expand_path_text passed along for their text.
  if (!target.asset_overrides) return notifier.asset;
  return asset_with_overrides(notifier.asset, *target.asset_overrides, expand_path_text);
}

std::optional<std::uint32_t> tag_retry_override(const TagSelection& selection, const std::vector<Tag>& target_tags) {
  // Only a selection given as groups can carry a retry count; any other choice gives none.
  const auto* groups = std::get_if<TagSelection::Groups>(&selection.choice);
  if (groups == nullptr) return std::nullopt;
  for (const auto& group : groups->groups) {
    for (const std::string& text : group) {
      const Tag wanted = parse_tag(text);
      if (!wanted.retry) continue;
      for (const Tag& tag : target_tags) {
        if (tag.name != wanted.name) continue;
        // When the wanted tag names a priority, the target's tag must match it, and a target tag
        // with no priority counts as 0. So a wanted tag with priority 0 matches a target tag
        // without one.
        if (wanted.priority && tag.priority.value_or(0) != *wanted.priority) continue;
        // The first match in group order wins. The count is clamped to UINT32_MAX here and to
        // most_retries by deliver_to_target.
        return static_cast<std::uint32_t>(std::min<std::uint64_t>(*wanted.retry, UINT32_MAX));
      }
    }
  }
  return std::nullopt;
}

Outcome deliver_to_target(const DeliveryContext& context, const DeliveryTarget& target) {
  const std::optional<std::uint32_t> override = tag_retry_override(context.tags, target.tags);
  // A tag override is capped at most_retries, so 25 becomes 10; the target's own retry count is
  // used as it stands.
  const std::uint32_t retries = override ? std::min(*override, most_retries) : target.retry;
  auto collector = std::make_shared<WarningCollector>();
  std::vector<DeliveryAttempt> attempts;
  {
    const WarningScope scope(collector);
    const SecretMaskScope masking(target_secret_mask(target));
    attempts = TargetDelivery(context, target, target_asset(context.notifier, target), retries).run();
  }
  Outcome outcome = target_outcome(context.notifier, target, std::move(attempts), collector->take());
  report_outcome(context.on_outcome, outcome);
  return outcome;
}

void report_outcome(const OutcomeCallback& on_outcome, const Outcome& outcome) {
  if (!on_outcome) return;
  // The caller's callback must not take the delivery, or the other outcomes, down with it.
  try {
    on_outcome(outcome);
  } catch (const std::exception& error) {
    log_line(LogLevel::Error, log_target, fmt::format("the outcome callback failed: {}", error.what()));
  } catch (...) {
    log_line(LogLevel::Error, log_target, "the outcome callback failed");
  }
}

Outcome target_outcome(const Notifier& notifier, const DeliveryTarget& target, std::vector<DeliveryAttempt> attempts,
                       std::vector<std::string> warnings) {
  Outcome outcome;
  outcome.label = fmt::format("{}:// ({})", target.schema, target.descriptor->name);
  // The outcome's records are those of the last attempt; with no attempts they stay empty while
  // the attempt list is still stored.
  if (!attempts.empty()) outcome.records = attempts.back().records;
  outcome.attempts = std::move(attempts);
  outcome.warnings = std::move(warnings);
  // The uid is derived from the target's own asset, overrides included, recomputed here rather
  // than passed in.
  outcome.uid = target_uid(target, target_asset(notifier, target));
  outcome.service_id = std::string(target.descriptor->id);
  outcome.optional = target.optional;
  return outcome;
}

std::optional<Method> parse_method_name(std::string_view text) {
  static constexpr std::pair<std::string_view, Method> names[] = {
      {"GET", Method::Get},   {"POST", Method::Post}, {"PUT", Method::Put},         {"PATCH", Method::Patch},
      {"DELETE", Method::Delete}, {"HEAD", Method::Head}, {"OPTIONS", Method::Options}, {"UPDATE", Method::Update}};
  // After trimming, only ASCII letters are upper-cased, so " post " becomes POST and maps to Post;
  // any text not in the table gives nothing.
  std::string upper(trim_unicode(text));
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  for (const auto& [name, method] : names) {
    if (upper == name) return method;
  }
  return std::nullopt;
}

std::vector<std::shared_ptr<Store>> target_stores(const DeliveryTarget& target, const SendContext& context) {
  // The target's own store is always first, followed by the service's stores in the order the
  // service lists them.
  std::vector<std::shared_ptr<Store>> stores{context.target_store};
  for (std::shared_ptr<Store>& store : target.service->stores(context)) stores.push_back(std::move(store));
  return stores;
}

std::optional<std::vector<AttemptRecord>> run_closing_plan(const DeliveryTarget& target, const Asset& asset,
                                                           const std::shared_ptr<Machine>& machine) {
  // A target with no identity, or whose store cell holds no store, has no closing plan to run.
  if (target.identity == nullptr || !target.identity->store) return std::nullopt;
  SendContext send{.asset = asset, .target_store = target.identity->store, .env = machine->shared_handle(),
                   .time_zone = target.time_zone};
  std::optional<Plan> plan = target.service->closing_plan(send);
  if (!plan) return std::nullopt;
  PlanContext context = plan_context_for(target, asset, target_stores(target, send), machine);
  // The closing plan runs once, with no retry, and its records are collected as for a single
  // attempt.
  const bool success = run_plan(std::move(*plan), context);
  return collect_plan_records(context, success);
}

}  // namespace corvanta
