// Persistent cache stores: named JSON values with an optional expiry that services keep between
// sends (sessions, resolved rooms, looked-up users). A store lives in memory and, when it has a
// folder, mirrors its persistent live entries into "cache.json" there; it never touches the disk
// itself: loading and saving are `Plan`s of file operations run through the `Machine`. Stores are
// shared by reference counting between a target, its service and running plans; each guards its
// entries with its own lock, so any thread may use it.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include <corvanta/duration.hpp>
#include <corvanta/plan.hpp>

namespace corvanta {

class Environment;
struct DeliveryTarget;
struct Asset;

class Store {
 public:
  virtual ~Store() = default;

  [[nodiscard]] virtual std::string describe() const = 0;
  [[nodiscard]] virtual std::optional<nlohmann::json> get(std::string_view key) const = 0;
  virtual void set(std::string_view key, const nlohmann::json& value, std::optional<Duration> time_to_live) = 0;
  // An entry never written to the file.
  virtual void set_in_memory(std::string_view key, const nlohmann::json& value,
                             std::optional<Duration> time_to_live) = 0;
  // An empty list removes every entry.
  virtual void clear(const std::vector<std::string>& keys) = 0;
  // Every key held, expired and memory-only ones included, in ascending byte order.
  [[nodiscard]] virtual std::vector<std::string> keys() const = 0;
  [[nodiscard]] virtual std::optional<std::string> folder() const = 0;
  // The plan that loads the file: none for a memory store or once loading was requested.
  [[nodiscard]] virtual std::optional<Plan> load_request() = 0;
  // The plan that saves the file: none for a memory store or when nothing changed.
  [[nodiscard]] virtual std::optional<Plan> save_request() = 0;

  [[nodiscard]] bool contains(std::string_view key) const;
  // Like get, with a stored null counting as absent.
  [[nodiscard]] std::optional<nlohmann::json> get_value(std::string_view key) const;
  // The value only when it is a JSON string.
  [[nodiscard]] std::optional<std::string> get_text(std::string_view key) const;
};

inline constexpr std::string_view store_file_name = "cache.json";
// The largest "cache.json" a load reads; entries are few and small.
inline constexpr std::uint64_t store_file_limit = 4 * 1024 * 1024;

class PersistentStore final : public Store, public std::enable_shared_from_this<PersistentStore> {
 public:
  // Use store_for_namespace; the environment gives "now" (the process-wide one by default).
  PersistentStore(std::optional<std::string> folder, std::shared_ptr<const Environment> environment);
  ~PersistentStore() override;

  std::string describe() const override;
  std::optional<nlohmann::json> get(std::string_view key) const override;
  void set(std::string_view key, const nlohmann::json& value, std::optional<Duration> time_to_live) override;
  void set_in_memory(std::string_view key, const nlohmann::json& value, std::optional<Duration> time_to_live) override;
  void clear(const std::vector<std::string>& keys) override;
  std::vector<std::string> keys() const override;
  std::optional<std::string> folder() const override;
  std::optional<Plan> load_request() override;
  std::optional<Plan> save_request() override;

 private:
  struct Entry;
  struct Loaded;
  double now() const;
  std::optional<double> expiry_after(std::optional<Duration> time_to_live) const;
  std::string file_path() const;
  Plan read_step();
  Plan merge_step(std::string content);
  Plan write_step(std::string text);
  void write_failed();

  std::optional<std::string> folder_;
  std::shared_ptr<const Environment> environment_;
  mutable std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> entries_;
  bool load_requested_ = false;
  bool dirty_ = false;
};

// "1800000000" for an integral number, else the shortest digits that read back, never an exponent.
[[nodiscard]] std::string store_expiry_text(double expiry);
// First six hexadecimal digits of SHA-256 of the compact value, ":" and the expiry text ("never").
[[nodiscard]] std::string store_entry_digest(const nlohmann::json& value, std::optional<double> expiry);

[[nodiscard]] bool store_namespace_valid(std::string_view name);
// A memory store without a storage folder; with one and an invalid namespace, a warning and a
// memory store. Nothing is read or created on disk.
[[nodiscard]] std::shared_ptr<PersistentStore> store_for_namespace(
    const std::optional<std::string>& storage_folder, std::string_view name,
    std::shared_ptr<const Environment> environment = nullptr);
// The target's own store, made on first need: its namespace is the target's uid ("default" and no
// folder without one); the folder only when the URL keeps state and the Asset is not memory-only.
[[nodiscard]] std::shared_ptr<Store> open_named_store(const DeliveryTarget& target, const Asset& asset);

}  // namespace corvanta
