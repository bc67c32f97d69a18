/*
 * A store keeps entries in a map under its mutex; set marks the store dirty when persistent
 * content changes. save_request snapshots the live persistent entries with a short digest each and
 * returns a plan that creates the folder and writes the file atomically; a failed step marks the
 * store dirty again. load_request runs once per store: stat, a size-limited read, then a merge
 * that keeps only entries whose digest verifies and never overwrites an entry already set. Step
 * callbacks hold shared_from_this, so a store used this way must be owned by a shared_ptr.
 */
#include "store.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>

#include <corvanta/asset.hpp>
#include "crypto.hpp"
#include <corvanta/env.hpp>
#include "json.hpp"
#include "logging.hpp"
#include <corvanta/target.hpp>
#include "text.hpp"
#include "warnings.hpp"

namespace corvanta {

namespace {

constexpr std::string_view log_target = "corvanta::store";

struct CheckedEntry {
  nlohmann::json value;
  std::optional<double> expiry;
};

// An entry of the file as written by a save; none for any other shape or a wrong digest.
std::optional<CheckedEntry> store_verify_entry(const std::string& key, const nlohmann::json& member) {
  if (!member.is_object()) return std::nullopt;
  std::optional<double> expiry;
  if (const auto x = member.find("x"); x != member.end() && !x->is_null()) {
    if (!x->is_number()) return std::nullopt;
    expiry = x->get<double>();
  }
  const auto v = member.find("v");
  if (v == member.end()) return std::nullopt;
  const auto digest = member.find("!");
  if (digest == member.end() || !digest->is_string() || digest->get<std::string>() != store_entry_digest(*v, expiry)) {
    if (log_enabled(LogLevel::Debug)) {
      log_line(LogLevel::Debug, log_target, fmt::format("tampering detected with cache entry {}", key));
    }
    return std::nullopt;
  }
  return CheckedEntry{*v, expiry};
}

}  // namespace

// persistent is false only for entries from set_in_memory; those are never saved.
struct PersistentStore::Entry {
  std::optional<double> expiry;
  nlohmann::json value;
  bool persistent = false;

