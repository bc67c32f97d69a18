/*
 * Converts each RunResult kind to and from its stored JSON object, and derives a result's level,
 * subject and replacement summary. Overloaded to_value and from_value functions encode and decode
 * single field values. A Kind specialisation per alternative, made by QT_RESULT_KIND, lists the
 * kind name, subject member and ordered fields, which result_json and read_kind walk with
 * std::apply. step_result_level depends on the order of the variant's alternatives, which the
 * static_asserts pin, and result records and log events both start from result_json.
 */
#include "runs/run_result.hpp"

#include <tuple>
#include <type_traits>

#include <fmt/format.h>

#include "base/log_record_json.hpp"
#include "runs/result_record_json.hpp"
#include "base/timestamp_text.hpp"

namespace quarrytide {

namespace {

using json = Json;
using namespace run_result;

// Field codecs: one writer and one reader per stored value type.
json to_value(const std::string& text) { return text; }
// Counts are written as JSON unsigned numbers; the matching reader refuses negative or fractional
// numbers.
json to_value(std::uint64_t number) { return number; }
json to_value(std::uint32_t number) { return number; }
json to_value(bool flag) { return flag; }
// Enumerations are stored as their words and read back through the matching parse function, so
// renaming a word makes records that hold the old one unreadable.
json to_value(Trigger trigger) { return trigger_word(trigger); }
json to_value(ResultLevel level) { return result_level_word(level); }
json to_value(RunKind kind) { return run_kind_word(kind); }
json to_value(Timestamp instant) { return format_rfc3339(instant); }
json to_value(const Freed& freed) {
  return {{"removed", freed.removed}, {"remaining", freed.remaining}, {"unused", freed.unused}};
}
// Three shapes: the bare string "structure", {"subset": {"n", "of"}}, or {"sample": S} where S is
// "all", {"percent": hundredths} or {"bytes": count}; the reader requires each object to hold a
// single key.
json to_value(const CheckReading& reading) {
  if (std::holds_alternative<CheckReading::Structure>(reading.value)) return "structure";
  if (auto* subset = std::get_if<CheckReading::Subset>(&reading.value)) {
    return {{"subset", {{"n", subset->n}, {"of", subset->of}}}};
  }
  const auto& size = std::get<CheckReading::Sample>(reading.value).size.value;
  if (auto* percent = std::get_if<SampleSize::Percent>(&size)) {
    return {{"sample", {{"percent", percent->hundredths}}}};
  }
  if (auto* bytes = std::get_if<SampleSize::Bytes>(&size)) return {{"sample", {{"bytes", bytes->count}}}};
  return {{"sample", "all"}};
}
// A two-element array [label, time] rather than an object; the reader requires exactly two
// elements.
json to_value(const NextRun& next) { return json::array({next.label, format_rfc3339(next.time)}); }
json to_value(const RestoreCounts& counts) {
  return {{"create", counts.create}, {"replace", counts.replace}, {"keep", counts.keep},
          {"additional", counts.additional}};
}
// An empty optional becomes JSON null, which the optional reader turns back into an empty
// optional, so absence survives a round trip.
template <typename T>
json to_value(const std::optional<T>& value) {
  return value ? to_value(*value) : json(nullptr);
}
// The third element appears only when there are replaced names, e.g. ["/srv", {counts}] versus
// ["/srv", {counts}, ["a.txt"]]; the reader accepts either length.
json to_value(const RestorePlan& plan) {
  json value = json::array({plan.path, to_value(plan.counts)});
  if (!plan.replaced.empty()) value.push_back(plan.replaced);
  return value;
}
json to_value(const UnreadItem& item) { return json::array({item.path, item.error}); }
template <typename T>
json to_value(const std::vector<T>& list) {
  json array = json::array();
  for (const auto& element : list) array.push_back(to_value(element));
  return array;
}

// Declared ahead because the readers call one another: the RestorePlan reader needs the
// RestoreCounts and vector readers, and the optional and vector templates read their element
// types.
template <typename T>
bool from_value(const json& value, std::optional<T>& out);
template <typename T>
bool from_value(const json& value, std::vector<T>& out);
bool from_value(const json& value, CheckReading& out);
bool from_value(const json& value, Freed& out);
bool from_value(const json& value, NextRun& out);
bool from_value(const json& value, RestorePlan& out);
bool from_value(const json& value, UnreadItem& out);
bool from_value(const json& value, RestoreCounts& out);
bool from_value(const json& value, Timestamp& out);

bool from_value(const json& value, std::string& out) {
  if (!value.is_string()) return false;
  out = value.get<std::string>();
  return true;
}
// One reader for every unsigned width: it reads 64 bits and fails instead of truncating when the
// number exceeds N, so 5000000000 given for the 32-bit pid refuses the record. bool counts as
// unsigned to the type traits, hence its exclusion here.
template <typename N>
  requires(std::is_unsigned_v<N> && !std::is_same_v<N, bool>)
bool from_value(const json& value, N& out) {
  if (!value.is_number_unsigned()) return false;
  auto number = value.get<std::uint64_t>();
  if (number > std::numeric_limits<N>::max()) return false;
  out = static_cast<N>(number);
  return true;
}
bool from_value(const json& value, bool& out) {
  if (!value.is_boolean()) return false;
  out = value.get<bool>();
  return true;
}
// Shared reader for enumerations stored as words: a non-string, or a word the parse function does
// not know, fails and leaves out untouched.
template <typename Enum>
bool from_word(const json& value, Enum& out, std::optional<Enum> (*parse)(std::string_view)) {
  if (!value.is_string()) return false;
  auto parsed = parse(value.get_ref<const std::string&>());
  if (!parsed) return false;
  out = *parsed;
  return true;
}
bool from_value(const json& value, Trigger& out) { return from_word(value, out, parse_trigger); }
bool from_value(const json& value, ResultLevel& out) {
  return from_word(value, out, parse_result_level);
}
bool from_value(const json& value, RunKind& out) { return from_word(value, out, parse_run_kind); }
bool from_value(const json& value, Timestamp& out) {
  if (!value.is_string()) return false;
  auto parsed = parse_rfc3339(value.get_ref<const std::string&>());
  if (!parsed) return false;
  out = *parsed;
  return true;
}
// A missing member and one that fails its reader both count as failure; the reader is chosen by
// the type of out.
bool member(const json& object, const char* key, auto& out) {
  auto found = object.find(key);
  return found != object.end() && from_value(*found, out);
}
bool from_value(const json& value, Freed& out) {
  return value.is_object() && member(value, "removed", out.removed) &&
         member(value, "remaining", out.remaining) && member(value, "unused", out.unused);
}
bool from_value(const json& value, CheckReading& out) {
  if (value == "structure") {
    out = CheckReading{CheckReading::Structure{}};
    return true;
  }
  // Every non-string form must be an object with exactly one key, so an object holding both
  // "subset" and "sample" is refused.
  if (!value.is_object() || value.size() != 1) return false;
  if (auto subset = value.find("subset"); subset != value.end()) {
    CheckReading::Subset reading;
    if (!subset->is_object() || !member(*subset, "n", reading.n) || !member(*subset, "of", reading.of)) {
      return false;
    }
    out = CheckReading{reading};
    return true;
  }
  auto sample = value.find("sample");
  if (sample == value.end()) return false;
  auto sampled = [&](auto size) {
    out = CheckReading{CheckReading::Sample{SampleSize{size}}};
    return true;
  };
  if (*sample == "all") return sampled(SampleSize::All{});
  if (!sample->is_object() || sample->size() != 1) return false;
  // Without "percent" the single key must be "bytes"; any other key fails because member finds no
  // "bytes".
  if (sample->contains("percent")) {
    SampleSize::Percent percent;
    return member(*sample, "percent", percent.hundredths) && sampled(percent);
  }
  SampleSize::Bytes bytes;
  return member(*sample, "bytes", bytes.count) && sampled(bytes);
}
bool from_value(const json& value, NextRun& out) {
  return value.is_array() && value.size() == 2 && from_value(value[0], out.label) &&
         from_value(value[1], out.time);
}
bool from_value(const json& value, RestoreCounts& out) {
  return value.is_object() && member(value, "create", out.create) &&
         member(value, "replace", out.replace) && member(value, "keep", out.keep) &&
         member(value, "additional", out.additional);
}
template <typename T>
bool from_value(const json& value, std::optional<T>& out) {
  if (value.is_null()) {
    out.reset();
    return true;
  }
  // Parsed into a fresh value so that a failed read leaves out as it was.
  T inner{};
  if (!from_value(value, inner)) return false;
  out = std::move(inner);
  return true;
}
// Records written before a plan named its replaced files hold two elements.
bool from_value(const json& value, RestorePlan& out) {
  // With two elements, out.replaced keeps what it held before, which in a freshly made plan is
  // empty.
  return value.is_array() && (value.size() == 2 || value.size() == 3) && from_value(value[0], out.path) &&
         from_value(value[1], out.counts) && (value.size() == 2 || from_value(value[2], out.replaced));
}
bool from_value(const json& value, UnreadItem& out) {
  return value.is_array() && value.size() == 2 && from_value(value[0], out.path) &&
         from_value(value[1], out.error);
}
template <typename T>
bool from_value(const json& value, std::vector<T>& out) {
  if (!value.is_array()) return false;
  out.clear();
  for (const auto& element : value) {
    T inner{};
    if (!from_value(element, inner)) return false;
    out.push_back(std::move(inner));
  }
  return true;
}

// Each kind's name, fields in order and subject field.
template <typename T, typename M>
struct Field {
  const char* name;
  // Pointer to the member in the kind struct; its type M selects the to_value and from_value
  // overloads.
  M T::*member;
  bool may_be_absent = false;  // added after records were first written: absent reads as empty
};
template <typename T, typename M>
constexpr Field<T, M> field(const char* name, M T::*member) {
  return {name, member};
}
// A field that records may lack; when absent it keeps the value-initialised default of the kind,
// such as an empty optional or vector.
template <typename T, typename M>
constexpr Field<T, M> later_field(const char* name, M T::*member) {
  return {name, member, true};
}
template <typename T, typename M>
bool read_field(const json& form, const Field<T, M>& field, T& kind) {
  // Only absence is tolerated: a later field that is present but malformed still fails the read.
  if (field.may_be_absent && !form.contains(field.name)) return true;
  return member(form, field.name, kind.*field.member);
}
// Marks kinds without a subject; run_result_subject tells it apart from a member pointer by its
// type.
constexpr std::nullptr_t no_subject = nullptr;

template <typename T>
struct Kind;

// Expands to a Kind specialisation: name is the stored "kind" word, subject is a member pointer or
// no_subject, and fields() returns the Field tuple in the order given, which is the order of
// writing and of reading.
#define QT_RESULT_KIND(Type, kind_name, subject_member, ...)        \
  template <>                                                       \
  struct Kind<Type> {                                               \
    static constexpr std::string_view name = kind_name;             \
    static constexpr auto subject = subject_member;                 \
    static auto fields() { return std::make_tuple(__VA_ARGS__); }   \
  }

QT_RESULT_KIND(BackedUp, "backed-up", &BackedUp::repo, field("repo", &BackedUp::repo),
               field("snapshots", &BackedUp::snapshots),
               field("new_repository", &BackedUp::new_repository));
QT_RESULT_KIND(Copied, "copied", &Copied::target, field("target", &Copied::target),
               field("snapshots", &Copied::snapshots));
QT_RESULT_KIND(InSync, "in-sync", &InSync::target, field("target", &InSync::target));
QT_RESULT_KIND(Forgot, "forgot", &Forgot::repo, field("repo", &Forgot::repo),
               field("snapshots", &Forgot::snapshots), field("held", &Forgot::held),
               field("shrunk", &Forgot::shrunk));
QT_RESULT_KIND(Pruned, "pruned", &Pruned::repo, field("repo", &Pruned::repo),
               field("freed", &Pruned::freed));
QT_RESULT_KIND(Verified, "verified", &Verified::repo, field("repo", &Verified::repo),
               field("reading", &Verified::reading));
QT_RESULT_KIND(WouldBackUp, "would-back-up", &WouldBackUp::repo, field("repo", &WouldBackUp::repo),
               field("files", &WouldBackUp::files), field("bytes", &WouldBackUp::bytes));
QT_RESULT_KIND(WouldCopy, "would-copy", &WouldCopy::target, field("target", &WouldCopy::target),
               field("snapshots", &WouldCopy::snapshots), field("create", &WouldCopy::create));
QT_RESULT_KIND(WouldForget, "would-forget", &WouldForget::repo, field("repo", &WouldForget::repo),
               field("snapshots", &WouldForget::snapshots));
QT_RESULT_KIND(WouldPrune, "would-prune", &WouldPrune::repo, field("repo", &WouldPrune::repo),
               field("freed", &WouldPrune::freed));
QT_RESULT_KIND(WouldCheck, "would-check", &WouldCheck::repo, field("repo", &WouldCheck::repo),
               field("reading", &WouldCheck::reading));
QT_RESULT_KIND(WouldRecreate, "would-recreate", &WouldRecreate::repo,
               field("repo", &WouldRecreate::repo));
QT_RESULT_KIND(WouldCreatePrimary, "would-create-primary", &WouldCreatePrimary::repo,
               field("repo", &WouldCreatePrimary::repo));
QT_RESULT_KIND(WouldRun, "would-run", no_subject, field("run", &WouldRun::run));
QT_RESULT_KIND(NothingDue, "nothing-due", no_subject, field("next", &NothingDue::next));
QT_RESULT_KIND(PrimaryCreated, "primary-created", &PrimaryCreated::repo,
               field("repo", &PrimaryCreated::repo), field("from", &PrimaryCreated::from));
QT_RESULT_KIND(Recreated, "recreated", &Recreated::repo, field("repo", &Recreated::repo),
               field("from", &Recreated::from), field("snapshots", &Recreated::snapshots));
QT_RESULT_KIND(TargetRecreated, "target-recreated", &TargetRecreated::target,
               field("target", &TargetRecreated::target));
QT_RESULT_KIND(PrimaryRecreatedEmpty, "primary-recreated-empty", &PrimaryRecreatedEmpty::repo,
               field("repo", &PrimaryRecreatedEmpty::repo));
QT_RESULT_KIND(Listable, "listable", &Listable::repo, field("repo", &Listable::repo));
QT_RESULT_KIND(TestRestored, "test-restored", no_subject, field("repo", &TestRestored::repo),
               field("snapshot", &TestRestored::snapshot), field("bytes", &TestRestored::bytes),
               field("plans", &TestRestored::plans));
// Restored's subject is its path; replace and replaced are later fields, so older records without
// them read with replace empty and no replaced names.
QT_RESULT_KIND(Restored, "restored", &Restored::path, field("path", &Restored::path),
               field("repo", &Restored::repo), field("snapshot", &Restored::snapshot),
               field("time", &Restored::time), field("to", &Restored::to),
               later_field("replace", &Restored::replace), later_field("replaced", &Restored::replaced));
// WouldRestore's counts, replaced and time are later fields; an older record reads with no counts,
// which replaced_files then skips entirely.
QT_RESULT_KIND(WouldRestore, "would-restore", &WouldRestore::path,
               field("path", &WouldRestore::path), field("repo", &WouldRestore::repo),
               field("snapshot", &WouldRestore::snapshot), field("files", &WouldRestore::files),
               field("bytes", &WouldRestore::bytes), field("to", &WouldRestore::to),
               later_field("counts", &WouldRestore::counts), later_field("replaced", &WouldRestore::replaced),
               later_field("time", &WouldRestore::time));
QT_RESULT_KIND(BackupRestored, "backup-restored", no_subject,
               field("from", &BackupRestored::from));
QT_RESULT_KIND(LeftAsItIs, "left-as-it-is", &LeftAsItIs::path, field("path", &LeftAsItIs::path));
QT_RESULT_KIND(RunningAlready, "running-already", no_subject);
// Joined stores the level of the joined run, which step_result_level returns as it stands.
QT_RESULT_KIND(Joined, "joined", no_subject, field("label", &Joined::label),
               field("trigger", &Joined::trigger), field("pid", &Joined::pid),
               field("level", &Joined::level));
QT_RESULT_KIND(HeldBack, "held-back", &HeldBack::repo, field("repo", &HeldBack::repo),
               field("paths", &HeldBack::paths));
QT_RESULT_KIND(Skipped, "skipped", no_subject, field("items", &Skipped::items),
               field("count", &Skipped::count));
QT_RESULT_KIND(ParentUnreadable, "parent-unreadable", &ParentUnreadable::repo,
               field("repo", &ParentUnreadable::repo), field("path", &ParentUnreadable::path),
               field("why", &ParentUnreadable::why));
QT_RESULT_KIND(Shrunk, "shrunk", no_subject, field("paths", &Shrunk::paths),
               field("holds", &Shrunk::holds), field("held", &Shrunk::held));
QT_RESULT_KIND(PrunePostponed, "prune-postponed", &PrunePostponed::repo,
               field("repo", &PrunePostponed::repo));
QT_RESULT_KIND(KeepsEverything, "keeps-everything", &KeepsEverything::repo,
               field("repo", &KeepsEverything::repo));
QT_RESULT_KIND(Unavailable, "unavailable", &Unavailable::repo, field("repo", &Unavailable::repo),
               field("error", &Unavailable::error));
QT_RESULT_KIND(FallingBack, "falling-back", &FallingBack::repo, field("repo", &FallingBack::repo),
               field("to", &FallingBack::to), field("error", &FallingBack::error));
QT_RESULT_KIND(SomeSources, "some-sources", no_subject, field("found", &SomeSources::found),
               field("of", &SomeSources::of));
QT_RESULT_KIND(Unmounted, "unmounted", &Unmounted::path, field("path", &Unmounted::path));
QT_RESULT_KIND(NoPlace, "no-place", &NoPlace::source, field("source", &NoPlace::source));
QT_RESULT_KIND(Hooked, "hooked", &Hooked::source, field("source", &Hooked::source));
QT_RESULT_KIND(NotRecreated, "not-recreated", &NotRecreated::repo,
               field("repo", &NotRecreated::repo), field("from", &NotRecreated::from),
               field("error", &NotRecreated::error));
QT_RESULT_KIND(Unmet, "unmet", &Unmet::step, field("step", &Unmet::step),
               field("needs", &Unmet::needs));
QT_RESULT_KIND(Dequeued, "dequeued", no_subject, field("error", &Dequeued::error));
QT_RESULT_KIND(Failed, "failed", &Failed::step, field("step", &Failed::step),
               field("error", &Failed::error), field("stopped", &Failed::stopped));
QT_RESULT_KIND(PrimaryUnavailable, "primary-unavailable", &PrimaryUnavailable::repo,
               field("repo", &PrimaryUnavailable::repo), field("error", &PrimaryUnavailable::error),
               field("stopped", &PrimaryUnavailable::stopped));
QT_RESULT_KIND(CopyTargetUnusable, "copy-target-unusable", no_subject,
               field("target", &CopyTargetUnusable::target),
               field("broken", &CopyTargetUnusable::broken));
QT_RESULT_KIND(NoTargetListed, "no-target-listed", no_subject);
QT_RESULT_KIND(MissingSkipped, "missing-skipped", no_subject, field("run", &MissingSkipped::run),
               field("repo", &MissingSkipped::repo));
QT_RESULT_KIND(Error, "error", no_subject, field("error", &Error::error));

#undef QT_RESULT_KIND

// Writes "kind" and then each field under its name through to_value, e.g. InSync{"b"} becomes
// {"kind": "in-sync", "target": "b"}. A field named "kind" would overwrite the kind word.
json result_json(const RunResult& result) {
  return std::visit(
      [](const auto& kind) {
        using T = std::decay_t<decltype(kind)>;
        json form = json::object();
        form["kind"] = Kind<T>::name;
        std::apply([&](const auto&... fields) { ((form[fields.name] = to_value(kind.*fields.member)), ...); },
                   Kind<T>::fields());
        return form;
      },
      result);
}

// Starts from a value-initialised T, so absent later fields keep their defaults; the && fold stops
// at the first field that fails and the whole kind is then refused.
template <typename T>
std::optional<RunResult> read_kind(const json& form) {
  T kind{};
  bool read = std::apply(
      [&](const auto&... fields) { return (read_field(form, fields, kind) && ...); },
      Kind<T>::fields());
  if (!read) return std::nullopt;
  return RunResult{std::move(kind)};
}

// Tries the alternatives in variant order and the || fold stops at the first whose Kind name
// matches; an unknown name leaves the result empty, and so does a matching name whose fields fail
// to read.
template <std::size_t... I>
std::optional<RunResult> read_result(const json& form, std::string_view name,
                                     std::index_sequence<I...>) {
  std::optional<RunResult> result;
  (void)((Kind<std::variant_alternative_t<I, RunResult>>::name == name
        ? (result = read_kind<std::variant_alternative_t<I, RunResult>>(form), true)
        : false) ||
   ...);
  return result;
}

// The position of alternative `T` in `RunResult`.
template <typename T, std::size_t I = 0>
constexpr std::size_t index_of() {
  if constexpr (std::is_same_v<std::variant_alternative_t<I, RunResult>, T>) {
    return I;
  } else {
    return index_of<T, I + 1>();
  }
}

// The alternatives are ordered by level: successes up to `RunningAlready`, warnings up to
// `Dequeued` (`KeepsEverything` among them is a success), failures after. A new alternative
// must be placed in its level's range; the count below makes adding one revisit this.
static_assert(std::variant_size_v<RunResult> == 48, "place the new result in its level's range");
// Joined and KeepsEverything must sit between RunningAlready and Dequeued, and Failed and
// PrimaryUnavailable after Dequeued, for the position ranges in step_result_level to hold.
static_assert(index_of<RunningAlready>() < index_of<Joined>() && index_of<Joined>() < index_of<Dequeued>());
static_assert(index_of<RunningAlready>() < index_of<KeepsEverything>() &&
              index_of<KeepsEverything>() < index_of<Dequeued>());
static_assert(index_of<Dequeued>() < index_of<Failed>() && index_of<Dequeued>() < index_of<PrimaryUnavailable>());

}  // namespace

namespace {

// As many names as one restore's comparison keeps.
constexpr std::size_t shown_replaced_names = 20;

}  // namespace

// Adds the result's replace count, uncapped, and copies its replaced names, each paired with the
// snapshot time, up to shown_replaced_names. E.g. a WouldRestore with counts.replace 30 and 25
// names gives count 30 and 20 names. Other kinds give an empty result.
Replacements replaced_files(const RunResult& result) {
  Replacements replacements;
  const auto add = [&](std::uint64_t count, const std::vector<std::string>& names, std::optional<Timestamp> taken) {
    replacements.count += count;
    for (const auto& name : names) {
      if (replacements.names.size() >= shown_replaced_names) break;
      replacements.names.push_back(name);
      replacements.taken.push_back(taken);
    }
  };
  // A WouldRestore without counts matches none of the branches and contributes neither count nor
  // names.
  if (const auto* would = std::get_if<WouldRestore>(&result); would != nullptr && would->counts) {
    add(would->counts->replace, would->replaced, would->time);
  } else if (const auto* test = std::get_if<TestRestored>(&result)) {
    // Each plan adds its own count, 0 without counts; plans carry no snapshot time, so their names
    // get none.
    for (const auto& plan : test->plans) add(plan.counts ? plan.counts->replace : 0, plan.replaced, std::nullopt);
  } else if (const auto* restored = std::get_if<Restored>(&result)) {
    // A missing replace count adds 0, but the names are still listed.
    add(restored->replace.value_or(0), restored->replaced, restored->time);
  }
  return replacements;
}

// Combines results in order: counts are summed over all of them, names stop at the cap across
// results, and names and taken always stay the same length.
Replacements replaced_files(const std::vector<RunResult>& results) {
  Replacements replacements;
  for (const auto& result : results) {
    const Replacements one = replaced_files(result);
    replacements.count += one.count;
    for (std::size_t i = 0; i < one.names.size() && replacements.names.size() < shown_replaced_names; ++i) {
      replacements.names.push_back(one.names[i]);
      replacements.taken.push_back(one.taken[i]);
    }
  }
  return replacements;
}

std::string_view run_result_kind(const RunResult& result) {
  return std::visit([](const auto& kind) { return Kind<std::decay_t<decltype(kind)>>::name; },
                    result);
}

// Joined, Failed and PrimaryUnavailable are decided by their own fields first, Joined because its
// position 26 would otherwise read as a warning. The rest go by position: up to RunningAlready
// (25), or KeepsEverything (32), is a success, up to Dequeued (41) a warning, and beyond a
// failure; e.g. HeldBack at 27 gives Warning and Error at 47 Failure.
ResultLevel step_result_level(const RunResult& result) {
  auto position = result.index();
  if (auto* joined = std::get_if<Joined>(&result)) return joined->level;
  if (auto* failed = std::get_if<Failed>(&result)) {
    return failed->stopped ? ResultLevel::Warning : ResultLevel::Failure;
  }
  if (auto* primary = std::get_if<PrimaryUnavailable>(&result)) {
    return primary->stopped ? ResultLevel::Warning : ResultLevel::Failure;
  }
  if (position <= index_of<RunningAlready>() || position == index_of<KeepsEverything>()) return ResultLevel::Success;
  if (position <= index_of<Dequeued>()) return ResultLevel::Warning;
  return ResultLevel::Failure;
}

// Reached only for a value outside the three enumerators, which logs as info.
LogLevel log_level_of(ResultLevel level) {
  switch (level) {
    case ResultLevel::Success: return LogLevel::Info;
    case ResultLevel::Warning: return LogLevel::Warn;
    case ResultLevel::Failure: return LogLevel::Error;
  }
  return LogLevel::Info;
}

// The subject is chosen at compile time per kind: no_subject yields nothing, and a member pointer
// yields a copy of that member's string.
std::optional<std::string> run_result_subject(const RunResult& result) {
  return std::visit(
      [](const auto& kind) -> std::optional<std::string> {
        constexpr auto subject = Kind<std::decay_t<decltype(kind)>>::subject;
        if constexpr (std::is_same_v<std::decay_t<decltype(subject)>, std::nullptr_t>) {
          return std::nullopt;
        } else {
          return kind.*subject;
        }
      },
      result);
}

std::string serialize_run_result(const RunResult& result) {
  return write_json(result_json(result));
}

// Repeated keys keep their last value; anything but an object with a string "kind" is refused.
// Members that no field names are ignored, since fields are looked up by name.
std::optional<RunResult> parse_run_result(std::string_view json_text) {
  auto parsed = parse_json(json_text, RepeatedKeys::LaterWins);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json& form = *parsed;
  auto kind = form.find("kind");
  if (kind == form.end() || !kind->is_string()) return std::nullopt;
  return read_result(form, kind->get_ref<const std::string&>(),
                     std::make_index_sequence<std::variant_size_v<RunResult>>());
}

// Each top-level member of the JSON form, "kind" included, becomes one details entry holding that
// member's compact JSON text, so a string field keeps its quotes, e.g. "target" maps to "\"b\"".
ResultRecord to_result_record(const RunResult& result, std::string text) {
  ResultRecord record;
  record.level = step_result_level(result);
  record.subject = run_result_subject(result);
  record.text = std::move(text);
  auto form = result_json(result);
  for (const auto& [key, value] : form.items()) {
    record.details.emplace(key, write_json(value));
  }
  return record;
}

namespace detail {

// Details are parsed back into JSON members, and an entry whose text does not parse is dropped.
// level, subject and text are assigned afterwards, so they replace any detail stored under those
// keys.
Json result_record_json(const ResultRecord& record) {
  json object = json::object();
  for (const auto& [key, value] : record.details) {
    if (auto parsed = parse_json(value, RepeatedKeys::LaterWins)) object[key] = std::move(*parsed);
  }
  object["level"] = result_level_word(record.level);
  if (record.subject) object["subject"] = *record.subject;
  object["text"] = record.text;
  return object;
}

}  // namespace detail

std::string write_result_record(const ResultRecord& record) { return write_json(detail::result_record_json(record)); }

// For each result: the caller's text, prefixed "subject: " when the subject differs from the
// collection (e.g. "nas: ..." for subject nas in collection home), the result's JSON form under
// "event", and a log level from its step level.
void emit_run_outcome_event(std::string_view collection, const std::vector<RunResult>& results,
                            const DescribeRunResult& describe) {
  for (const auto& result : results) {
    auto text = describe(result);
    auto subject = run_result_subject(result);
    if (subject && *subject != collection) text = fmt::format("{}: {}", *subject, text);
    json value = {{"event", result_json(result)}};
    detail::write_log_record_json(log_target::quarrytide, log_level_of(step_result_level(result)),
                                  collection, text, std::move(value));
  }
}

}  // namespace quarrytide
