// The program's one JSON reader and writer, over nlohmann's value types. Only source files and a
// module's private headers include this header, so that nlohmann stays out of the modules' interfaces.
//
// Reading
// - Every parse is of outside text (rustic's output, stored documents, files), so nesting deeper
//   than `json_depth_limit` fails as `TooDeep` rather than exhausting the stack later.
// - A key given twice in one object: the caller says which of the two rules holds.
//   `RepeatedKeys::Refused` (rustic's records, and the small stored records that always refused
//   them) keeps a marker in place of its values, never the first or the later value: a reader
//   that looks the member up finds `is_repeated_key` true and refuses the record, while a member
//   no reader looks at (an unknown key, whatever its value) costs nothing; `member` does that
//   check. `RepeatedKeys::LaterWins` (the run documents, requests and the ledger, whose readers
//   have always read that way) keeps the later value.
// - Strings are UTF-8 (the parser refuses text that is not).
//
// Writing
// - Compact text; a `Json` object's members in ascending byte order, an `OrderedJson` object's in
//   the order they were added.
// - Text that is not UTF-8 is never refused: each ill-formed part becomes U+FFFD. Where a text is
//   a key (a collection name, say), its owner checks it before it is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quarrytide {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Deeper than any record rustic or the program writes (as deep as rustic's own reader allows).
inline constexpr std::size_t json_depth_limit = 128;

struct JsonError {
  enum class Kind { Syntax, TooDeep };
  Kind kind = Kind::Syntax;
  std::string message;  // the reader's own words, for logs and rustic's "unreadable" errors
};

enum class RepeatedKeys { Refused, LaterWins };

// Whether what follows the value may be anything (it is not looked at) or only white space.
enum class Trailing { Refused, Allowed };

// One JSON text as a value.
[[nodiscard]] std::expected<Json, JsonError> parse_json(std::string_view text, RepeatedKeys repeated,
                                                        Trailing trailing = Trailing::Refused);

// The object or array at the start of `text`, with `end` set just past it; what follows is left
// to the caller. Any other value, or text that is not JSON, fails. Repeated keys are refused.
[[nodiscard]] std::expected<Json, JsonError> parse_json_prefix(std::string_view text, std::size_t& end);

// What a scan knows of a value that starts at the beginning of a line inside the scanned one.
struct NestedLine {
  enum class Kind : std::uint8_t { Unknown, Closes, NeverCloses };
  Kind kind = Kind::Unknown;
  std::size_t end = 0;  // Closes: the offset just past that value
};
// Asked at each line start outside strings (its offset in the scanned text).
using NestedLineLookup = std::function<NestedLine(std::size_t line_start)>;

// Where the object or array at the start of `text` ends by its brackets (strings skipped), or
// nothing when it is not closed or a line break falls inside a string. Cheap: no value is built.
// With `nested`, the scan jumps over a line's value whose end is already known and gives up at
// one known never to close, so that scanning every line start of a text stays linear.
[[nodiscard]] std::optional<std::size_t> json_bracket_end(std::string_view text,
                                                          const NestedLineLookup& nested = {});

// Whether `value` stands for a key given more than once in its object.
[[nodiscard]] bool is_repeated_key(const Json& value);

// The member `key` of an object: null when there is none, an error naming the key when it was
// given twice. `object` must be an object.
[[nodiscard]] std::expected<const Json*, std::string> member(const Json& object, std::string_view key);

// Whether a string or key anywhere in `value` is not UTF-8: for owners whose texts are keys and
// must be refused rather than repaired.
[[nodiscard]] bool holds_ill_formed_text(const Json& value);
[[nodiscard]] bool holds_ill_formed_text(const OrderedJson& value);

[[nodiscard]] std::string write_json(const Json& value);
[[nodiscard]] std::string write_json(const OrderedJson& value);

}  // namespace quarrytide
