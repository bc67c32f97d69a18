// Reading JSON values that services receive: the truth of an "ok"-style field and a value as
// plain text. Pure; any thread.
#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

namespace corvanta {

// Null, false, zero and empty texts and containers are no; everything else (a NaN included) is yes.
[[nodiscard]] bool json_truthy(const nlohmann::json& value);
// A string without its quotes, null as the empty text, any other value as compact JSON.
[[nodiscard]] std::string json_value_text(const nlohmann::json& value);

}  // namespace corvanta
