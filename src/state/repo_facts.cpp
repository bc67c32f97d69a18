/*
 * Keeps two tables in the state store: repository ids keyed by location, and per collection the
 * hooked paths recorded for a configured path list, keyed by the collection and that list's JSON
 * text. Reads return none on any failure, whether a store error, no row, or a stored value that
 * does not parse, so callers cannot tell these apart; writes return the store's error. Both keys
 * and values come from `write_path_list`, so the same configured list gives the same key text when
 * recording and when reading.
 */
#include "state/repo_facts.hpp"

#include "base/try.hpp"
#include "state/record_json.hpp"

namespace quarrytide {

namespace {

constexpr const char* repo_ids_table = "repo_ids";
constexpr const char* hooked_paths_table = "hooked_paths";

detail::Read<std::vector<std::string>> parse_path_list(std::string_view text) {
  // A stored list must be a JSON array of strings only; its first element of another type fails
  // the whole list.
  auto value = parse_json(text, RepeatedKeys::Refused);
  if (!value) return std::unexpected(record_error::NotJson{});
  if (!value->is_array()) return std::unexpected(detail::invalid_type(*value, "a sequence"));
  std::vector<std::string> paths;
  for (const auto& element : *value) paths.push_back(QT_TRY(detail::read_string(element)));
  return paths;
}

}  // namespace

std::expected<std::string, StateError> write_path_list(std::span<const std::string> paths) {
  Json array = Json::array();
  for (const auto& path : paths) array.push_back(path);
  // Paths are matched as they stand: never stored repaired.
  if (holds_ill_formed_text(array)) return std::unexpected(StateError::Unwritable{"path list"});
  return write_json(array);
}

std::optional<std::string> read_repo_ids(const StateStore& store, std::string_view location) {
  auto found = read_state(store, [&](ReadTransaction& transaction) -> std::expected<std::optional<std::string>, StoreError> {
    auto table = QT_TRY(open_keyed_text_table(transaction, repo_ids_table));
    return table.get(std::string(location));
  });
  // A failed read is dropped here and looks the same as no recorded id.
  if (!found) return std::nullopt;
  return std::move(*found);
}

std::expected<void, StateError> record_repo_id(const StateStore& store, std::string_view location,
                                               const std::optional<std::string>& id) {
  return write_state(store, std::nullopt, [&](WriteTransaction& transaction) -> std::expected<void, StateError> {
    auto table = QT_TRY(open_keyed_text_table(transaction, repo_ids_table));
    if (id) {
      QT_TRY_VOID(table.insert(std::string(location), *id));
    } else {
      // An id of none removes the row, so a later read gives none.
      QT_TRY_VOID(table.remove(std::string(location)));
    }
    return {};
  });
}

std::optional<std::vector<std::string>> read_hooked_paths(const StateStore& store, std::string_view collection,
                                                          std::span<const std::string> configured) {
  auto key = write_path_list(configured);
  // A configured list that cannot be written as text has no key, so nothing can have been recorded
  // for it.
  if (!key) return std::nullopt;
  auto found = read_state(store, [&](ReadTransaction& transaction) -> std::expected<std::optional<std::string>, StoreError> {
    auto table = QT_TRY(open_pair_keyed_text_table(transaction, hooked_paths_table));
    return table.get({std::string(collection), *key});
  });
  // No stored row and a failed read both give none.
  if (!found || !*found) return std::nullopt;
  auto paths = parse_path_list(**found);
  if (!paths) return std::nullopt;
  return std::move(*paths);
}

std::expected<void, StateError> record_hooked_paths(const StateStore& store, std::string_view collection,
                                                    std::span<const std::string> configured,
                                                    std::span<const std::string> recorded) {
  // Both lists are written out before the transaction opens, so an ill-formed path fails with
  // `Unwritable` and nothing is stored.
  auto key = QT_TRY(write_path_list(configured));
  auto value = QT_TRY(write_path_list(recorded));
  return write_state(store, std::nullopt, [&](WriteTransaction& transaction) -> std::expected<void, StateError> {
    auto table = QT_TRY(open_pair_keyed_text_table(transaction, hooked_paths_table));
    QT_TRY_VOID(table.insert({std::string(collection), key}, value));
    return {};
  });
}

}  // namespace quarrytide
