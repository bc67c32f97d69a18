// Delivery plans. A service never performs input or output itself: its `send` returns a `Plan`, a
// small tree of steps naming the operations it needs and, for most, a handler that turns the
// operation's result into the next plan. `run_plan` carries a plan out through the `Machine` of a
// `PlanContext`, paces operations by the service's minimum interval, saves the target's stores,
// records what was accepted and what failed, and skips `Once` steps an earlier attempt already
// completed. A plan owns its sub-plans and handlers and is consumed by running it; a context
// belongs to one attempt on one thread.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <utility>
#include <vector>

#include <corvanta/blocking/client.hpp>
#include <corvanta/duration.hpp>
#include <corvanta/error.hpp>
#include <corvanta/machine.hpp>

namespace corvanta {

class Store;
struct DeliveryTarget;

struct Plan {
  using HttpHandler = std::move_only_function<Plan(HttpResult)>;
  using CommandHandler = std::move_only_function<Plan(std::expected<CommandOutput, Error>)>;
  using ToastHandler = std::move_only_function<Plan(std::expected<void, Error>)>;
  using FileHandler = std::move_only_function<Plan(FileResult)>;
  // Runs over the open connection (whose type the exchange module defines).
  using Conversation =
      std::move_only_function<std::expected<void, Error>(std::shared_ptr<ExchangeTransport>, Machine&)>;

  struct Done {};
  struct Fail { Error error; };
  struct HttpExchange { HttpRequest request; HttpHandler handler; };
  struct All { std::vector<Plan> plans; };
  struct Seq { std::vector<Plan> plans; };
  struct Once { std::string key; std::unique_ptr<Plan> plan; };
  struct Connect { ConnectRequest request; Conversation conversation; };
  struct Datagram { DatagramRequest request; };
  struct Command { CommandRequest request; CommandHandler handler; };
  struct Toast { ToastRequest request; ToastHandler handler; };
  struct FileStep { FileOp operation; FileHandler handler; };
  struct Defer { std::move_only_function<Plan()> build; };
  struct Sleep { Duration duration; };

  std::variant<Done, Fail, HttpExchange, All, Seq, Once, Connect, Datagram, Command, Toast, FileStep, Defer,
               Sleep>
      step;

  static Plan done() { return {Done{}}; }
  static Plan fail(Error error) { return {Fail{std::move(error)}}; }
  static Plan http(HttpRequest request, HttpHandler handler) {
    return {HttpExchange{std::move(request), std::move(handler)}};
  }
  static Plan all(std::vector<Plan> plans) { return {All{std::move(plans)}}; }
  static Plan seq(std::vector<Plan> plans) { return {Seq{std::move(plans)}}; }
  static Plan once(std::string key, Plan plan) {
    return {Once{std::move(key), std::make_unique<Plan>(std::move(plan))}};
  }
  static Plan connect(ConnectRequest request, Conversation conversation) {
    return {Connect{std::move(request), std::move(conversation)}};
  }
  static Plan datagram(DatagramRequest request) { return {Datagram{std::move(request)}}; }
  static Plan command(CommandRequest request, CommandHandler handler) {
    return {Command{std::move(request), std::move(handler)}};
  }
  static Plan toast(ToastRequest request, ToastHandler handler) {
    return {Toast{std::move(request), std::move(handler)}};
  }
  static Plan file(FileOp operation, FileHandler handler) {
    return {FileStep{std::move(operation), std::move(handler)}};
  }
  static Plan defer(std::move_only_function<Plan()> build) { return {Defer{std::move(build)}}; }
  static Plan sleep(Duration duration) { return {Sleep{duration}}; }
};

// Puts `label` in front of the failures the plan itself yields, displayed "{label}: {error}": a
// `Fail`, and a `Fail` that the handler of an operation step (HTTP, file, command, toast) or a
// conversation returns directly; a further plan that a handler returns keeps only its own labels.
// The label reaches into the plan a `Defer` builds and into every member of `All`, `Seq` and
// `Once`.
[[nodiscard]] Plan step_with_context(Plan plan, std::string label);

// One thing an attempt accepted (no error) or failed at; `key` names the innermost `Once` step.
struct AttemptRecord {
  std::optional<std::string> key;
  std::optional<Error> error;
};

// The pieces (no key) and `Once` steps (with key) already accepted in one delivery.
struct AcceptedKey {
  std::uint64_t piece = 0;
  std::optional<std::string> key;
  bool operator==(const AcceptedKey&) const = default;
};
struct AcceptedKeyHash {
  std::size_t operator()(const AcceptedKey& key) const noexcept;
};
using AcceptedSet = std::unordered_set<AcceptedKey, AcceptedKeyHash>;

struct PlanContext {
  std::vector<AttemptRecord> records;
  Duration min_interval{};
  std::optional<std::uint64_t> last_operation;  // filetime ticks of the previous operation's start
  std::optional<Duration> connect_timeout;
  std::optional<Duration> read_timeout;
  bool verify = true;
  bool redirect = true;
  bool save_stores_first = false;
  std::vector<std::shared_ptr<Store>> stores;
  std::shared_ptr<Machine> machine;
  AcceptedSet* accepted = nullptr;
  std::uint64_t piece = 0;
};

// Runs one piece's plan; on success inserts (piece, no key) into the context's AcceptedSet.
[[nodiscard]] bool run_plan(Plan plan, PlanContext& context, std::optional<std::string> label = std::nullopt);
[[nodiscard]] bool run_delivery_plan(Plan plan, PlanContext& context, const std::optional<std::string>& label);
// Saves the stores and takes the records; one record stands in when nothing was recorded.
[[nodiscard]] std::vector<AttemptRecord> collect_plan_records(PlanContext& context, bool success);
void save_stores(const std::vector<std::shared_ptr<Store>>& stores, const std::shared_ptr<Machine>& machine);
// Runs a store's plan in a fresh context whose records are dropped.
void run_store_plan(Plan plan, const std::shared_ptr<Machine>& machine);
void plan_record_failure(PlanContext& context, const std::optional<std::string>& label, Error error);

// The retry decision's reading of a failure.
struct FailureKind {
  enum class Kind : std::uint8_t { RateLimited, Transient, Auth, InvalidTarget, Unknown };
  Kind kind = Kind::Unknown;
  std::optional<Duration> delay;  // only for RateLimited
  bool operator==(const FailureKind&) const = default;
};
// "rate_limited", "transient", "auth", "invalid_target", "unknown".
[[nodiscard]] std::string_view failure_kind_name(FailureKind::Kind kind);
[[nodiscard]] FailureKind failure_retry_class(const Error& error);

// Longest wait a service may ask for before the target is given up.
inline constexpr Duration longest_retry_wait = Duration::from_seconds(300);
// The pause before the next attempt, or none when the target is not to be tried again.
[[nodiscard]] std::optional<Duration> retry_delay_for_attempt(const DeliveryTarget& target,
                                                              const std::vector<AttemptRecord>& records);

}  // namespace corvanta
