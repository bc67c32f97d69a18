/*
 * Sends one message to the notifier's targets picked by a tag selection and gathers an outcome for
 * each. Picked targets, including ones expanded from templates for this send only, are grouped
 * into chains of priority tiers. notifier_send delivers the current tier of every open chain as
 * one wave, and a chain stops once a whole tier succeeds, so later tiers act as fallbacks.
 * deliver_wave splits a wave into lanes, one per paced service plus one per other target, and runs
 * them on the notifier's workers, each lane first taking one of a process-wide count of slots.
 */
#include <corvanta/notify.hpp>

#include "convert/body.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

#include "deliver.hpp"
#include "delivery_slots.hpp"
#include "delivery_workers.hpp"
#include <corvanta/env.hpp>
#include "logging.hpp"
#include "pacing.hpp"
#include <corvanta/system_machine.hpp>
#include <corvanta/url_list.hpp>

namespace corvanta {

namespace {

// Used when the limit variable is absent or unreadable; see parallel_limit_from_text.
constexpr std::uint64_t default_parallel_limit = 128;

// One pool for the whole process, built on first use with the limit read once from the
// environment, so every notifier's lanes count against the same slots.
DeliverySlots& delivery_slots() {
  static DeliverySlots slots(max_parallel_deliveries());
  return slots;
}

// Lanes running on this thread. A send from inside a delivery never waits for a slot: its thread
// holds one already, and were every slot held by a lane whose delivery sends again, they would all
// wait for each other.
thread_local int lanes_running_here = 0;

// Takes a slot for a lane about to start; false when a send from inside a delivery found none
// free, and the lane then runs on the sending thread under the slot that thread holds.
bool take_slot() {
  // On a thread with no lane running, wait for a free slot; this is what caps the number of lanes
  // running at once.
  if (lanes_running_here == 0) {
    delivery_slots().acquire();
    return true;
  }
  // Never blocks; false means the caller runs the lane on this thread under the slot already held.
  return delivery_slots().try_acquire();
}

// Marks the thread as running a lane and gives the lane's slot back when it ends, however it ends.
class LaneGuard {
 public:
  explicit LaneGuard(bool holds_slot) : holds_slot_(holds_slot) { ++lanes_running_here; }
  LaneGuard(const LaneGuard&) = delete;
  LaneGuard& operator=(const LaneGuard&) = delete;
  // Runs on every exit path, so the count and the slot are restored even when the lane's body
  // throws.
  ~LaneGuard() {
    --lanes_running_here;
    if (holds_slot_) delivery_slots().release();
  }

