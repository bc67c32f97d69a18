// The forms of Matrix identifiers as users write them in URLs and homeservers send them: user ids
// ("@name:server"), room ids ("!id:server") and room aliases ("#name:server", or a bare name),
// each with its percent-encoded marks, surrounding blanks and an optional server part. Capture 1
// is the local part, capture 2 the server. Patterns are compiled once; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvanta {

class Regex;

namespace matrix {

struct MatrixId {
  std::string local;
  std::optional<std::string> server;
};

[[nodiscard]] std::optional<MatrixId> match_user_id(std::string_view text);
[[nodiscard]] std::optional<MatrixId> match_room_id(std::string_view text);
[[nodiscard]] std::optional<MatrixId> match_room_alias(std::string_view text);

// The text after the first ":" (possibly empty); none without one.
[[nodiscard]] std::optional<std::string> server_name_of(std::string_view user_id);

// Percent-encodes every byte but ASCII letters, digits and "-._~/" for a request path.
[[nodiscard]] std::string encode_path_segment(std::string_view text);

}  // namespace matrix
}  // namespace corvanta
