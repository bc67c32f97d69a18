// Commands that change or verify a repository's content: `forget`, `prune`, `check`, `copy`.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "standin.hpp"

namespace standin {
namespace {

// Each name's index is the rule number used by Policy's arrays, by same_period and by decide;
// index 0, "last", has no period, so every snapshot counts as a new one for it.
const char* const periods[] = {"last",    "minutely",       "hourly",      "daily", "weekly",
                               "monthly", "quarter-yearly", "half-yearly", "yearly"};

// Both arrays are indexed like periods, and an empty optional means the option was given neither
// on the command line nor in the profile.
struct Policy {
  // In decide, a positive count is used up one snapshot at a time, a negative count is never
  // decremented and so keeps every new period, and zero keeps nothing.
  std::optional<int64_t> counts[9];
  // decide compares the age in seconds, measured from the group's newest snapshot, against this
  // value, so it is read as seconds.
  std::optional<double> within[9];
  std::vector<std::string> keep_tags, keep_ids;
  bool keep_none = false;
  bool delete_unchanged = false;

  // delete_unchanged alone still counts as empty, while keep_none alone does not; run_forget
  // refuses an empty policy whenever any snapshot is selected.
  [[nodiscard]] bool empty() const {
    for (int i = 0; i < 9; ++i) {
      if (counts[i] || within[i]) return false;
    }
    return keep_tags.empty() && keep_ids.empty() && !keep_none;
  }
};

// For each setting the command-line argument wins and the profile key `forget.<name>` is only the
// fallback; a count that is not a number makes std::stoll throw.
Policy forget_policy() {
  Policy policy;
  for (int i = 0; i < 9; ++i) {
    std::string key = fmt::format("keep-{}", periods[i]);
    if (auto given = arguments.value(key)) {
      policy.counts[i] = std::stoll(*given);
    } else {
      policy.counts[i] = profile_int("forget." + key);
    }
    // Index 0 has no period word, so its option is plain `keep-within` rather than
    // `keep-within-last`.
    std::string within = i == 0 ? "keep-within" : fmt::format("keep-within-{}", periods[i]);
    std::optional<std::string> text = arguments.value(within);
    if (!text) text = profile_string("forget." + within);
    if (text) {
      policy.within[i] = parse_duration(*text);
      // A duration that parse_duration rejects fails the whole command before any snapshot is
      // looked at.
      if (!policy.within[i]) fail(core_report("invalid user input", fmt::format("Invalid duration `{}`.", *text)));
    }
  }
  policy.keep_tags = arguments.has("keep-tags") ? arguments.values("keep-tags")
                                                : profile_strings("forget.keep-tags").value_or(std::vector<std::string>{});
  // The command line names this option `keep-id` while the profile key is `forget.keep-ids`.
  policy.keep_ids = arguments.has("keep-id") ? arguments.values("keep-id")
                                             : profile_strings("forget.keep-ids").value_or(std::vector<std::string>{});
  // Either source turns the flag on; a profile that sets it true cannot be overridden from the
  // command line.
  policy.keep_none = arguments.has("keep-none") || profile_bool("forget.keep-none").value_or(false);
  policy.delete_unchanged = arguments.has("delete-unchanged") || profile_bool("forget.delete-unchanged").value_or(false);
  return policy;
}

// Tells whether two snapshots fall in the same period of a rule, from their civil times; rule 0
// always answers false, so "last" never skips a snapshot.
bool same_period(int rule, const Snapshot& a, const Snapshot& b) {
  Civil x = civil_of(a.time), y = civil_of(b.time);
  auto iso_week = [](const Civil& c) {
    int weekday = (c.weekday + 6) % 7;  // Monday 0
    int week = (c.yearday - weekday + 10) / 7;
    int year = c.year;
    // p(y) is taken modulo 7 from the year and its leap-day corrections, and a year gets 53 ISO
    // weeks exactly when p(y) is 4 or p(y - 1) is 3.
    auto weeks_in = [](int y) {
      auto p = [](int v) { return (v + v / 4 - v / 100 + v / 400) % 7; };
      return (p(y) == 4 || p(y - 1) == 3) ? 53 : 52;
    };
    // A week below 1 puts the day in the last ISO week of the previous year, and a week past the
    // year's count puts it in week 1 of the next year.
    if (week < 1) {
      --year;
      week = weeks_in(year);
    } else if (week > weeks_in(year)) {
      ++year;
      week = 1;
    }
    return std::pair(year, week);
  };
  switch (rule) {
    case 0: return false;
    case 1: return x.year == y.year && x.yearday == y.yearday && x.hour == y.hour && x.minute == y.minute;
    case 2: return x.year == y.year && x.yearday == y.yearday && x.hour == y.hour;
    case 3: return x.year == y.year && x.yearday == y.yearday;
    case 4: return iso_week(x) == iso_week(y);
    case 5: return x.year == y.year && x.month == y.month;
    // Months are grouped by (month - 1) / 3: months 1 to 3 give 0 and months 4 to 6 give 1, so
    // month 5 and month 7 land in quarters 1 and 2 and differ.
    case 6: return x.year == y.year && (x.month - 1) / 3 == (y.month - 1) / 3;
    // Halves of the year are (month - 1) / 6: month 6 gives 0 and month 7 gives 1.
    case 7: return x.year == y.year && (x.month - 1) / 6 == (y.month - 1) / 6;
    // Rule 8, yearly, and any other number compare only the year.
    default: return x.year == y.year;
  }
}

// keep is true only when at least one reason was found, except for "unchanged" and "id argument"
// items, which carry a reason yet stay removed.
struct Item {
  Snapshot snapshot;
  bool keep;
  std::vector<std::string> reasons;
};

// Works on its own copy of the group's snapshots, newest first, and decides each snapshot in turn
// against the newer one before it, held in last.
std::vector<Item> decide(std::vector<Snapshot> snapshots, const Policy& policy) {
  std::sort(snapshots.begin(), snapshots.end(), [](const Snapshot& a, const Snapshot& b) {
    // Newer times sort first, and two snapshots with equal times are ordered by descending id, so
    // the result does not depend on the input order.
    if (time_before(a.time, b.time) || time_before(b.time, a.time)) return time_before(b.time, a.time);
    return a.id > b.id;
  });
  // The counts are copied because they are used up as snapshots are kept, and run_forget calls
  // decide once per group, so each group starts with the full counts.
  std::optional<int64_t> counters[9];
  for (int i = 0; i < 9; ++i) counters[i] = policy.counts[i];
  std::vector<Item> items;
  const Snapshot* last = nullptr;
  for (size_t i = 0; i < snapshots.size(); ++i) {
    const Snapshot& snapshot = snapshots[i];
    bool has_next = i + 1 < snapshots.size();
    Item item{snapshot, false, {}};
    // The next element is the next older snapshot: of a run of snapshots with equal trees, every
    // one but the oldest is marked unchanged and removed, and keep-id or keep-tags cannot save it.
    if (policy.delete_unchanged && has_next && snapshots[i + 1].tree() == snapshot.tree()) {
      item.reasons.push_back("unchanged");
    } else {
      // rustic compares the prefix as written: case counts.
      for (const auto& prefix : policy.keep_ids) {
        // An empty prefix is skipped because it would match every id.
        if (!prefix.empty() && snapshot.id.starts_with(prefix)) {
          item.reasons.push_back("id");
          break;
        }
      }
      auto tags = snapshot.tags();
      for (const auto& list : policy.keep_tags) {
        // Each keep-tags entry is a comma-separated set that must all be present: "a,b" keeps only
        // a snapshot tagged both a and b, while two separate entries "a" and "b" keep either.
        auto wanted = split(list, ',');
        if (std::all_of(wanted.begin(), wanted.end(),
                        [&](const auto& tag) { return std::find(tags.begin(), tags.end(), tag) != tags.end(); })) {
          item.reasons.push_back("tags");
          break;
        }
      }
      for (int rule = 0; rule < 9; ++rule) {
        // A snapshot in the same period as the newer one before it is skipped for this rule, for
        // counts and within alike; the oldest snapshot (no next) is never skipped, so the group's
        // oldest always reaches the rules.
        if (has_next && last != nullptr && same_period(rule, snapshot, *last)) continue;
        // The count is used up only by snapshots that open a new period, so keep-daily 2 keeps the
        // newest snapshot of each of the two newest days.
        if (counters[rule] && *counters[rule] != 0) {
          item.reasons.push_back(periods[rule]);
          if (*counters[rule] > 0) --*counters[rule];
        }
        if (policy.within[rule]) {
          // Age is measured from the group's newest snapshot, not from the current time: with the
          // newest at 1000 s and this one at 400 s, the age is 600 s and keep-within of 3600 keeps
          // it.
          double age = static_cast<double>(snapshots.front().time.seconds - snapshot.time.seconds) +
                       static_cast<double>(snapshots.front().time.nanos - snapshot.time.nanos) / 1e9;
          if (age < *policy.within[rule]) {
            item.reasons.push_back(rule == 0 ? std::string("within") : fmt::format("within {}", periods[rule]));
          }
        }
      }
      // keep_none is never read here; it only lets Policy::empty pass, so with no other option
      // every snapshot gets no reason and is removed.
      item.keep = !item.reasons.empty();
    }
    items.push_back(std::move(item));
    // Pointing into snapshots is valid because the vector is not resized inside the loop; an
    // unchanged snapshot also becomes last, so the next snapshot's period is compared with it.
    last = &snapshot;
  }
  return items;
}

std::string forget_criterion() {
  // The profile's group-by applies only when neither the --group-by argument nor the
  // RUSTIC_GROUP_BY variable seen at startup is given; otherwise settings.group_by is used.
  if (!arguments.has("group-by") && !startup_environment("RUSTIC_GROUP_BY")) {
    if (auto value = profile_string("forget.group-by")) return *value;
  }
  return settings.group_by;
}

std::string strip_error(std::string report) {
  // Removes the seven-character "error: " prefix that fail_line adds, so the copy failure reads
  // "[ERROR] error copying to target: <rest>".
  if (report.starts_with("error: ")) report.erase(0, 7);
  return report;
}

void collect_reachable(const Repository& repository, const std::string& tree_id, std::set<std::string>& trees,
                       std::set<std::string>& data) {
  // The id is added before the tree is read, which stops cycles and repeated subtrees; a missing
  // or unparsable tree still counts as reached, but nothing below it does.
  if (!trees.insert(tree_id).second) return;
  auto tree = repository.try_tree(tree_id);
  if (!tree) return;
  for (const auto& node : (*tree)["nodes"]) {
    if (node.contains("content") && node["content"].is_array()) {
      for (const auto& id : node["content"]) data.insert(id.get<std::string>());
    }
    if (node.contains("subtree") && node["subtree"].is_string()) {
      collect_reachable(repository, node["subtree"].get<std::string>(), trees, data);
    }
  }
}

// Returns the file size plus 32, and just 32 for a missing file, so a 100-byte data file counts
// 132; callers that want the content size subtract the 32 again.
uint64_t stored_size(const Repository& repository, const std::string& kind, const std::string& id) {
  std::error_code ignored;
  auto size = fs::file_size(repository.folder / kind / id, ignored);
  return ignored ? 32 : size + 32;
}

// Reads a leading number and a case-insensitive unit: "k", "m", "g", "t" and their "ib" forms are
// binary, the "b" forms decimal, so "2MiB" is 2 * 1048576 = 2097152 while "2mb" is 2000000.
uint64_t parse_bytes(const std::string& text) {
  size_t at = 0;
  uint64_t number = std::stoull(text, &at);
  std::string unit = text.substr(at);
  for (auto& c : unit) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static const std::map<std::string, uint64_t> factors = {
      {"", 1}, {"b", 1}, {"k", 1024}, {"kb", 1000}, {"kib", 1024}, {"m", 1 << 20}, {"mb", 1000000},
      {"mib", 1 << 20}, {"g", 1ull << 30}, {"gb", 1000000000ull}, {"gib", 1ull << 30}, {"t", 1ull << 40},
      {"tb", 1000000000000ull}, {"tib", 1ull << 40}};
  // An unknown unit makes map::at throw std::out_of_range, and text without leading digits makes
  // std::stoull throw.
  return number * factors.at(unit);
}

// Picks the data ids that `check --read-data` reads: "all", "n/m", "p%" or a byte size; the first
// two forms read the leading characters of each id as hexadecimal.
std::vector<std::string> data_subset(const Repository& repository, std::vector<std::string> ids, const std::string& subset) {
  if (subset == "all") return ids;
  std::vector<std::string> chosen;
  if (auto slash = subset.find('/'); slash != std::string::npos) {
    // "n/m" keeps ids whose first 16 hex digits modulo m equal n - 1, so "1/3" keeps values
    // divisible by 3 and "3/3" those leaving 2.
    uint64_t n = std::stoull(subset.substr(0, slash)), m = std::stoull(subset.substr(slash + 1));
    for (const auto& id : ids) {
      if (std::stoull(id.substr(0, 16), nullptr, 16) % m == n - 1) chosen.push_back(id);
    }
  } else if (subset.ends_with('%')) {
    double share = std::strtod(subset.c_str(), nullptr) / 100;
    for (const auto& id : ids) {
      // The first 8 hex digits are scaled into [0, 1): "25%" keeps ids whose first 8 hex digits
      // are below 0x40000000.
      if (static_cast<double>(std::stoull(id.substr(0, 8), nullptr, 16)) / 4294967296.0 < share) chosen.push_back(id);
    }
  } else {
    // Takes ids in the given order until the running content size reaches the limit, so the file
    // that crosses it is still included: with limit 100 and sizes 60, 60, 60, the first two are
    // chosen.
    uint64_t limit = parse_bytes(subset), total = 0;
    for (const auto& id : ids) {
      if (total >= limit) break;
      chosen.push_back(id);
      total += stored_size(repository, "data", id) - 32;
    }
  }
  return chosen;
}

// Builds the record written to the copy target: every key of the source except parent and
// original, plus "original" set once to the source's identity.
Json copied_record(const Snapshot& source) {
  Json record;
  bool placed = false;
  // place() puts "original" at the first of: just before summary or description, just after tags,
  // or at the end; this only changes where the key sits if Json keeps insertion order.
  auto place = [&] {
    if (placed) return;
    record["original"] = source.identity();
    placed = true;
  };
  for (const auto& [key, value] : source.record.items()) {
    if (key == "parent" || key == "original") continue;
    if (key == "summary" || key == "description") place();
    record[key] = value;
    if (key == "tags") place();
  }
  place();
  return record;
}

// Copies depth-first and writes each tree only after its data files and subtrees, so a tree stored
// in the target never names something missing there.
void copy_tree(const Repository& source, const Repository& target, const std::string& tree_id,
               std::set<std::string>& seen, Progress& progress) {
  if (!seen.insert(tree_id).second) return;
  Json tree = source.tree(tree_id);
  std::error_code ignored;
  for (const auto& node : tree["nodes"]) {
    if (node.contains("content") && node["content"].is_array()) {
      for (const auto& data : node["content"]) {
        std::string id = data.get<std::string>();
        // seen holds tree ids and "data"-prefixed data ids in one set, keeping the two kinds
        // apart; a data file already in the target is skipped without being read.
        if (fs::exists(target.folder / "data" / id, ignored) || !seen.insert("data" + id).second) continue;
        std::string bytes = source.read_text(fs::path("data") / id);
        target.write_named(fs::path("data") / id, bytes);
        progress.advance(bytes.size());
      }
    }
    if (node.contains("subtree") && node["subtree"].is_string()) {
      copy_tree(source, target, node["subtree"].get<std::string>(), seen, progress);
    }
  }
  // A tree that already exists in the target is not rewritten, though its children are still
  // walked above.
  if (!fs::exists(target.folder / "trees" / tree_id, ignored)) {
    target.write_named(fs::path("trees") / tree_id, source.read_text(fs::path("trees") / tree_id));
  }
}

// Reads the target's profile on its own, without changing the loaded one, and needs
// `repository.repository` in it; the target's options default to an empty object.
void copy_to(const Repository& source, const std::vector<Snapshot>& selected, const std::string& target_name) {
  Json profile = read_profile_as_json(target_name);
  Json table = profile.contains("repository") ? profile["repository"] : Json::object();
  std::string location = table.value("repository", std::string());
  if (location.empty()) fail(no_repository_report());
  Json options = table.contains("options") && table["options"].is_object() ? table["options"] : Json::object();
  Repository target = locate_repository(location, options);
  log(Level::info, fmt::format("copying to target {}...", location));
  Credentials credentials = profile_credentials(table);
  std::string polynomial = source.config().value("chunker_polynomial", std::string());
  // A missing target is only created with --init and never in a dry run, and it gets the source's
  // chunker polynomial so the check below passes.
  if (!target.exists()) {
    if (!arguments.has("init")) fail(no_config_report(location));
    if (settings.dry_run) fail_line(fmt::format("cannot initialize target {} in dry-run mode!", location));
    target.create(credentials, polynomial);
  }
  target.check_credentials(credentials);
  // Copied files are reused byte for byte, so a target with a different chunker polynomial is
  // refused.
  if (target.config().value("chunker_polynomial", std::string()) != polynomial) {
    fail_line("cannot copy to repository with different chunker parameter (re-chunking not implemented)!");
  }
  std::set<std::string> present;
  // Snapshots are matched by identity: one already present is listed as "existing" and skipped
  // unless --force is given.
  for (const auto& snapshot : target.snapshots()) present.insert(snapshot.identity());
  std::vector<const Snapshot*> to_copy;
  for (const auto& snapshot : selected) {
    bool existing = present.contains(snapshot.identity()) && !arguments.has("force");
    Civil c = civil_of(local_time_of(snapshot.time.seconds, snapshot.time.nanos));
    out(fmt::format("{} {:04}-{:02}-{:02} {:02}:{:02}:{:02} {:<12} {:<30} {}\n", snapshot.id.substr(0, 8), c.year,
                    c.month, c.day, c.hour, c.minute, c.second, snapshot.hostname(), join(snapshot.paths(), ","),
                    existing ? "existing" : "to copy"));
    if (!existing) to_copy.push_back(&snapshot);
  }
  // Both early returns come before the lock, so neither an empty selection nor a dry run locks the
  // target.
  if (to_copy.empty()) {
    log(Level::info, "nothing to copy.");
    return;
  }
  if (settings.dry_run) {
    log(Level::info, fmt::format("would have copied {} snapshots.", to_copy.size()));
    return;
  }
  int lock_fd = target.lock();
  // rustic's copy never learns its total.
  Progress progress(settings.json_progress, std::nullopt);
  std::set<std::string> seen;
  for (const auto* snapshot : to_copy) {
    copy_tree(source, target, snapshot->tree(), seen, progress);
    std::string id = target.write_snapshot(copied_record(*snapshot));
    // When this control is set, its text is stored as standin/late/<new id> in the target;
    // run_forget deletes that file together with the snapshot.
    if (auto late = global_control("RUSTIC_STANDIN_LATE_LISTINGS")) {
      target.write_named(fs::path("standin") / "late" / id, *late);
    }
  }
  progress.finish();
  close(lock_fd);
}

}  // namespace

// With positional ids, every named snapshot is removed as one group with an empty key and no
// policy; otherwise the filtered snapshots are grouped and each group goes through decide.
int run_forget() {
  Repository repository = open_repository();
  auto all = repository.snapshots();
  struct ForgetGroup {
    Json key;
    std::vector<Item> items;
  };
  std::vector<ForgetGroup> groups;
  if (!arguments.positionals.empty()) {
    ForgetGroup group{Json::object(), {}};
    for (const auto& id : arguments.positionals) {
      group.items.push_back({resolve_snapshot(all, id, all), false, {"id argument"}});
    }
    groups.push_back(std::move(group));
  } else {
    Policy policy = forget_policy();
    auto selected = filter_snapshots(all, LastOf::each_group);
    // An empty policy is refused only when something is selected; with no snapshots selected the
    // command just reports nothing to remove.
    if (policy.empty() && !selected.empty()) {
      fail(core_report("invalid user input", "Invalid keep options: give at least one keep-* option."));
    }
    for (auto& group : group_snapshots(selected, forget_criterion())) {
      groups.push_back({group.key, decide(group.snapshots, policy)});
    }
  }
  // The JSON list is printed before anything is deleted, in dry runs too, and it replaces the text
  // listing below.
  if (arguments.has("json")) {
    Json result = Json::array();
    for (const auto& group : groups) {
      Json items = Json::array();
      for (const auto& item : group.items) {
        items.push_back(Json{{"snapshot", item.snapshot.with_id()}, {"keep", item.keep}, {"reasons", item.reasons}});
      }
      result.push_back(Json{{"group_key", group.key}, {"items", items}});
    }
    out(pretty(result));
  }
  bool removed_any = false;
  for (const auto& group : groups) {
    if (!arguments.has("json") && !arguments.has("quiet")) {
      // The positional group has an empty key and so gets no heading.
      if (!group.key.empty()) out(fmt::format("\nsnapshots for {}\n", compact(group.key)));
      for (const auto& item : group.items) {
        out(fmt::format("{} {} {:<6} {}\n", item.snapshot.id.substr(0, 8), format_time(item.snapshot.time),
                        item.keep ? "keep" : "remove", join(item.reasons, ",")));
      }
    }
    // Computed even under --quiet or --json, because it decides both the deletion and the "nothing
    // to remove" line.
    for (const auto& item : group.items) removed_any = removed_any || !item.keep;
  }
  if (!removed_any && !arguments.has("json") && !arguments.has("quiet")) out("nothing to remove\n");
  // The lock is taken only when something will actually be removed; removing the companion
  // standin/late file keeps it from outliving its snapshot, and errors from either removal are
  // ignored.
  if (!settings.dry_run && removed_any) {
    int lock_fd = repository.lock();
    for (const auto& group : groups) {
      for (const auto& item : group.items) {
        if (item.keep) continue;
        std::error_code ignored;
        fs::remove(repository.folder / "snapshots" / item.snapshot.id, ignored);
        fs::remove(repository.folder / "standin" / "late" / item.snapshot.id, ignored);
      }
    }
    close(lock_fd);
  }
  // Prune runs after forget when asked for, even in a dry run, where run_prune itself removes
  // nothing.
  if (arguments.has("prune") || profile_bool("forget.prune").value_or(false)) return run_prune();
  return 0;
}

// Marks every tree and data file reachable from any snapshot's tree, then deletes each stored tree
// or data file that was not reached; a dry run takes no lock and deletes nothing but prints the
// same numbers.
int run_prune() {
  Repository repository = open_repository();
  int lock_fd = settings.dry_run ? -1 : repository.lock();
  std::set<std::string> trees, data;
  for (const auto& id : repository.snapshot_ids()) {
    Json record = repository.read_json(fs::path("snapshots") / id);
    if (record.contains("tree") && record["tree"].is_string()) {
      collect_reachable(repository, record["tree"].get<std::string>(), trees, data);
    }
  }
  uint64_t deleted = 0, deleted_size = 0, remaining = 0, remaining_size = 0;
  for (const char* kind : {"trees", "data"}) {
    // Trees are matched against the reached trees and data files against the reached data, so an
    // id is judged only within its own kind.
    const auto& reached = std::string(kind) == "trees" ? trees : data;
    for (const auto& id : repository.ids_in(kind)) {
      // Sizes include the 32 bytes stored_size adds per file, in both the deleted and the
      // remaining totals.
      uint64_t size = stored_size(repository, kind, id);
      if (reached.contains(id)) {
        ++remaining;
        remaining_size += size;
        continue;
      }
      ++deleted;
      deleted_size += size;
      std::error_code ignored;
      if (!settings.dry_run) fs::remove(repository.folder / kind / id, ignored);
    }
  }
  // Nothing here is repacked, so the pack and repack lines are fixed at zero, and "to delete" and
  // "total prune" report the same counts.
  log(Level::info, "to repack:          0 packs,          0 blobs,        0 B");
  log(Level::info, "this removes:                         0 blobs,        0 B");
  log(Level::info, fmt::format("to delete:          0 packs, {:>10} blobs, {:>10}", deleted, size_text(deleted_size)));
  log(Level::info, fmt::format("total prune:                 {:>10} blobs, {:>10}", deleted, size_text(deleted_size)));
  log(Level::info, fmt::format("remaining:                   {:>10} blobs, {:>10}", remaining, size_text(remaining_size)));
  log(Level::info, fmt::format("unused size after prune: {:>10} (0.00% of remaining size)", size_text(0)));
  if (lock_fd >= 0) close(lock_fd);
  return 0;
}

// Gathers problems instead of stopping at the first one, logs each as an error, and fails once at
// the end if any were found.
int run_check() {
  Repository repository = open_repository();
  int problems = 0;
  auto problem = [&](const std::string& text) {
    ++problems;
    log(Level::error, text);
  };
  try {
    (void)repository.config();
  } catch (const Failure&) {
    problem("config file cannot be read");
  }
  std::vector<std::string> ids;
  if (arguments.positionals.empty()) {
    ids = repository.snapshot_ids();
  } else {
    auto all = repository.snapshots();
    // Named snapshots are resolved to their ids; without names, every snapshot id in the
    // repository is checked.
    for (const auto& id : arguments.positionals) ids.push_back(resolve_snapshot(all, id, all).id);
  }
  std::set<std::string> seen_trees, reached_data;
  std::vector<std::string> pending;
  for (const auto& id : ids) {
    Json record;
    try {
      record = repository.read_json(fs::path("snapshots") / id);
    } catch (const Failure&) {
      problem(fmt::format("snapshot {} cannot be read", id));
      continue;
    }
    pending.push_back(record.value("tree", std::string()));
  }
  // Walks the trees depth-first with an explicit stack; seen_trees makes a subtree shared by
  // several snapshots be checked only once.
  while (!pending.empty()) {
    std::string tree_id = pending.back();
    pending.pop_back();
    if (!seen_trees.insert(tree_id).second) continue;
    std::error_code ignored;
    if (!fs::exists(repository.folder / "trees" / tree_id, ignored)) {
      problem(fmt::format("tree {} is missing", tree_id));
      continue;
    }
    auto tree = repository.try_tree(tree_id);
    if (!tree) {
      problem(fmt::format("tree {} cannot be parsed", tree_id));
      continue;
    }
    for (const auto& node : (*tree)["nodes"]) {
      if (node.contains("content") && node["content"].is_array()) {
        for (const auto& data : node["content"]) reached_data.insert(data.get<std::string>());
      }
      if (node.contains("subtree") && node["subtree"].is_string()) pending.push_back(node["subtree"].get<std::string>());
    }
  }
  std::vector<std::string> present;
  // Only data named by a reached tree is checked, so a stored data file that nothing names is not
  // reported.
  for (const auto& id : reached_data) {
    std::error_code ignored;
    if (fs::exists(repository.folder / "data" / id, ignored)) {
      present.push_back(id);
    } else {
      problem(fmt::format("data file {} is missing", id));
    }
  }
  if (arguments.has("read-data")) {
    // Only data files that exist are read, so a missing file is reported once above and not again
    // as a mismatch.
    auto subset = data_subset(repository, present, arguments.value("read-data-subset").value_or("all"));
    uint64_t total = 0;
    // The total is known before reading, which gives the progress lines a percentage and time
    // left.
    for (const auto& id : subset) total += stored_size(repository, "data", id) - 32;
    Progress progress(settings.json_progress, total);
    for (const auto& id : subset) {
      auto bytes = read_file(repository.folder / "data" / id);
      // A data file's id must equal the SHA-256 hex of its bytes; an unreadable file counts as a
      // mismatch and adds nothing to the progress.
      if (!bytes || sha256_hex(*bytes) != id) problem(fmt::format("data file {} does not match its id", id));
      progress.advance(bytes ? bytes->size() : 0);
    }
    progress.finish();
  }
  // A clean check says nothing more.
  if (problems > 0) fail(core_report("the repository", "check found errors!"));
  return 0;
}

// Named snapshots are copied oldest first; without names the filtered snapshots are used, and
// targets come from --target or the profile's copy.targets.
int run_copy() {
  Repository source = open_repository();
  auto all = source.snapshots();
  std::vector<Snapshot> selected;
  if (!arguments.positionals.empty()) {
    for (const auto& id : arguments.positionals) selected.push_back(resolve_snapshot(all, id, all));
    std::sort(selected.begin(), selected.end(),
              [](const Snapshot& a, const Snapshot& b) { return time_before(a.time, b.time); });
  } else {
    selected = filter_snapshots(all, LastOf::all);
  }
  std::vector<std::string> targets = arguments.has("target") ? arguments.values("target")
                                                              : profile_strings("copy.targets").value_or(std::vector<std::string>{});
  if (targets.empty()) fail_line("No target given. Name at least one target in the profile or with --target!");
  for (const auto& target : targets) {
    // Each target is tried on its own: a failure is printed to stderr and the next target still
    // runs, and the command exits 0 either way.
    try {
      copy_to(source, selected, target);
    } catch (const Failure& failure) {
      err("[ERROR] error copying to target: " + strip_error(failure.report));
    }
  }
  return 0;
}

}  // namespace standin
