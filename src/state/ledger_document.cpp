/*
 * Converts the ledger to and from its stored JSON text. Writing builds one object member by
 * member: maps keyed by step become objects keyed by `step_key_text`, maps keyed by a copy pair
 * become arrays of [pair, entry] elements (a pair cannot be an object key), and times become RFC
 * 3339 strings. Reading parses the text, then `read_ledger_value` hands each member to its reader.
 * Every reader gives back the empty `UnreadableRecord` on anything it cannot take, and one such
 * failure anywhere makes the whole document unreadable. `RecordFields` lets each record arrive
 * either as an object or as a positional array.
 */
#include "state/ledger_document.hpp"

#include <cstdint>
#include <limits>
#include <span>

#include "base/timestamp_text.hpp"
#include "base/utf8_text.hpp"
#include "rustic/snapshot.hpp"
#include "state/ledger_json.hpp"
#include "state/result_record_json.hpp"

namespace quarrytide {

using json = Json;

namespace {

using Unreadable = std::unexpected<UnreadableRecord>;
// The one failure value every reader returns; it carries no detail, so a caller learns only that
// something failed, not which field.
constexpr UnreadableRecord unreadable{};

template <typename T>
using LedgerRead = std::expected<T, UnreadableRecord>;

// Step keys.

struct KeyText {
  // One overload per `StepKey` alternative, used through `std::visit`; each prefix and separator
  // must match what `parse_step_key` accepts, or written keys would not read back.
  std::string operator()(const SnapshotStep& key) const { return "snapshot:" + key.collection; }
  // Two-name keys are joined by "/": CopyStep{"home", "usb"} gives "copy:home/usb". A first name
  // that holds "/" therefore reads back split differently, which is what `is_storable_step_key`
  // catches.
  std::string operator()(const CopyStep& key) const { return "copy:" + key.collection + "/" + key.target; }
  std::string operator()(const ForgetStep& key) const { return "forget:" + key.collection + "/" + key.repository; }
  std::string operator()(const PruneStep& key) const { return "prune:" + key.repository; }
  std::string operator()(const CheckStep& key) const { return "check:" + key.repository; }
};

// Values.

json time_value(const std::optional<Timestamp>& instant) {
  // An absent time is written as null; `read_optional_time` reads null, or a missing member, back
  // as empty.
  return instant ? json(format_rfc3339(*instant)) : json();
}

// Written as a two-string array, the exact shape `read_pair` requires.
json pair_value(const CopyPair& pair) { return json::array({pair.first, pair.second}); }

json record_value(const std::optional<ResultRecord>& record) {
  return record ? detail::result_record_json(*record) : json();
}

// Requires a string that `parse_rfc3339` accepts. Null is refused here; optional times go through
// `read_optional_time` instead.
LedgerRead<Timestamp> read_time(const json& value) {
  if (!value.is_string()) return Unreadable(unreadable);
  auto instant = parse_rfc3339(value.get_ref<const std::string&>());
  if (!instant) return Unreadable(unreadable);
  return *instant;
}

// A null pointer means the field was absent (see `RecordFields`). Absent and null both give an
// empty optional, but any other non-string value fails.
LedgerRead<std::optional<Timestamp>> read_optional_time(const json* value) {
  if (!value || value->is_null()) return std::optional<Timestamp>();
  auto instant = read_time(*value);
  if (!instant) return Unreadable(unreadable);
  return std::optional<Timestamp>(*instant);
}

// A missing value fails. Only JSON integers pass, so 3.0 is refused. The range is checked before
// the cast, so nothing is silently truncated.
template <typename Integer>
LedgerRead<Integer> read_integer(const json* value) {
  if (!value || !value->is_number_integer()) return Unreadable(unreadable);
  if (value->is_number_unsigned()) {
    auto number = value->get<std::uint64_t>();
    // Unsigned JSON numbers above Integer's maximum fail: 4294967296 read as `std::uint32_t` is
    // refused, while 4294967295 passes.
    if (number > static_cast<std::uint64_t>(std::numeric_limits<Integer>::max())) return Unreadable(unreadable);
    return static_cast<Integer>(number);
  }
  // Reached for integers the JSON library holds as signed.
  auto number = value->get<std::int64_t>();
  if constexpr (std::is_unsigned_v<Integer>) {
    // For an unsigned Integer a negative value fails, so -1 as `std::uint32_t` is refused rather
    // than wrapping to 4294967295.
    if (number < 0 || static_cast<std::uint64_t>(number) > std::numeric_limits<Integer>::max()) {
      return Unreadable(unreadable);
    }
  }
  return static_cast<Integer>(number);
}

// A missing value fails, unlike the optional readers, so a boolean field is required in both
// record forms.
LedgerRead<bool> read_bool(const json* value) {
  if (!value || !value->is_boolean()) return Unreadable(unreadable);
  return value->get<bool>();
}

// A missing value fails; only a JSON string is taken.
LedgerRead<std::string> read_string(const json* value) {
  if (!value || !value->is_string()) return Unreadable(unreadable);
  return value->get<std::string>();
}

// Exactly two strings: ["a"], ["a", 1] and ["a", "b", "c"] all fail.
LedgerRead<CopyPair> read_pair(const json& value) {
  if (!value.is_array() || value.size() != 2 || !value[0].is_string() || !value[1].is_string()) {
    return Unreadable(unreadable);
  }
  return CopyPair{value[0].get<std::string>(), value[1].get<std::string>()};
}

// Works like `read_optional_time`: absent or null gives none, and any other value must parse as a
// result record.
LedgerRead<std::optional<ResultRecord>> read_optional_record(const json* value) {
  if (!value || value->is_null()) return std::optional<ResultRecord>();
  auto record = detail::parse_result_record(*value);
  if (!record) return Unreadable(unreadable);
  return std::optional<ResultRecord>(std::move(*record));
}

// The array is required. Order is kept, and one bad element fails the whole list.
LedgerRead<std::vector<ResultRecord>> read_records(const json* value) {
  if (!value || !value->is_array()) return Unreadable(unreadable);
  std::vector<ResultRecord> records;
  for (const auto& element : *value) {
    auto record = detail::parse_result_record(element);
    if (!record) return Unreadable(unreadable);
    records.push_back(std::move(*record));
  }
  return records;
}

// Each element must fit `std::uint32_t`. Repeats collapse in the set, so [3, 3, 1] reads as {1,
// 3}.
LedgerRead<std::set<std::uint32_t>> read_subsets(const json* value) {
  if (!value || !value->is_array()) return Unreadable(unreadable);
  std::set<std::uint32_t> subsets;
  for (const auto& element : *value) {
    auto subset = read_integer<std::uint32_t>(&element);
    if (!subset) return Unreadable(unreadable);
    subsets.insert(*subset);
  }
  return subsets;
}

// A record given as an object (members by name, others passed over) or as an array of its
// fields in declaration order, with `least` to `names.size()` elements.
class RecordFields {
 public:
  // An object never fails here: each listed name absent from it gives nullptr, and members not
  // listed are ignored. An array must hold between `least` and `names.size()` elements, and the
  // trailing fields it leaves out become nullptr. For a last-step record, an eight-element array
  // leaves "by" (index 8) absent.
  static LedgerRead<RecordFields> of(const json& value, std::span<const char* const> names, std::size_t least) {
    RecordFields fields;
    if (value.is_object()) {
      for (const char* name : names) {
        auto found = value.find(name);
        fields.values_.push_back(found != value.end() ? &*found : nullptr);
      }
      fields.from_object_ = true;
      return fields;
    }
    if (!value.is_array() || value.size() < least || value.size() > names.size()) return Unreadable(unreadable);
    for (std::size_t i = 0; i < names.size(); ++i) fields.values_.push_back(i < value.size() ? &value[i] : nullptr);
    return fields;
  }

