// Reads arbitrary bytes as a service's JSON reply. A document is read exactly when it is JSON
// nested no deeper than the limit, as a separate SAX pass over the same text measures it, and
// what was read writes out and reads back the same; reading only some members agrees with it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "json.hpp"

namespace {

// Tracks the deepest nesting; it builds nothing, so any depth is measured safely.
struct DepthMeter : nlohmann::json_sax<nlohmann::json> {
  std::size_t depth = 0;
  std::size_t deepest = 0;

  bool open() {
    if (++depth > deepest) deepest = depth;
    return true;
  }
  bool close() {
    --depth;
    return true;
  }
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return open(); }
  bool key(string_t&) override { return true; }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto read = corvanta::parse_json_document(text);

  DepthMeter meter;
  // The SAX pass, like every nlohmann parse, stops at a NUL byte; a text with one is no JSON.
  const bool is_json = text.find('\0') == std::string_view::npos &&
                       nlohmann::json::sax_parse(text, &meter, nlohmann::json::input_format_t::json, true, false);
  if (read.has_value() != (is_json && meter.deepest <= corvanta::max_json_depth)) std::abort();
  if (read && corvanta::parse_json_document(corvanta::json_compact(*read)) != read) std::abort();

  // An error reply read for two of its members refuses what the document reader refuses and
  // keeps exactly those members of an object.
  const auto members = corvanta::read_json_members(text, {"error", "ok"});
  if (members.has_value() != read.has_value()) std::abort();
  if (read) {
    nlohmann::json expected = read->is_object() ? nlohmann::json::object() : nlohmann::json();
    for (const char* name : {"error", "ok"}) {
      if (read->is_object() && read->contains(name)) expected[name] = read->at(name);
    }
    if (*members != expected) std::abort();
  }
  return 0;
}
