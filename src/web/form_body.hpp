// The reader of URL-encoded forms, in a body or a query string, and its refusals, whose texts
// follow the usual wording of web frameworks (a client may match them).
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "web/web_message.hpp"

namespace quarrytide {

// The name and value pairs of a form body or a query string, split and percent-decoded.
using FormPairs = std::vector<std::pair<std::string, std::string>>;

// The pairs of `text`: split at "&" (empty pieces skipped), each at its first "=", "+" read as a
// blank, then percent-decoded; the reason when a "%" is not followed by two hexadecimal digits.
[[nodiscard]] std::expected<FormPairs, std::string> read_form_pairs(std::string_view text);

// The plain-text answers of a refused form: 422 for a form body, 400 for a query string, 415 for a
// body of another content type.
std::string form_body_refusal(std::string_view error);
std::string query_string_refusal(std::string_view error);
inline constexpr std::string_view form_content_type_refusal =
    "Form requests must have `Content-Type: application/x-www-form-urlencoded`";

// The pairs of the request's form body, or the refusal: 415 when its content type is not
// "application/x-www-form-urlencoded", 422 when the body does not decode.
[[nodiscard]] std::expected<FormPairs, WebResponse> read_form_body(const WebRequest& request);

// The one value of field `name`, or the 422 refusal when it is missing or given twice.
[[nodiscard]] std::expected<std::string, WebResponse> single_form_field(const FormPairs& pairs,
                                                                        std::string_view name);

}  // namespace quarrytide