  // The field, or nullptr when absent.
  const json* operator[](std::size_t index) const { return values_[index]; }
  bool from_object() const { return from_object_; }

 private:
  // One pointer per name, in the order of `names`, so an index into the names array picks the same
  // field in either form; an index must stay below `names.size()`. The pointers point into the
  // parsed JSON value, which must outlive this object.
  std::vector<const json*> values_;
  bool from_object_ = false;
};

// The order of these names is both the positional order of the array form and the index used by
// `read_last_step_entry`.
constexpr const char* last_step_fields[] = {"last_ok", "last_attempt", "failures", "last_error", "note",
                                            "cancelled", "ok_started", "warnings", "by"};
constexpr const char* checks_fields[] = {"next", "taken", "owed", "failed"};
constexpr const char* lag_fields[] = {"checked_at", "behind_since", "listed"};
constexpr const char* run_step_fields[] = {"collection", "run", "step", "scheduled"};
// "missing" is last and `read_ledger_value` asks for at least 7 fields, so an array-form ledger
// may leave it out, just as the writer omits it when empty.
constexpr const char* ledger_fields[] = {"last_steps", "checks", "lag", "pending",
                                         "latest", "scheduled", "dropped", "missing"};

LedgerRead<LastStep> read_last_step_entry(const json& value) {
  // A minimum of 8 lets "by", the ninth field, be left out of the array form.
  auto fields = RecordFields::of(value, last_step_fields, 8);
  if (!fields) return Unreadable(unreadable);
  LastStep entry;
  auto last_ok = read_optional_time((*fields)[0]);
  auto last_attempt = read_optional_time((*fields)[1]);
  auto failures = read_integer<std::uint32_t>((*fields)[2]);
  auto last_error = read_optional_record((*fields)[3]);
  auto note = read_optional_record((*fields)[4]);
  auto cancelled = read_bool((*fields)[5]);
  auto ok_started = read_optional_time((*fields)[6]);
  auto warnings = read_records((*fields)[7]);
  // An absent "by" gives a default-constructed expected, which holds an empty optional. A null
  // "by" reaches `parse_run_step`, which also gives none.
  auto by = (*fields)[8] ? parse_run_step(*(*fields)[8]) : LedgerRead<std::optional<RunStep>>();
  // Every field is read before the check. `failures`, `cancelled` and `warnings` fail when absent,
  // so they are required even in object form; the times and single records may be missing.
  if (!last_ok || !last_attempt || !failures || !last_error || !note || !cancelled || !ok_started || !warnings ||
      !by) {
    return Unreadable(unreadable);
  }
  return LastStep{*last_ok, *last_attempt, *failures, std::move(*last_error), std::move(*note), *cancelled,
                  *ok_started, std::move(*warnings), std::move(*by)};
}

LedgerRead<Checks> read_checks_entry(const json& value) {
  // All four fields are required in both forms, because `read_integer` and `read_subsets` fail on
  // an absent field.
  auto fields = RecordFields::of(value, checks_fields, 4);
  if (!fields) return Unreadable(unreadable);
  auto next = read_integer<std::uint32_t>((*fields)[0]);
  auto taken = read_integer<std::uint32_t>((*fields)[1]);
  auto owed = read_subsets((*fields)[2]);
  auto failed = read_subsets((*fields)[3]);
  if (!next || !taken || !owed || !failed) return Unreadable(unreadable);
  return Checks{*next, *taken, std::move(*owed), std::move(*failed)};
}

LedgerRead<Lag> read_lag_entry(const json& value) {
  auto fields = RecordFields::of(value, lag_fields, 3);
  // `checked_at` must be present and must be a time; null is refused here, unlike `behind_since`.
  if (!fields || !(*fields)[0]) return Unreadable(unreadable);
  auto checked_at = read_time(*(*fields)[0]);
  auto behind_since = read_optional_time((*fields)[1]);
  auto listed = read_bool((*fields)[2]);
  if (!checked_at || !behind_since || !listed) return Unreadable(unreadable);
  return Lag{*behind_since, *checked_at, *listed};
}

template <typename Value, typename ReadValue>
LedgerRead<std::map<StepKey, Value>> read_step_map(const json& value, ReadValue read_value) {
  if (!value.is_object()) return Unreadable(unreadable);
  std::map<StepKey, Value> entries;
  for (const auto& [text, member] : value.items()) {
    auto key = parse_step_key(text);
    auto entry = read_value(member);
    if (!key || !entry) return Unreadable(unreadable);
    entries.insert_or_assign(std::move(*key), std::move(*entry));
  }
  return entries;
}

// Each element must be a two-string pair; repeated pairs collapse in the set.
LedgerRead<std::set<CopyPair>> read_pending(const json* value) {
  if (!value || !value->is_array()) return Unreadable(unreadable);
  std::set<CopyPair> pairs;
  for (const auto& element : *value) {
    auto pair = read_pair(element);
    if (!pair) return Unreadable(unreadable);
    pairs.insert(std::move(*pair));
  }
  return pairs;
}

// Each member value must be a time string; the member names are taken as they are.
LedgerRead<std::map<std::string, Timestamp>> read_latest(const json* value) {
  if (!value || !value->is_object()) return Unreadable(unreadable);
  std::map<std::string, Timestamp> latest;
  for (const auto& [name, member] : value->items()) {
    auto at = read_time(member);
    if (!at) return Unreadable(unreadable);
    latest.emplace(name, *at);
  }
  return latest;
}

// Each element is [snapshot id, time]. The id must also pass `check_snapshot_id`, and list order
// is kept as written.
LedgerRead<std::vector<DroppedSnapshot>> read_dropped_list(const json& value) {
  if (!value.is_array()) return Unreadable(unreadable);
  std::vector<DroppedSnapshot> list;
  for (const auto& element : value) {
    if (!element.is_array() || element.size() != 2) return Unreadable(unreadable);
    auto id = read_string(&element[0]);
    auto at = read_time(element[1]);
    if (!id || !check_snapshot_id(*id) || !at) return Unreadable(unreadable);
    list.emplace_back(std::move(*id), *at);
  }
  return list;
}

// An array of [pair, entry] elements; the last occurrence of a pair counts.
template <typename Value, typename ReadValue>
LedgerRead<std::map<CopyPair, Value>> read_pair_entries(const json* value, ReadValue read_value) {
  // The array itself is required, and each element must be exactly [pair, entry].
  if (!value || !value->is_array()) return Unreadable(unreadable);
  std::map<CopyPair, Value> entries;
  for (const auto& element : *value) {
    if (!element.is_array() || element.size() != 2) return Unreadable(unreadable);
    auto pair = read_pair(element[0]);
    auto entry = read_value(element[1]);
    if (!pair || !entry) return Unreadable(unreadable);
    entries.insert_or_assign(std::move(*pair), std::move(*entry));
  }
  return entries;
}

// Unlike the other members, an absent list is accepted as empty, since the writer omits it when
// empty. When present, it must be an array of strings.
LedgerRead<std::set<std::string>> read_missing(const json* value) {
  if (!value) return std::set<std::string>();
  if (!value->is_array()) return Unreadable(unreadable);
  std::set<std::string> names;
  for (const auto& element : *value) {
    auto name = read_string(&element);
    if (!name) return Unreadable(unreadable);
    names.insert(std::move(*name));
  }
  return names;
}

LedgerRead<Ledger> read_ledger_value(const json& value) {
  // In object form `RecordFields` never fails, so the loop below is what makes the first seven
  // members required there too.
  auto fields = RecordFields::of(value, ledger_fields, 7);
  if (!fields) return Unreadable(unreadable);
  // Indices 0 to 6 must be present in either form; only "missing" (index 7) may be absent.
  for (std::size_t i = 0; i < 7; ++i) {
    if (!(*fields)[i]) return Unreadable(unreadable);
  }
  auto last_steps = parse_last_step(*(*fields)[0]);
  auto checks = parse_checks(*(*fields)[1]);
  auto lag = parse_lag(*(*fields)[2]);
  auto pending = read_pending((*fields)[3]);
  auto latest = read_latest((*fields)[4]);
  auto scheduled = read_step_map<Timestamp>(*(*fields)[5], read_time);
  auto dropped = read_pair_entries<std::vector<DroppedSnapshot>>((*fields)[6], read_dropped_list);
  auto missing = read_missing((*fields)[7]);
  if (!last_steps || !checks || !lag || !pending || !latest || !scheduled || !dropped || !missing) {
    return Unreadable(unreadable);
  }
  return Ledger{std::move(*last_steps), std::move(*checks), std::move(*lag), std::move(*pending),
                std::move(*latest), std::move(*scheduled), std::move(*dropped), std::move(*missing)};
}

// A set iterates in ascending order, so the written arrays are sorted and hold no repeats.
json subsets_value(const std::set<std::uint32_t>& subsets) {
  json array = json::array();
  for (auto subset : subsets) array.push_back(subset);
  return array;
}

}  // namespace

// Step keys.

std::string step_key_text(const StepKey& key) { return std::visit(KeyText{}, key); }

// Splits at the first colon. The kind then decides whether the rest must be one name (no "/") or
// two names split at the first "/". So "copy:home/usb/x" gives {"home", "usb/x"}, "snapshot:a:b"
// gives the name "a:b", and "prune:" gives an empty name.
std::expected<StepKey, NotAStep> parse_step_key(std::string_view text) {
  // The failure carries the whole input text, not just the part that was rejected.
  const auto fail = std::unexpected(NotAStep{std::string(text)});
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return fail;
  const std::string_view kind = text.substr(0, colon);
  const std::string_view rest = text.substr(colon + 1);
  const auto slash = rest.find('/');
  if (kind == "snapshot" || kind == "prune" || kind == "check") {
    if (slash != std::string_view::npos) return fail;
    std::string name(rest);
    if (kind == "snapshot") return SnapshotStep{std::move(name)};
    if (kind == "prune") return PruneStep{std::move(name)};
    return CheckStep{std::move(name)};
  }
  if (kind == "copy" || kind == "forget") {
    if (slash == std::string_view::npos) return fail;
    std::string first(rest.substr(0, slash));
    std::string second(rest.substr(slash + 1));
    if (kind == "copy") return CopyStep{std::move(first), std::move(second)};
    return ForgetStep{std::move(first), std::move(second)};
  }
  return fail;
}

// Round trip: CopyStep{"a/b", "c"} writes "copy:a/b/c", which reads back as {"a", "b/c"}, so it is
// not storable.
bool is_storable_step_key(const StepKey& key) {
  // A name that is not UTF-8 would be repaired on writing and could merge with another's key.
  const std::string text = step_key_text(key);
  auto read_back = parse_step_key(text);
  return read_back && *read_back == key && is_valid_utf8(text);
}

// Record writers.

Json write_last_step(const LastStep& entry) {
  // The member names match `last_step_fields`, so this output reads back through the object form.
  // Absent optionals are written as null, and `failures`, `cancelled` and `warnings` are always
  // written.
  json object = json::object();
  object["last_ok"] = time_value(entry.last_ok);
  object["last_attempt"] = time_value(entry.last_attempt);
  object["failures"] = entry.failures;
  object["last_error"] = record_value(entry.last_error);
  object["note"] = record_value(entry.note);
  object["cancelled"] = entry.cancelled;
  object["ok_started"] = time_value(entry.ok_started);
  json warnings = json::array();
  for (const auto& warning : entry.warnings) warnings.push_back(detail::result_record_json(warning));
  object["warnings"] = std::move(warnings);
  // Adds "by" as null or as the run step's object; both read back through `parse_run_step`.
  write_run_step(object, entry.by);
  return object;
}

Json write_lag(const Lag& entry) {
  // `behind_since` may be null, but `checked_at` is always a string, as `read_lag_entry` requires.
  return json{{"checked_at", format_rfc3339(entry.checked_at)},
              {"behind_since", time_value(entry.behind_since)},
              {"listed", entry.listed}};
}

void write_run_step(Json& object, const std::optional<RunStep>& run_step) {
  if (!run_step) {
    object["by"] = nullptr;
    return;
  }
  // An absent step index is written as null, which `parse_run_step` reads back as none.
  object["by"] = json{{"collection", run_step->collection},
                      {"run", run_step->run},
                      {"step", run_step->step ? json(*run_step->step) : json()},
                      {"scheduled", run_step->scheduled}};
}

// Record readers.

std::expected<std::map<StepKey, LastStep>, UnreadableRecord> parse_last_step(const Json& value) {
  // Keys are step-key texts; each value is a last-step record in either form.
  return read_step_map<LastStep>(value, read_last_step_entry);
}

// Keyed by plain names, not step keys. Each value must be a checks record, and any failure fails
// the whole map.
std::expected<std::map<std::string, Checks>, UnreadableRecord> parse_checks(const Json& value) {
  if (!value.is_object()) return Unreadable(unreadable);
  std::map<std::string, Checks> checks;
  for (const auto& [name, member] : value.items()) {
    auto entry = read_checks_entry(member);
    if (!entry) return Unreadable(unreadable);
    checks.emplace(name, std::move(*entry));
  }
  return checks;
}

std::expected<std::map<CopyPair, Lag>, UnreadableRecord> parse_lag(const Json& value) {
  // Lag is stored as an array of [pair, lag] elements, so a value that is not an array fails.
  return read_pair_entries<Lag>(&value, read_lag_entry);
}

std::expected<std::optional<RunStep>, UnreadableRecord> parse_run_step(const Json& value) {
  // Null means no run step. A minimum of 3 fields lets "scheduled" be left out of the array form.
  if (value.is_null()) return std::optional<RunStep>();
  auto fields = RecordFields::of(value, run_step_fields, 3);
  if (!fields) return Unreadable(unreadable);
  auto collection = read_string((*fields)[0]);
  auto run = read_integer<std::int64_t>((*fields)[1]);
  std::optional<std::uint64_t> step;
  // An absent or null step index gives none; any other value must be an integer that fits
  // `std::uint64_t`.
  if ((*fields)[2] && !(*fields)[2]->is_null()) {
    auto index = read_integer<std::uint64_t>((*fields)[2]);
    if (!index) return Unreadable(unreadable);
    step = *index;
  }
  // An absent "scheduled" reads as false in both forms, but `collection` and `run` are required.
  auto scheduled = (*fields)[3] ? read_bool((*fields)[3]) : LedgerRead<bool>(false);
  if (!collection || !run || !scheduled) return Unreadable(unreadable);
  return std::optional<RunStep>(RunStep{std::move(*collection), *run, step, *scheduled});
}

// The document.

std::string write_ledger_document(const Ledger& ledger) {
  // `json` objects keep their members in byte order of the keys, whatever the order of insertion.
  json document = json::object();
  json last_steps = json::object();
  // Each key is written through `step_key_text`, which the reader turns back with
  // `parse_step_key`.
  for (const auto& [key, entry] : ledger.last_steps) last_steps[step_key_text(key)] = write_last_step(entry);
  document["last_steps"] = std::move(last_steps);

  json checks = json::object();
  for (const auto& [name, entry] : ledger.checks) {
    checks[name] = json{{"next", entry.next},
                        {"taken", entry.taken},
                        {"owed", subsets_value(entry.owed)},
                        {"failed", subsets_value(entry.failed)}};
  }
  document["checks"] = std::move(checks);

  json lag = json::array();
  // Pairs cannot be object keys, so each entry is written as [pair, lag], in the map's order.
  for (const auto& [pair, entry] : ledger.lag) lag.push_back(json::array({pair_value(pair), write_lag(entry)}));
  document["lag"] = std::move(lag);

  json pending = json::array();
  for (const auto& pair : ledger.pending) pending.push_back(pair_value(pair));
  document["pending"] = std::move(pending);

  json latest = json::object();
  for (const auto& [name, at] : ledger.latest) latest[name] = format_rfc3339(at);
  document["latest"] = std::move(latest);

  json scheduled = json::object();
  for (const auto& [key, at] : ledger.scheduled) scheduled[step_key_text(key)] = format_rfc3339(at);
  document["scheduled"] = std::move(scheduled);

  json dropped = json::array();
  for (const auto& [pair, list] : ledger.dropped) {
    json snapshots = json::array();
    for (const auto& [id, at] : list) snapshots.push_back(json::array({id, format_rfc3339(at)}));
    dropped.push_back(json::array({pair_value(pair), std::move(snapshots)}));
  }
  document["dropped"] = std::move(dropped);

  // Left out when empty; `read_missing` reads an absent list back as empty, so the ledger
  // round-trips unchanged.
  if (!ledger.missing.empty()) {
    json missing = json::array();
    for (const auto& name : ledger.missing) missing.push_back(name);
    document["missing"] = std::move(missing);
  }
  // "version" is not among `ledger_fields`, so the reader passes it over in object form.
  document["version"] = 0;
  return write_json(document);
}

std::optional<LedgerText> parse_ledger(const std::optional<LedgerText>& cached, std::string_view text) {
  // A byte-equal cached text returns a copy of its ledger without parsing anything.
  if (cached && cached->first == text) return cached;
  // Strict: only white space may follow the value; a repeated key keeps its last value.
  auto value = parse_json(text, RepeatedKeys::LaterWins);
  // A text that does not parse and a value that is not a ledger both give nothing, with no reason.
  if (!value) return std::nullopt;
  auto ledger = read_ledger_value(*value);
  if (!ledger) return std::nullopt;
  // The text is kept beside the ledger so later calls can compare against it.
  return LedgerText{std::string(text), std::move(*ledger)};
}

}  // namespace quarrytide
