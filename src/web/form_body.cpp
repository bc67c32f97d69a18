/*
 * Splits URL-encoded text into decoded name and value pairs and wraps failures in the
 * framework-style refusals. read_form_body checks the content type, then reads the body with
 * read_form_pairs, and single_form_field picks one field from those pairs; each failure comes back
 * as a finished plain-text WebResponse.
 */
#include "web/form_body.hpp"

#include <algorithm>

#include "web/path_matcher.hpp"

namespace quarrytide {

std::expected<FormPairs, std::string> read_form_pairs(std::string_view text) {
  FormPairs pairs;
  const auto decode = [](std::string_view part) -> std::optional<std::string> {
    std::string spaced(part);
    // Plus becomes a blank before percent-decoding, so an encoded "%2B" still yields a literal
    // plus.
    std::replace(spaced.begin(), spaced.end(), '+', ' ');
    return percent_decode(spaced);
  };
  while (!text.empty()) {
    const auto end = text.find('&');
    const auto piece = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (piece.empty()) continue;
    const auto equals = piece.find('=');
    auto name = decode(piece.substr(0, equals));
    // A piece with no "=" gives its whole text as the name and an empty value: "a=1+2&&b" yields
    // ("a","1 2") and ("b","").
    auto value = decode(equals == std::string_view::npos ? std::string_view() : piece.substr(equals + 1));
    if (!name || !value) return std::unexpected("invalid percent-encoding");
    pairs.emplace_back(std::move(*name), std::move(*value));
  }
  return pairs;
}

std::string form_body_refusal(std::string_view error) {
  return "Failed to deserialize form body: " + std::string(error);
}

std::string query_string_refusal(std::string_view error) {
  return "Failed to deserialize query string: " + std::string(error);
}

std::expected<FormPairs, WebResponse> read_form_body(const WebRequest& request) {
  const auto type = request.headers.get("content-type");
  // Parameters after ";" are dropped, so "application/x-www-form-urlencoded; charset=utf-8"
  // passes; a missing header leaves an empty essence and gets 415.
  const auto essence = type ? type->substr(0, type->find(';')) : std::string_view();
  if (essence != "application/x-www-form-urlencoded") {
    return std::unexpected(plain_text_response(415, form_content_type_refusal));
  }
  auto pairs = read_form_pairs(request.body);
  if (!pairs) return std::unexpected(plain_text_response(422, form_body_refusal(pairs.error())));
  return std::move(*pairs);
}

std::expected<std::string, WebResponse> single_form_field(const FormPairs& pairs, std::string_view name) {
  std::optional<std::string> found;
  for (const auto& [key, value] : pairs) {
    if (key != name) continue;
    // A second occurrence is refused even when both values are equal.
    if (found) {
      return std::unexpected(plain_text_response(422, form_body_refusal("duplicate field `" + key + "`")));
    }
    found = value;
  }
  if (!found) {
    return std::unexpected(
        plain_text_response(422, form_body_refusal("missing field `" + std::string(name) + "`")));
  }
  return std::move(*found);
}

}  // namespace quarrytide