 private:
  bool holds_slot_;
};

// Targets picked for one send. `targets` is indexed by the positions used everywhere below: the
// notifier's own targets first, then the expanded ones in template order. `failures` pairs each
// template that could not be expanded with its error.
struct Selected {
  std::vector<const DeliveryTarget*> targets;  // by position
  std::vector<DeliveryTarget> expanded;        // owned by this send
  std::vector<std::pair<const TargetTemplate*, Error>> failures;
};

Selected select_targets(const Notifier& notifier, const TagSelection& selection, const TemplateValues& values) {
  Selected selected;
  for (const DeliveryTarget& target : notifier.targets) {
    if (tag_selection_matches(selection, target.tags)) selected.targets.push_back(&target);
  }
  for (const TargetTemplate& target_template : notifier.target_templates) {
    if (!tag_selection_matches(selection, target_template.tags)) continue;
    auto expanded = expand_target_templates(target_template, values);
    if (expanded) {
      selected.expanded.push_back(std::move(*expanded));
    } else {
      selected.failures.emplace_back(&target_template, std::move(expanded.error()));
    }
  }
  // Pointers into `expanded` are taken only now, after the last push_back, because a push_back
  // that reallocates would leave earlier pointers dangling.
  for (const DeliveryTarget& target : selected.expanded) selected.targets.push_back(&target);
  return selected;
}

// A fallback chain. `tiers` holds target positions grouped by priority, lowest value first;
// `cursor` is the tier to deliver next; `settled` is the tier at which every member succeeded,
// after which the chain gets no more waves.
struct Chain {
  std::string key;
  std::vector<std::vector<std::size_t>> tiers;
  std::size_t cursor = 0;
  std::optional<std::size_t> settled;
};

// The priority of the first tag named `name` (0 when that tag has none), or nothing when the
// target has no such tag.
std::optional<std::uint64_t> tag_priority(const std::vector<Tag>& tags, std::string_view name) {
  for (const Tag& tag : tags) {
    if (tag.name == name) return tag.priority.value_or(0);
  }
  return std::nullopt;
}

// Chains form only when the selection is a non-empty list of groups with no priority on any tag
// and not every tag "all"; otherwise every target lands in one chain keyed "" at priority 0 and
// all go out in one wave. Example: groups {"ops"} and {"dev"}, target A tagged ops with priority
// 1, B ops with priority 2, C dev without one: chain "ops" gets tiers [A], [B] and chain "dev"
// gets [C]; the first wave sends A and C, and B goes out only if A fails.
std::vector<Chain> group_targets_for_send(const std::vector<const DeliveryTarget*>& targets,
                                          const TagSelection& selection) {
  const auto* groups = std::get_if<TagSelection::Groups>(&selection.choice);
  std::vector<std::vector<Tag>> parsed;
  bool flat = groups == nullptr || groups->groups.empty();
  if (!flat) {
    bool all_all = true;
    for (const auto& group : groups->groups) {
      std::vector<Tag>& tags = parsed.emplace_back();
      for (const std::string& text : group) {
        tags.push_back(parse_tag(text));
        flat = flat || tags.back().priority.has_value();
        all_all = all_all && tags.back().name == "all";
      }
    }
    flat = flat || all_all;
  }

  std::vector<Chain> chains;
  std::vector<std::map<std::uint64_t, std::vector<std::size_t>>> tiers;
  for (std::size_t position = 0; position < targets.size(); ++position) {
    const std::vector<Tag>& own = targets[position]->tags;
    std::string key;
    std::uint64_t priority = 0;
    if (!flat) {
      bool found = false;
      // The first single-tag group whose tag the target carries names its chain and gives its
      // priority.
      for (const std::vector<Tag>& group : parsed) {
        if (group.size() != 1) continue;
        if (auto p = tag_priority(own, group.front().name)) {
          key = group.front().name;
          priority = *p;
          found = true;
          break;
        }
      }
      // A target matched only through multi-tag groups stays in the chain keyed "" with the
      // smallest priority among the selection's tag names it carries, 0 if it carries none.
      if (!found) {
        std::optional<std::uint64_t> smallest;
        for (const std::vector<Tag>& group : parsed) {
          for (const Tag& wanted : group) {
            if (auto p = tag_priority(own, wanted.name); p && (!smallest || *p < *smallest)) smallest = p;
          }
        }
        priority = smallest.value_or(0);
      }
    }
    // Chains keep the order in which their first target appears; `chains` and `tiers` share
    // indices.
    auto chain = std::find_if(chains.begin(), chains.end(), [&](const Chain& c) { return c.key == key; });
    if (chain == chains.end()) {
      chains.push_back({key, {}});
      tiers.emplace_back();
      chain = chains.end() - 1;
    }
    // The map orders tiers by ascending priority value, so lower values are tried first.
    tiers[static_cast<std::size_t>(chain - chains.begin())][priority].push_back(position);
  }
  for (std::size_t i = 0; i < chains.size(); ++i) {
    for (auto& [priority, members] : tiers[i]) chains[i].tiers.push_back(std::move(members));
  }
  return chains;
}

// A single unkeyed attempt whose only record is a service error carrying `why`, turned into an
// outcome the same way a delivery's attempts are.
Outcome failed_delivery_outcome(const Notifier& notifier, const DeliveryTarget& target, std::string_view why) {
  std::vector<DeliveryAttempt> attempts{
      DeliveryAttempt{{AttemptRecord{std::nullopt, Error(Error::Service{std::string(why)})}}, {}}};
  return target_outcome(notifier, target, std::move(attempts), {});
}

using Placed = std::vector<std::pair<std::size_t, Outcome>>;

// Delivers one target; a delivery that throws still yields an outcome.
Outcome deliver_guarded(const DeliveryContext& context, const DeliveryTarget& target) {
  try {
    return deliver_to_target(context, target);
  } catch (const std::exception& error) {
    log_line(LogLevel::Error, "corvanta::target", fmt::format("the delivery stopped unexpectedly: {}", error.what()));
  } catch (...) {
    log_line(LogLevel::Error, "corvanta::target", "the delivery stopped unexpectedly");
  }
  // Reached only after a catch: the exception's text goes to the log, the outcome gets a fixed
  // message.
  return failed_delivery_outcome(context.notifier, target, "the delivery stopped unexpectedly");
}

// Delivers a lane's targets one after another, keeping its service's minimum interval between the
// end of one delivery and the start of the next. Takes over the slot taken for it, if any.
Placed run_lane(const DeliveryContext& context, const std::vector<const DeliveryTarget*>& targets,
                const std::vector<std::size_t>& positions, bool holds_slot) {
  // Built before the first delivery so that sends made from inside these deliveries see a lane
  // running here and never block on a slot.
  const LaneGuard guard(holds_slot);
  Placed placed;
  Machine& machine = *context.notifier.machine;
  // Empty for the first target, which therefore starts without waiting.
  std::optional<std::uint64_t> previous_end;
  for (const std::size_t position : positions) {
    const DeliveryTarget& target = *targets[position];
    // Uses the interval of the target about to go, measured from when the previous delivery in
    // this lane ended.
    if (previous_end) wait_out_interval(machine, *previous_end, target.min_interval);
    placed.emplace_back(position, deliver_guarded(context, target));
    previous_end = machine_now_ticks(machine);
  }
  return placed;
}

// Cuts a wave into lanes. Targets with a non-zero minimum interval that share a service id share
// one lane, in wave order, so their pacing holds; every other target gets a lane of its own.
// Example: positions 0 and 2 are paced targets of one service, 1 is unpaced: lanes [0, 2] and [1].
std::vector<std::vector<std::size_t>> plan_lanes(const std::vector<const DeliveryTarget*>& targets,
                                                 const std::vector<std::size_t>& wave) {
  std::vector<std::vector<std::size_t>> lanes;
  std::vector<std::pair<std::string_view, std::size_t>> paced;  // service id, lane
  for (const std::size_t position : wave) {
    const DeliveryTarget& target = *targets[position];
    if (!target.min_interval.is_zero()) {
      const auto found = std::find_if(paced.begin(), paced.end(),
                                      [&](const auto& entry) { return entry.first == target.descriptor->id; });
      if (found != paced.end()) {
        lanes[found->second].push_back(position);
        continue;
      }
      paced.emplace_back(target.descriptor->id, lanes.size());
    }
    lanes.push_back({position});
  }
  return lanes;
}

// Guards the replaceable thread starter, which set_thread_starter may change while workers start
// threads.
std::mutex starter_mutex;
detail::ThreadStarter& thread_starter() {
  static detail::ThreadStarter starter;
  return starter;
}

// The starter is copied under the lock and called outside it, so starting a thread never holds the
// lock and a replacement does not affect a call in progress.
std::thread start_thread(std::function<void()> body) {
  detail::ThreadStarter starter;
  {
    const std::lock_guard lock(starter_mutex);
    starter = thread_starter();
  }
  // With no starter set, a plain std::thread runs the body.
  return starter ? starter(std::move(body)) : std::thread(std::move(body));
}

Placed deliver_wave(const DeliveryContext& context, const std::vector<const DeliveryTarget*>& targets,
                    const std::vector<std::size_t>& wave) {
  // One target needs no lanes or workers; it runs on this thread.
  if (wave.size() == 1) return run_lane(context, targets, wave, take_slot());
  const std::vector<std::vector<std::size_t>> lanes = plan_lanes(targets, wave);
  // One result per lane, each written only by its own lane, so they need no lock.
  std::vector<Placed> results(lanes.size());
  {
    // The lanes capture `results` and `lanes` by reference; `results` is read only after the group
    // goes out of scope at the end of this block.
    DeliveryWorkers::Group group(context.notifier.workers.get());
    for (std::size_t i = 0; i < lanes.size(); ++i) {
      // Taken on the sending thread, so a top-level send blocks until a slot frees before handing
      // over the next lane.
      const bool holds_slot = take_slot();
      auto lane = [&, i, holds_slot] { results[i] = run_lane(context, targets, lanes[i], holds_slot); };
      // Without a slot of its own or a worker to take it, the lane runs here rather than waiting.
      if (!holds_slot || !group.hand_over(lane)) lane();
    }
  }
  Placed placed;
  for (Placed& lane : results) {
    for (auto& entry : lane) placed.push_back(std::move(entry));
  }
  // Lanes finish in any order; sorting by position gives back the wave's order.
  std::sort(placed.begin(), placed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return placed;
}

// An outcome for a template that could not be expanded: labelled by schema and service name, with
// one unkeyed record holding the expansion error.
Outcome template_failure_outcome(const TargetTemplate& target_template, Error error) {
  Outcome outcome;
  outcome.label = fmt::format("{}:// ({})", target_template.url.schema, target_template.descriptor->name);
  outcome.records.push_back({std::nullopt, std::move(error)});
  outcome.service_id = std::string(target_template.descriptor->id);
  return outcome;
}

// "all" matches any target, even an untagged one. A wanted tag with a priority matches only a
// target tag of the same name and equal priority, a target tag without priority counting as 0.
bool selection_tag_matches(const Tag& wanted, const std::vector<Tag>& tags) {
  if (wanted.name == "all") return true;
  return std::any_of(tags.begin(), tags.end(), [&](const Tag& tag) {
    return tag.name == wanted.name && (!wanted.priority || tag.priority.value_or(0) == *wanted.priority);
  });
}

}  // namespace

void detail::set_thread_starter(ThreadStarter starter) {
  const std::lock_guard lock(starter_mutex);
  thread_starter() = std::move(starter);
}

// The worker count follows the parallel limit, which is the largest 64-bit value when unlimited;
// the min keeps the cast within size_t where size_t is narrower.
Notifier::Notifier()
    : workers(std::make_unique<DeliveryWorkers>(
          static_cast<std::size_t>(std::min<std::uint64_t>(max_parallel_deliveries(), SIZE_MAX)), start_thread)) {}

Notifier::Notifier(Notifier&&) noexcept = default;

// The workers are destroyed before any target is closed; a notifier without a machine, such as one
// from the default constructor alone, closes nothing.
Notifier::~Notifier() {
  workers.reset();
  if (!machine) return;
  for (DeliveryTarget& target : targets) close_target(*this, target);
}

Notifier notifier_with_machine(std::shared_ptr<Machine> machine) {
  Notifier notifier;
  notifier.asset = default_app_identity();
  notifier.machine = std::move(machine);
  notifier.convert_body = [](BodyFormat from, BodyFormat to, std::string_view text) {
    return convert_message_body(text, from, to);
  };
  return notifier;
}

Notifier default_notifier() { return notifier_with_machine(system_machine()); }

// The app id is also kept apart so that a later notifier_set_asset puts it back into the new
// asset.
void notifier_set_app_id(Notifier& notifier, std::string_view text) {
  notifier.asset.app_id = std::string(text);
  notifier.app_id = std::string(text);
}

void notifier_set_asset(Notifier& notifier, Asset asset) {
  notifier.asset = std::move(asset);
  if (notifier.app_id) notifier.asset.app_id = *notifier.app_id;
}

void notifier_add_custom_scheme(Notifier& notifier, CustomScheme scheme) {
  notifier.custom_schemes.push_back(std::move(scheme));
}

std::vector<Error> parse_url_list(Notifier& notifier, std::string_view text) {
  return parse_url_list(notifier.targets, notifier.custom_schemes, text);
}

// One group {"all"} with always-tagged targets added, so every target is picked.
TagSelection TagSelection::by_default() { return {Groups{{{"all"}}, true}}; }

// Groups are alternatives and every tag inside a group must match. With include_always set, a
// group {"always"} is tried last, so targets tagged "always" are picked by any group selection. A
// selection that is not a group list, or has no groups, picks only untagged targets.
bool tag_selection_matches(const TagSelection& selection, const std::vector<Tag>& tags) {
  const auto* groups = std::get_if<TagSelection::Groups>(&selection.choice);
  if (groups == nullptr || groups->groups.empty()) return tags.empty();
  std::vector<std::vector<std::string>> tried = groups->groups;
  if (groups->include_always) tried.push_back({"always"});
  for (const auto& group : tried) {
    // An empty group ends the search: the answer is whether the target is untagged, whatever later
    // groups hold.
    if (group.empty()) return tags.empty();
    const bool all = std::all_of(group.begin(), group.end(),
                                 [&](const std::string& text) { return selection_tag_matches(parse_tag(text), tags); });
    if (all) return true;
  }
  return false;
}

// Returns one outcome per picked target in position order, followed by one per template that
// failed to expand.
std::vector<Outcome> notifier_send(const Notifier& notifier, const NotifyMessage& message, SendOptions options) {
  const TagSelection selection = options.tags.value_or(TagSelection::by_default());
  const OutcomeCallback& on_outcome = options.on_outcome;
  Selected selected = select_targets(notifier, selection, options.template_values);
  std::vector<Chain> chains = group_targets_for_send(selected.targets, selection);
  const DeliveryContext context{selection, notifier, message, on_outcome};

  Placed placed;
  // Each pass sends one wave: the current tier of every chain that is neither settled nor out of
  // tiers. The loop ends when no chain has a tier left to send.
  while (true) {
    std::vector<std::size_t> wave;
    for (const Chain& chain : chains) {
      if (!chain.settled && chain.cursor < chain.tiers.size()) {
        const auto& tier = chain.tiers[chain.cursor];
        wave.insert(wave.end(), tier.begin(), tier.end());
      }
    }
    if (wave.empty()) break;
    // Sorted so a wave goes out in position order even when chains interleave.
    std::sort(wave.begin(), wave.end());
    Placed delivered = deliver_wave(context, selected.targets, wave);
    for (Chain& chain : chains) {
      if (chain.settled || chain.cursor >= chain.tiers.size()) continue;
      const auto& tier = chain.tiers[chain.cursor];
      const bool all_good = std::all_of(tier.begin(), tier.end(), [&](std::size_t position) {
        return std::any_of(delivered.begin(), delivered.end(),
                           [&](const auto& entry) { return entry.first == position && entry.second.successful(); });
      });
      // A fully successful tier settles its chain; any failure moves the chain to its next tier.
      // Example: tiers [0] and [1, 2]: if 0 fails, the next wave sends 1 and 2, and if both
      // succeed the chain settles at tier 1.
      if (all_good) {
        chain.settled = chain.cursor;
      } else {
        ++chain.cursor;
      }
    }
    for (auto& entry : delivered) placed.push_back(std::move(entry));
  }
  std::sort(placed.begin(), placed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  // A failed target in a tier before the one its chain settled on is marked covered, since a later
  // tier stood in for it; in the example above, 0 becomes covered. Chains that never settle leave
  // their failures uncovered.
  for (auto& [position, outcome] : placed) {
    if (outcome.successful()) continue;
    for (const Chain& chain : chains) {
      if (!chain.settled) continue;
      for (std::size_t tier = 0; tier < *chain.settled; ++tier) {
        const auto& members = chain.tiers[tier];
        if (std::find(members.begin(), members.end(), position) != members.end()) outcome.covered = true;
      }
    }
  }
  // Expanded targets belong to this send and are closed once every wave is done; the pointers to
  // them in `selected.targets` are not used after this.
  for (DeliveryTarget& target : selected.expanded) close_target(notifier, target);

  std::vector<Outcome> outcomes;
  outcomes.reserve(placed.size() + selected.failures.size());
  for (auto& [position, outcome] : placed) outcomes.push_back(std::move(outcome));
  // Template failures are reported to the callback here, after every delivery.
  for (auto& [target_template, error] : selected.failures) {
    outcomes.push_back(template_failure_outcome(*target_template, std::move(error)));
    report_outcome(on_outcome, outcomes.back());
  }
  return outcomes;
}

void close_target(const Notifier& notifier, DeliveryTarget& target) {
  // Without a machine no closing plan runs; the plan's result is not used.
  if (!notifier.machine) return;
  (void)run_closing_plan(target, target_asset(notifier, target), notifier.machine);
}

// One leading "+" is allowed. Empty text, any other character, or a value past 64 bits gives the
// default of 128; 0 means no limit. Examples: "+16" gives 16, "16x" gives 128, "0" gives the
// largest 64-bit value.
std::uint64_t parallel_limit_from_text(std::optional<std::string_view> text) {
  if (!text) return default_parallel_limit;
  std::string_view digits = *text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return default_parallel_limit;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return default_parallel_limit;
  return value == 0 ? std::numeric_limits<std::uint64_t>::max() : value;
}

// Read once per process from CORVANTA_BENCH_MAX_PARALLEL; later changes to the environment are not
// seen.
std::uint64_t max_parallel_deliveries() {
  static const std::uint64_t limit = [] {
    const std::optional<std::string> text = system_env()->env_var("CORVANTA_BENCH_MAX_PARALLEL");
    return parallel_limit_from_text(text ? std::optional<std::string_view>(*text) : std::nullopt);
  }();
  return limit;
}

}  // namespace corvanta
