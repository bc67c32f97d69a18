/*
 * Runs a Plan, a variant of steps, against the Machine held in a PlanContext, and decides from the
 * outcome whether a delivery may be retried. StepRunner visits one step at a time: it paces each
 * operation, performs it through the machine, and hands the handler's returned plan back through
 * run_delivery_plan. Seq, All and Once members are run the same way, so nesting is plain
 * recursion. StepLabeller rewrites a plan so that each failure it can produce carries a label.
 * Failures are masked and appended to context.records, which collect_plan_records drains after
 * saving stores; failure_retry_class and retry_delay_for_attempt turn those records into a retry
 * decision.
 */
#include <corvanta/plan.hpp>

#include <fmt/format.h>

#include <algorithm>

#include <corvanta/env.hpp>
#include <corvanta/http1/url.hpp>
#include "logging.hpp"
#include "pacing.hpp"
#include <corvanta/redact.hpp>
#include "secret_mask.hpp"
#include "store.hpp"
#include "text.hpp"
#include "text/base64.hpp"
#include "time.hpp"
#include <corvanta/target.hpp>
#include "warnings.hpp"

namespace corvanta {

namespace {

// The first operation of a context never waits; later ones start at least `min_interval` after
// the previous start.
void pace_operation(PlanContext& context) {
  Machine& machine = *context.machine;
  // The time is read after the wait, so the interval is measured between starts, not between the
  // end of one operation and the start of the next.
  if (context.last_operation) wait_out_interval(machine, *context.last_operation, context.min_interval);
  context.last_operation = machine_now_ticks(machine);
}

void prepare_operation(PlanContext& context) {
  // Stores are written out before the wait and before the operation, so their saved state predates
  // what this operation changes.
  if (context.save_stores_first) save_stores(context.stores, context.machine);
  pace_operation(context);
}

// A request that carries a message follows no redirect: a 301, 302 or 303 would turn it into a
// GET without its body, whose 2xx would then read as a delivery, and a 307 or 308 would hand the
// message and its credentials to whatever the answer names.
bool carries_body(const HttpRequest& request) {
  // Any non-empty body counts, and POST, PUT and PATCH count even with no body at all.
  return (request.body && !request.body->empty()) || request.method == Method::Post ||
         request.method == Method::Put || request.method == Method::Patch;
}

bool is_redirect(std::uint16_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The redirect answer to a request with a body, as the failure it is.
HttpResult refuse_redirect(const HttpRequest& request, HttpResult result) {
  // Transport failures, requests without a body and non-redirect statuses pass through unchanged;
  // a body request never follows redirects, so its 3xx lands here.
  if (!result || !carries_body(request) || !is_redirect(result->status)) return result;
  const std::optional<std::string_view> location = result->header("Location");
  // The Location value is shortened by service_error_excerpt before it enters the error text; an
  // answer with no Location reads "nowhere".
  const std::string target = location ? service_error_excerpt(*location) : std::string("nowhere");
  return std::unexpected(Error::Http{result->status, "redirected to " + target + " (not followed)"});
}

// Names of headers that carry credentials; their values, and the URL's password, join the
// delivery's private values before the request goes out.
bool names_credential(std::string_view name) {
  // A substring test on the lowercased name, so "Authorization", "X-Api-Key" and "Set-Cookie" all
  // match.
  const std::string lower = ascii_lower(name);
  for (const std::string_view part : {"auth", "key", "token", "secret", "pass", "cookie", "signature"}) {
    if (lower.find(part) != std::string::npos) return true;
  }
  return false;
}

void add_request_secrets(const HttpRequest& request) {
  // Only an absolute URL with credentials adds anything, and only its password, not the user name.
  if (const auto url = parse_absolute_url(request.url); url && url->credentials) {
    add_private_value(url->credentials->password);
  }
  for (const Header& header : request.headers) {
    if (!names_credential(header.name)) continue;
    // The whole value is registered first, so a value with no blank is still masked.
    add_private_value(header.value);
    // "Bearer <token>", "Basic <base64>": the credential alone, and a Basic pair's password.
    const std::string_view value = trim_ascii_white_space(header.value);
    const std::size_t blank = value.find(' ');
    if (blank == std::string_view::npos) continue;
    const std::string_view credential = trim_ascii_white_space(value.substr(blank + 1));
    add_private_value(credential);
    if (!equals_ignoring_ascii_case(value.substr(0, blank), "basic")) continue;
    // The decoded pair is split at its first colon, so a password that itself contains ':' is
    // registered whole.
    if (const auto pair = base64_decode(credential); pair && pair->find(':') != std::string::npos) {
      add_private_value(pair->substr(pair->find(':') + 1));
    }
  }
}

void apply_request_options(HttpRequest& request, const PlanContext& context) {
  // The context can only turn verification off; it never turns it back on for a request that
  // disabled it.
  request.verify_tls = request.verify_tls && context.verify;
  request.follow_redirects = request.follow_redirects && context.redirect && !carries_body(request);
  // A context timeout replaces only one still at the default, so a timeout a request sets itself
  // wins.
  if (context.connect_timeout && request.connect_timeout == default_connect_timeout) {
    request.connect_timeout = *context.connect_timeout;
  }
  if (context.read_timeout && request.read_timeout == default_read_timeout) {
    request.read_timeout = *context.read_timeout;
  }
}

// Visitor over a plan's step; each overload returns whether the step succeeded, and failures are
// recorded under `label_` before false is returned.
class StepRunner {
 public:
  StepRunner(PlanContext& context, const std::optional<std::string>& label) : context_(context), label_(label) {}

  bool operator()(Plan::Done&) { return true; }
  bool operator()(Plan::Fail& step) { return fail(std::move(step.error)); }

  bool operator()(Plan::HttpExchange& step) {
    // Options are applied and secrets registered before pacing and the debug log, so the logged
    // and masked values match what is sent.
    apply_request_options(step.request, context_);
    add_request_secrets(step.request);
    prepare_operation(context_);
    if (log_enabled(LogLevel::Debug)) {
      log_line(LogLevel::Debug, "corvanta::plan",
               fmt::format("{} {}", method_name(step.request.method), redact_url_for_log(step.request.url)));
    }
    HttpResult result = context_.machine->http_exchange(step.request);
    if (result && log_enabled(LogLevel::Debug)) {
      log_line(LogLevel::Debug, "corvanta::plan", fmt::format("-> HTTP {}", result->status));
    }
    // A refused redirect reaches the handler as a failure; whatever plan the handler returns runs
    // next under the same label.
    return then(step.handler(refuse_redirect(step.request, std::move(result))));
  }

  bool operator()(Plan::All& step) {
    bool success = true;
    // `then` comes first in the expression so every member runs even after an earlier one fails;
    // `success && then(...)` would skip the rest.
    for (Plan& plan : step.plans) success = then(std::move(plan)) && success;
    return success;
  }

  bool operator()(Plan::Seq& step) {
    for (Plan& plan : step.plans) {
      // The first failing member ends the sequence and later members never run.
      if (!then(std::move(plan))) return false;
    }
    return true;
  }

  bool operator()(Plan::Once& step) {
    const AcceptedKey key{context_.piece, step.key};
    if (context_.accepted != nullptr && context_.accepted->contains(key)) {
      if (log_enabled(LogLevel::Debug)) {
        log_line(LogLevel::Debug, "corvanta::plan",
                 fmt::format("{}: already accepted this message; skipping", step.key));
      }
      // A skip still leaves a record labelled with the key, so a fully skipped delivery yields
      // records rather than an empty list.
      context_.records.push_back({step.key, std::nullopt});
      return true;
    }
    // The inner plan runs with the key as its label, so its failures are recorded under the key
    // rather than the outer label.
    const bool success = run_delivery_plan(std::move(*step.plan), context_, step.key);
    if (success) {
      // The key is stored only on success, so a failed Once runs again on the next delivery.
      if (context_.accepted != nullptr) context_.accepted->insert(key);
      context_.records.push_back({step.key, std::nullopt});
    }
    return success;
  }

  bool operator()(Plan::Connect& step) {
    // Unlike HTTP, the context's timeouts replace the request's unconditionally.
    step.request.verify = step.request.verify && context_.verify;
    if (context_.connect_timeout) step.request.connect_timeout = *context_.connect_timeout;
    if (context_.read_timeout) step.request.read_timeout = *context_.read_timeout;
    prepare_operation(context_);
    auto connection = context_.machine->tcp_connect(step.request);
    if (!connection) return fail(std::move(connection.error()));
    // The conversation owns the connection and runs to its end; only its error is recorded.
    auto ended = step.conversation(std::move(*connection), *context_.machine);
    if (!ended) return fail(std::move(ended.error()));
    return true;
  }

  bool operator()(Plan::Datagram& step) {
    prepare_operation(context_);
    auto sent = context_.machine->send_datagram(step.request);
    if (!sent) return fail(std::move(sent.error()));
    return true;
  }

  bool operator()(Plan::Command& step) {
    prepare_operation(context_);
    return then(step.handler(context_.machine->run_command(step.request)));
  }

  bool operator()(Plan::Toast& step) {
    prepare_operation(context_);
    return then(step.handler(context_.machine->show_toast(step.request)));
  }

  bool operator()(Plan::FileStep& step) {
    prepare_operation(context_);
    return then(step.handler(context_.machine->file_operation(step.operation)));
  }

  // The plan is built only when this step is reached, so it can depend on state left by earlier
  // steps of a Seq.
  bool operator()(Plan::Defer& step) { return then(step.build()); }

  bool operator()(Plan::Sleep& step) {
    // Sleep is not paced and does not move `last_operation`.
    context_.machine->sleep(step.duration);
    return true;
  }

 private:
  bool then(Plan next) { return run_delivery_plan(std::move(next), context_, label_); }
  bool fail(Error error) {
    plan_record_failure(context_, label_, std::move(error));
    return false;
  }

  PlanContext& context_;
  // A reference: the runner must not outlive the label it was given; for Once that is `step.key`,
  // alive for the nested call.
  const std::optional<std::string>& label_;
};

// Labels what a handler returns when it is a failure; any other plan passes unchanged.
template <typename Handler>
Handler labelled_handler(Handler handler, std::string label) {
  // The wrapper is mutable so it can call a handler that is itself mutable.
  return [handler = std::move(handler), label = std::move(label)](auto result) mutable -> Plan {
    Plan next = handler(std::move(result));
    if (auto* failed = std::get_if<Plan::Fail>(&next.step)) return Plan::fail(error_with_context(std::move(failed->error), label));
    return next;
  };
}

// Rebuilds a plan with the label placed wherever an error can arise: a Fail is labelled now,
// handlers and conversations when they run, a Defer's plan when it is built, and members
// recursively.
class StepLabeller {
 public:
  explicit StepLabeller(std::string label) : label_(std::move(label)) {}

  Plan operator()(Plan::Fail& step) { return Plan::fail(error_with_context(std::move(step.error), label_)); }
  Plan operator()(Plan::HttpExchange& step) {
    return Plan::http(std::move(step.request), labelled_handler(std::move(step.handler), label_));
  }
  Plan operator()(Plan::Command& step) {
    return Plan::command(std::move(step.request), labelled_handler(std::move(step.handler), label_));
  }
  Plan operator()(Plan::Toast& step) {
    return Plan::toast(std::move(step.request), labelled_handler(std::move(step.handler), label_));
  }
  Plan operator()(Plan::FileStep& step) {
    return Plan::file(std::move(step.operation), labelled_handler(std::move(step.handler), label_));
  }
  Plan operator()(Plan::Connect& step) {
    return Plan::connect(std::move(step.request),
                         [conversation = std::move(step.conversation), label = label_](
                             std::shared_ptr<ExchangeTransport> transport, Machine& machine) mutable
                         -> std::expected<void, Error> {
                           auto ended = conversation(std::move(transport), machine);
                           if (!ended) return std::unexpected(error_with_context(std::move(ended.error()), label));
                           return ended;
                         });
  }
  Plan operator()(Plan::Defer& step) {
    return Plan::defer([build = std::move(step.build), label = label_]() mutable {
      // The label is applied to the built plan at run time, since its steps do not exist before
      // then.
      return step_with_context(build(), label);
    });
  }
  Plan operator()(Plan::All& step) { return Plan::all(members(std::move(step.plans))); }
  Plan operator()(Plan::Seq& step) { return Plan::seq(members(std::move(step.plans))); }
  Plan operator()(Plan::Once& step) {
    // Only the inner plan is labelled; the key stays as it is, so accepted-key lookups are
    // unchanged.
    return Plan::once(std::move(step.key), step_with_context(std::move(*step.plan), label_));
  }
  // Done, Datagram and Sleep yield no failure a label could explain.
  template <typename Step>
  Plan operator()(Step& step) {
    // Overload resolution prefers the non-template overloads above, so this catch-all takes only
    // the remaining step types.
    return {std::move(step)};
  }

 private:
  std::vector<Plan> members(std::vector<Plan> plans) const {
    for (Plan& plan : plans) plan = step_with_context(std::move(plan), label_);
    return plans;
  }

  std::string label_;
};

}  // namespace

Plan step_with_context(Plan plan, std::string label) {
  StepLabeller labeller(std::move(label));
  return std::visit(labeller, plan.step);
}

std::size_t AcceptedKeyHash::operator()(const AcceptedKey& key) const noexcept {
  // A piece-level entry (no key) hashes as the piece alone; keyed entries mix in the string hash
  // scaled by 31.
  const std::size_t piece = std::hash<std::uint64_t>{}(key.piece);
  if (!key.key) return piece;
  return piece ^ (std::hash<std::string>{}(*key.key) * 31 + 1);
}

bool run_delivery_plan(Plan plan, PlanContext& context, const std::optional<std::string>& label) {
  StepRunner runner(context, label);
  return std::visit(runner, plan.step);
}

bool run_plan(Plan plan, PlanContext& context, std::optional<std::string> label) {
  const bool success = run_delivery_plan(std::move(plan), context, label);
  // Whole-plan success also marks the piece itself, with no key, alongside any Once keys inserted
  // along the way.
  if (success && context.accepted != nullptr) context.accepted->insert({context.piece, std::nullopt});
  return success;
}

void plan_record_failure(PlanContext& context, const std::optional<std::string>& label, Error error) {
  // Masking happens before both the warning and the record, so neither holds values registered by
  // add_request_secrets.
  error = mask_private_values(std::move(error));
  std::string text = label ? fmt::format("{}: {}", *label, fmt_notify_error(error)) : fmt_notify_error(error);
  warn_and_record("corvanta::plan", std::move(text));
  context.records.push_back({label, std::move(error)});
}

std::vector<AttemptRecord> collect_plan_records(PlanContext& context, bool success) {
  // Stores are saved once more before records are handed out, so each collection ends with a save.
  save_stores(context.stores, context.machine);
  std::vector<AttemptRecord> records = std::move(context.records);
  // The moved-from vector is cleared so the context starts the next attempt with a known empty
  // list.
  context.records.clear();
  // Callers always get at least one record: a success with nothing recorded yields one empty
  // record, a failure with none yields a generic service error.
  if (records.empty()) {
    if (success) {
      records.push_back({});
    } else {
      records.push_back({std::nullopt, Error(Error::Service{"delivery failed"})});
    }
  }
  return records;
}

void save_stores(const std::vector<std::shared_ptr<Store>>& stores, const std::shared_ptr<Machine>& machine) {
  for (const std::shared_ptr<Store>& store : stores) {
    // Null entries are skipped; a store returns a plan only when it has something to save.
    if (!store) continue;
    if (std::optional<Plan> plan = store->save_request()) run_store_plan(std::move(*plan), machine);
  }
}

void run_store_plan(Plan plan, const std::shared_ptr<Machine>& machine) {
  // A fresh context: no pacing, no stores, no accepted set, and its records are discarded, though
  // failures are still warned about by plan_record_failure.
  PlanContext context{.machine = machine};
  (void)run_delivery_plan(std::move(plan), context, std::nullopt);
}

std::string_view failure_kind_name(FailureKind::Kind kind) {
  switch (kind) {
    case FailureKind::Kind::RateLimited: return "rate_limited";
    case FailureKind::Kind::Transient: return "transient";
    case FailureKind::Kind::Auth: return "auth";
    case FailureKind::Kind::InvalidTarget: return "invalid_target";
    case FailureKind::Kind::Unknown: break;
  }
  return "unknown";
}

// Examples: 401 or 403 is Auth, 408 Transient, 429 RateLimited without a delay, 503 Transient, 404
// InvalidTarget, and a refused 302 Unknown. A Context error is classified by its source; any kind
// not listed is InvalidTarget.
FailureKind failure_retry_class(const Error& error) {
  using K = FailureKind::Kind;
  if (error.as<Error::Transport>() != nullptr) return {K::Transient};
  if (error.as<Error::Unconfirmed>() != nullptr || error.as<Error::Service>() != nullptr) return {K::Unknown};
  if (const auto* limited = error.as<Error::RateLimited>()) return {K::RateLimited, limited->retry_after};
  if (const auto* http = error.as<Error::Http>()) {
    const std::uint16_t status = http->status;
    if (status == 401 || status == 403) return {K::Auth};
    if (status == 408) return {K::Transient};
    if (status == 429) return {K::RateLimited};
    if (status >= 500 && status <= 599) return {K::Transient};
    if (status >= 400 && status <= 499) return {K::InvalidTarget};
    return {K::Unknown};
  }
  if (const auto* context = error.as<Error::Context>()) {
    return context->source ? failure_retry_class(*context->source) : FailureKind{K::Unknown};
  }
  return {K::InvalidTarget};
}

std::optional<Duration> retry_delay_for_attempt(const DeliveryTarget& target,
                                                const std::vector<AttemptRecord>& records) {
  // A target with no descriptor logs an empty service name.
  const std::string_view service = target.descriptor != nullptr ? target.descriptor->name : std::string_view();
  std::optional<Duration> asked;
  for (const AttemptRecord& record : records) {
    if (!record.error) continue;
    const FailureKind kind = failure_retry_class(*record.error);
    switch (kind.kind) {
      case FailureKind::Kind::RateLimited:
        // The longest wait any rate-limited record asked for is kept; Transient records add
        // nothing.
        if (kind.delay && (!asked || *kind.delay > *asked)) asked = kind.delay;
        break;
      case FailureKind::Kind::Transient:
        break;
      default:
        warn_and_record("corvanta::target", fmt::format("{}: not retrying ({}): {}", service,
                                                        failure_kind_name(kind.kind), fmt_notify_error(*record.error)));
        // One record of any other kind stops retrying for the whole attempt.
        return std::nullopt;
    }
  }
  if (asked && *asked > longest_retry_wait) {
    warn_and_record("corvanta::target",
                    fmt::format("{}: not retrying; the service asked to wait {}s", service, asked->seconds));
    return std::nullopt;
  }
  // The larger of the service's asked wait and the target's own delay; e.g. asks of 30s and 120s
  // with a 10s target delay give 120s.
  return std::max(asked.value_or(Duration{}), target.retry_delay);
}

}  // namespace corvanta