  // An entry whose expiry equals now already counts as expired.
  bool live(double now) const { return !expiry || *expiry > now; }
};

// A stored null counts as present; an expired entry does not.
bool Store::contains(std::string_view key) const { return get(key).has_value(); }

std::optional<nlohmann::json> Store::get_value(std::string_view key) const {
  std::optional<nlohmann::json> value = get(key);
  if (value && value->is_null()) return std::nullopt;
  return value;
}

std::optional<std::string> Store::get_text(std::string_view key) const {
  std::optional<nlohmann::json> value = get(key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// A null environment falls back to the process-wide one from system_env.
PersistentStore::PersistentStore(std::optional<std::string> folder, std::shared_ptr<const Environment> environment)
    : folder_(std::move(folder)), environment_(environment ? std::move(environment) : system_env()) {}

PersistentStore::~PersistentStore() = default;

double PersistentStore::now() const { return environment_->unix_time_f64(); }

// Expiry is absolute Unix time in seconds: at now 1000.0 a time to live of 90 s and 500000000 ns
// gives 1090.5.
std::optional<double> PersistentStore::expiry_after(std::optional<Duration> time_to_live) const {
  if (!time_to_live) return std::nullopt;
  return now() + static_cast<double>(time_to_live->seconds) + static_cast<double>(time_to_live->nanoseconds) / 1e9;
}

// Needs a folder; every caller is reached only after checking folder_.
std::string PersistentStore::file_path() const {
  return (std::filesystem::path(*folder_) / store_file_name).string();
}

std::string PersistentStore::describe() const {
  return fmt::format("PersistentStore {{ path: {} }}", folder_ ? fmt::format("Some(\"{}\")", *folder_) : "None");
}

std::optional<nlohmann::json> PersistentStore::get(std::string_view key) const {
  const std::lock_guard lock(mutex_);
  const auto found = entries_.find(key);
  // Expired entries are hidden, not removed; they stay in the map until cleared.
  if (found == entries_.end() || !found->second.live(now())) return std::nullopt;
  return found->second.value;
}

void PersistentStore::set(std::string_view key, const nlohmann::json& value, std::optional<Duration> time_to_live) {
  const std::optional<double> expiry = expiry_after(time_to_live);
  const std::lock_guard lock(mutex_);
  auto found = entries_.find(key);
  if (found != entries_.end()) {
    Entry& entry = found->second;
    // Setting the same value again with no time to live on a persistent, non-expiring entry leaves
    // the store clean and so avoids a save.
    if (!time_to_live && entry.persistent && !entry.expiry && entry.value == value) return;
    // Any other set replaces the entry, making a memory-only one persistent.
    entry = Entry{expiry, value, true};
  } else {
    entries_.emplace(std::string(key), Entry{expiry, value, true});
  }
  dirty_ = true;
}

void PersistentStore::set_in_memory(std::string_view key, const nlohmann::json& value,
                                    std::optional<Duration> time_to_live) {
  const std::optional<double> expiry = expiry_after(time_to_live);
  const std::lock_guard lock(mutex_);
  // Leaves dirty_ unchanged, since memory-only entries never reach the file.
  entries_.insert_or_assign(std::string(key), Entry{expiry, value, false});
}

void PersistentStore::clear(const std::vector<std::string>& keys) {
  const std::lock_guard lock(mutex_);
  if (keys.empty()) {
    // Clearing everything needs a save only when a persistent entry was among those removed.
    for (const auto& [key, entry] : entries_) dirty_ = dirty_ || entry.persistent;
    entries_.clear();
    return;
  }
  for (const std::string& key : keys) {
    const auto found = entries_.find(key);
    if (found == entries_.end()) continue;
    dirty_ = dirty_ || found->second.persistent;
    entries_.erase(found);
  }
}

// The map's std::less order gives ascending byte order; expired and memory-only keys are listed
// too.
std::vector<std::string> PersistentStore::keys() const {
  const std::lock_guard lock(mutex_);
  std::vector<std::string> keys;
  keys.reserve(entries_.size());
  for (const auto& [key, entry] : entries_) keys.push_back(key);
  return keys;
}

std::optional<std::string> PersistentStore::folder() const { return folder_; }

std::optional<Plan> PersistentStore::load_request() {
  if (!folder_) return std::nullopt;
  {
    const std::lock_guard lock(mutex_);
    // The flag is set before the plan runs, so a later call gives none even if this load fails.
    if (load_requested_) return std::nullopt;
    load_requested_ = true;
  }
  return Plan::file(FileOp::stat(file_path()), [self = shared_from_this()](FileResult status) {
    if (!status) {
      warn_and_record(log_target, fmt::format("could not load persistent cache {}: {}", self->file_path(),
                                              fmt_notify_error(status.error())));
      return Plan::done();
    }
    // A missing file is an empty start, not an error.
    if (!status->status.present) return Plan::done();
    return self->read_step();
  });
}

Plan PersistentStore::read_step() {
  // The limit keeps a damaged or planted file from filling memory.
  return Plan::file(FileOp::read(file_path(), store_file_limit, FileAccess::Private), [self = shared_from_this()](FileResult content) {
    if (!content) {
      warn_and_record(log_target, fmt::format("could not load persistent cache {}: {}", self->file_path(),
                                              fmt_notify_error(content.error())));
      return Plan::done();
    }
    return self->merge_step(std::move(content->bytes));
  });
}

Plan PersistentStore::merge_step(std::string content) {
  const std::optional<nlohmann::json> document = parse_json_document(content);
  // An unreadable or non-object file is warned about and removed rather than kept.
  if (!document || !document->is_object()) {
    warn_and_record(log_target, fmt::format("corrupted persistent cache content: {}", file_path()));
    return Plan::file(FileOp::remove(file_path()), [](FileResult) { return Plan::done(); });
  }
  const nlohmann::json& parsed = *document;
  std::vector<std::pair<std::string, CheckedEntry>> survivors;
  for (const auto& [key, member] : parsed.items()) {
    if (auto entry = store_verify_entry(key, member)) survivors.emplace_back(key, std::move(*entry));
  }
  {
    const std::lock_guard lock(mutex_);
    // Dropped members make the store dirty, so the next save rewrites the file without them.
    if (survivors.size() < parsed.size()) dirty_ = true;
    for (auto& [key, entry] : survivors) {
      // An entry set before the load finished is newer than the file's.
      entries_.try_emplace(std::move(key), Entry{entry.expiry, std::move(entry.value), true});
    }
  }
  // The touch result is ignored; the merge already happened.
  return Plan::file(FileOp::touch(file_path()), [](FileResult) { return Plan::done(); });
}

std::optional<Plan> PersistentStore::save_request() {
  if (!folder_) return std::nullopt;
  nlohmann::json file = nlohmann::json::object();
  {
    const std::lock_guard lock(mutex_);
    // dirty_ is cleared while the snapshot is taken; write_failed sets it back if writing fails.
    if (!dirty_) return std::nullopt;
    dirty_ = false;
    const double current = now();
    for (const auto& [key, entry] : entries_) {
      // Only persistent, live entries are written.
      if (!entry.persistent || !entry.live(current)) continue;
      nlohmann::json member = nlohmann::json::object();
      // The digest covers the same value and expiry that store_verify_entry checks on load.
      member["!"] = store_entry_digest(entry.value, entry.expiry);
      member["v"] = entry.value;
      member["x"] = entry.expiry ? nlohmann::json(*entry.expiry) : nlohmann::json(nullptr);
      file[key] = std::move(member);
    }
  }
  // With nothing left to save the file is removed instead of written.
  if (file.empty()) return Plan::file(FileOp::remove(file_path()), [](FileResult) { return Plan::done(); });
  std::string text = json_compact(file);
  // The folder is created with private access before the atomic write.
  return Plan::file(FileOp::create_dir(*folder_, FileAccess::Private),
                    [self = shared_from_this(), text = std::move(text)](FileResult created) mutable {
                      if (!created) {
                        self->write_failed();
                        return Plan::done();
                      }
                      return self->write_step(std::move(text));
                    });
}

Plan PersistentStore::write_step(std::string text) {
  return Plan::file(FileOp::write_atomic(file_path(), std::move(text), FileAccess::Private),
                    [self = shared_from_this()](FileResult written) {
                      if (!written) self->write_failed();
                      return Plan::done();
                    });
}

void PersistentStore::write_failed() {
  // The entries still differ from the file: the next save tries again instead of losing them.
  {
    const std::lock_guard lock(mutex_);
    dirty_ = true;
  }
  warn_and_record(log_target, fmt::format("could not write persistent cache {}", file_path()));
}

std::string store_expiry_text(double expiry) {
  // Fixed notation of the largest double needs a little over 300 characters, so 400 always fits:
  // 1090.5 gives "1090.5", 1800000000.0 gives "1800000000".
  char buffer[400];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, expiry, std::chars_format::fixed);
  return std::string(buffer, result.ptr);
}

std::string store_entry_digest(const nlohmann::json& value, std::optional<double> expiry) {
  // A string value "abc" without expiry hashes the text "abc" in quotes, then ":never"; six hex
  // digits keep the first three hash bytes.
  const std::string text = json_compact(value) + ":" + (expiry ? store_expiry_text(*expiry) : std::string("never"));
  return hex_encode(sha256_digest(text)).substr(0, 6);
}

bool store_namespace_valid(std::string_view name) {
  // The first character must be an ASCII letter or digit, so ".hidden" fails; "a.b-c" passes and
  // "a/b" fails on the slash.
  if (name.empty() || !(is_ascii_letter(name[0]) || is_ascii_digit(name[0]))) return false;
  for (const char c : name) {
    if (!(is_ascii_letter(c) || is_ascii_digit(c) || c == '-' || c == '.' || c == '_')) return false;
  }
  return true;
}

std::shared_ptr<PersistentStore> store_for_namespace(const std::optional<std::string>& storage_folder,
                                                     std::string_view name,
                                                     std::shared_ptr<const Environment> environment) {
  // Without a storage folder the namespace is not checked.
  if (!storage_folder) return std::make_shared<PersistentStore>(std::nullopt, std::move(environment));
  if (!store_namespace_valid(name)) {
    warn_and_record(log_target, fmt::format("persistent storage namespace {} is invalid; using memory", name));
    return std::make_shared<PersistentStore>(std::nullopt, std::move(environment));
  }
  // Each namespace has its own subfolder of the storage folder.
  return std::make_shared<PersistentStore>((std::filesystem::path(*storage_folder) / name).string(),
                                           std::move(environment));
}

std::shared_ptr<Store> open_named_store(const DeliveryTarget& target, const Asset& asset) {
  const std::optional<std::string> uid = target_uid(target, asset);
  // A target without identity counts as keeping state.
  const bool keeps_state = target.identity == nullptr || target.identity->store_enabled;
  std::optional<std::string> folder;
  // Without a uid no folder is set, so the "default" namespace is always a memory store.
  if (uid && keeps_state && asset.storage_mode != StorageMode::MemoryOnly) folder = asset.storage_path;
  return store_for_namespace(folder, uid.value_or("default"));
}

}  // namespace corvanta
