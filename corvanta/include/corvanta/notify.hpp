// The library's entry point. A `Notifier` holds delivery targets (appended by the URL-list
// reader), target templates, the app identity and the `Machine` it sends through.
// `notifier_send` selects the targets whose tags match, arranges them into fallback chains of
// priority tiers and delivers wave by wave on the worker threads the notifier keeps (started as
// lanes need them, never more than `max_parallel_deliveries`), at most that many lanes at a time
// across the process; it returns one `Outcome` per delivered target and never fails as a whole. A
// notifier is used by one thread at a time (a send from inside one of its deliveries excepted);
// dropping it joins its workers and closes its targets.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include <corvanta/asset.hpp>
#include <corvanta/error.hpp>
#include <corvanta/machine.hpp>
#include <corvanta/notify_message.hpp>
#include <corvanta/outcome.hpp>
#include <corvanta/prepare.hpp>
#include <corvanta/target.hpp>
#include <corvanta/target_template.hpp>

namespace corvanta {

class DeliveryWorkers;

struct Notifier {
  std::vector<DeliveryTarget> targets;
  std::vector<TargetTemplate> target_templates;
  Asset asset;
  std::vector<CustomScheme> custom_schemes;
  std::optional<std::string> app_id;
  std::shared_ptr<Machine> machine;
  // Converts bodies between formats for the services (the conversion module's).
  BodyConverter convert_body;
  // The threads its sends deliver on, kept from one send to the next.
  std::unique_ptr<DeliveryWorkers> workers;

  Notifier();
  Notifier(Notifier&&) noexcept;
  Notifier& operator=(Notifier&&) = delete;
  ~Notifier();
};

[[nodiscard]] Notifier notifier_with_machine(std::shared_ptr<Machine> machine);
// A notifier that sends through the system: a `SystemMachine` around `agent_with_defaults`
// (the proxies of the environment, a pool of kept-alive connections).
[[nodiscard]] Notifier default_notifier();
void notifier_set_app_id(Notifier& notifier, std::string_view text);
void notifier_set_asset(Notifier& notifier, Asset asset);
// Registers a scheme searched after the built-in services.
void notifier_add_custom_scheme(Notifier& notifier, CustomScheme scheme);
// Appends a target per usable URL of the list; returns one error per unusable URL.
[[nodiscard]] std::vector<Error> parse_url_list(Notifier& notifier, std::string_view text);

// Which targets a send reaches: only untagged ones, or groups of tag texts (a group matches when
// all its tags do) with the "always" group added on request.
struct TagSelection {
  struct Untagged {};
  struct Groups {
    std::vector<std::vector<std::string>> groups;
    bool include_always = false;
  };
  std::variant<Untagged, Groups> choice;

  // One group holding "all", with "always" included.
  [[nodiscard]] static TagSelection by_default();
};

using OutcomeCallback = std::function<void(const Outcome&)>;

struct SendOptions {
  OutcomeCallback on_outcome;  // may run on several threads at once
  std::optional<TagSelection> tags;
  TemplateValues template_values;
};

[[nodiscard]] bool tag_selection_matches(const TagSelection& selection, const std::vector<Tag>& tags);

[[nodiscard]] std::vector<Outcome> notifier_send(const Notifier& notifier, const NotifyMessage& message,
                                                 SendOptions options = {});

// Gives the target's service its last plan; the result is discarded.
void close_target(const Notifier& notifier, DeliveryTarget& target);

namespace detail {
// Starts a notifier's worker thread; a thread that cannot be started throws std::system_error, and
// the lane then runs on the sending thread. Replaceable so tests can count or refuse threads.
using ThreadStarter = std::function<std::thread(std::function<void()>)>;
void set_thread_starter(ThreadStarter starter);
}  // namespace detail

// Lanes allowed to run at once across the process: CORVANTA_BENCH_MAX_PARALLEL (0 for no limit),
// else 128. Read once.
[[nodiscard]] std::uint64_t max_parallel_deliveries();
// The reading of that variable's text; none is the default of 128.
[[nodiscard]] std::uint64_t parallel_limit_from_text(std::optional<std::string_view> text);

}  // namespace corvanta
