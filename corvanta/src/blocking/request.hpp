// Building an `HttpRequest` step by step: headers, query pairs, form, JSON and multipart bodies
// and basic authorisation. Each builder takes the request and gives it back changed; none checks
// names, values or the URL (the exchange refuses bad ones when the request runs).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include <corvanta/blocking/client.hpp>

namespace corvanta {

using TextPairs = std::vector<std::pair<std::string, std::string>>;

// Appends a header (duplicates allowed).
[[nodiscard]] HttpRequest request_header(HttpRequest request, std::string_view name, std::string_view value);
// Removes every header of that name (ASCII case ignored), then appends the new one.
[[nodiscard]] HttpRequest request_set_header(HttpRequest request, std::string_view name, std::string_view value);

// "k=v&k=v": letters, digits and "-._~" kept, a space as "+", every other byte "%XX".
[[nodiscard]] std::string urlencode_pairs(const TextPairs& pairs);
// Appends the pairs to the URL's query ("?", "&" or nothing before them as the URL needs).
[[nodiscard]] HttpRequest request_query_pairs(HttpRequest request, const TextPairs& pairs);
// The pairs form-encoded as the body; Content-Type added only when none is set.
[[nodiscard]] HttpRequest request_form_body(HttpRequest request, const TextPairs& pairs);

// Stands where the message text goes in a JSON template: NUL, "text", NUL.
inline constexpr std::string_view text_placeholder{"\0text\0", 6};
// The compact JSON of `value`; strings equal to the placeholder are written as `text`.
[[nodiscard]] std::string json_with_body_text(const nlohmann::json& value, std::string_view text);
// The length in bytes of what `json_with_body_text` writes, without writing the text.
[[nodiscard]] std::size_t json_length_with_body_text(const nlohmann::json& value, std::string_view text);
[[nodiscard]] HttpRequest request_json_body(HttpRequest request, const nlohmann::json& value);
[[nodiscard]] HttpRequest request_json_text_body(HttpRequest request, const nlohmann::json& json_template,
                                                 std::string_view text);

// "Authorization: Basic base64(user:password)", replacing any earlier one.
[[nodiscard]] HttpRequest request_basic_auth(HttpRequest request, std::string_view user,
                                             const std::optional<std::string>& password);

struct MultipartPart {
  std::string name;
  std::optional<std::string> file_name;
  std::optional<std::string> content_type;  // empty or absent: no Content-Type line
  std::shared_ptr<const std::string> body;
};

struct MultipartForm {
  std::string boundary;  // 32 random lower-case hexadecimal digits
  std::vector<MultipartPart> parts;
};

[[nodiscard]] MultipartForm multipart_add_part(MultipartForm form, std::string_view name,
                                               std::optional<std::string> file_name,
                                               std::optional<std::string> content_type,
                                               std::shared_ptr<const std::string> body);
[[nodiscard]] MultipartForm multipart_add_text_field(MultipartForm form, std::string_view name, std::string_view value);
// The content type ("multipart/form-data; boundary=...") and the body.
[[nodiscard]] std::pair<std::string, std::string> write_multipart_body(const MultipartForm& form);
// The form as the body; Content-Type replaced by the multipart one.
[[nodiscard]] HttpRequest request_multipart_body(HttpRequest request, const MultipartForm& form);

}  // namespace corvanta
