/*
 * Two readers of received JSON values, built on nlohmann::json: one turns any value into yes or no
 * by its kind and emptiness, and the other turns it into plain text.
 */
#include "services/json_value.hpp"

#include <nlohmann/json.hpp>

#include "json.hpp"

namespace corvanta {

// Each kind is judged on its own. Numbers are compared with zero, so 0 and 0.0 are no, while a NaN
// compares unequal to zero and is yes.
bool json_truthy(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: return false;
    case nlohmann::json::value_t::boolean: return value.get<bool>();
    case nlohmann::json::value_t::number_integer: return value.get<std::int64_t>() != 0;
    case nlohmann::json::value_t::number_unsigned: return value.get<std::uint64_t>() != 0;
    case nlohmann::json::value_t::number_float: return value.get<double>() != 0.0;
    case nlohmann::json::value_t::string: return !value.get_ref<const std::string&>().empty();
    case nlohmann::json::value_t::array:
    case nlohmann::json::value_t::object: return !value.empty();
    case nlohmann::json::value_t::binary: return !value.get_binary().empty();
    case nlohmann::json::value_t::discarded: return false;
  }
  return false;
}

std::string json_value_text(const nlohmann::json& value) {
  if (value.is_null()) return {};
  if (value.is_string()) return value.get<std::string>();
  return json_compact(value);
}

}  // namespace corvanta
