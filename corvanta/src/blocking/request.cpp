/*
 * Implements the request builders: each takes an `HttpRequest` or `MultipartForm` by value and
 * returns it changed, so calls chain. Query and form pairs share `urlencode_pairs`. JSON templates
 * are written by a recursive walker that swaps each string equal to `text_placeholder` for the
 * quoted message text, and the length function predicts that output without building it. Multipart
 * bodies are assembled with the form's boundary and installed under a replaced Content-Type.
 */
#include "blocking/request.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "json.hpp"
#include "text.hpp"
#include "text/base64.hpp"
#include <corvanta/url.hpp>

namespace corvanta {

namespace {

bool has_header(const HttpRequest& request, std::string_view name) {
  return std::ranges::any_of(request.headers,
                             [&](const Header& header) { return equals_ignoring_ascii_case(header.name, name); });
}

HttpRequest with_body(HttpRequest request, std::string body, std::string_view content_type) {
  // The body is held behind a shared const pointer, so copies of the request share it; a
  // Content-Type the caller already set is kept.
  request.body = std::make_shared<const std::string>(std::move(body));
  if (!has_header(request, "content-type")) request.headers.push_back({"Content-Type", std::string(content_type)});
  return request;
}

// Objects are written member by member in nlohmann::json's iteration order, and arrays element by
// element. Only a whole string value equal to the placeholder is replaced; one inside a longer
// string stays.
void write_json(std::string& out, const nlohmann::json& value, std::string_view text) {
  if (value.is_object()) {
    out += '{';
    bool first = true;
    for (const auto& [key, member] : value.items()) {
      if (!first) out += ',';
      first = false;
      out += json_quoted(key);
      out += ':';
      write_json(out, member, text);
    }
    out += '}';
  } else if (value.is_array()) {
    out += '[';
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (i > 0) out += ',';
      write_json(out, value[i], text);
    }
    out += ']';
  } else if (value.is_string() && value.get_ref<const std::string&>() == text_placeholder) {
    out += json_quoted(text);
  } else {
    out += json_compact(value);
  }
}

// Counts placeholder strings at any depth of nested objects and arrays; object keys are neither
// counted here nor replaced by write_json.
std::size_t placeholder_count(const nlohmann::json& value) {
  if (value.is_string()) return value.get_ref<const std::string&>() == text_placeholder ? 1 : 0;
  std::size_t count = 0;
  if (value.is_structured()) {
    for (const auto& member : value) count += placeholder_count(member);
  }
  return count;
}

// Only double quotes are escaped, as "%22", so a name cannot end its quoted field; every other
// byte passes through.
std::string quote_escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '"') out += "%22";
    else out += c;
  }
  return out;
}

}  // namespace

HttpRequest request_header(HttpRequest request, std::string_view name, std::string_view value) {
  request.headers.push_back({std::string(name), std::string(value)});
  return request;
}

HttpRequest request_set_header(HttpRequest request, std::string_view name, std::string_view value) {
  std::erase_if(request.headers, [&](const Header& header) { return equals_ignoring_ascii_case(header.name, name); });
  return request_header(std::move(request), name, value);
}

std::string urlencode_pairs(const TextPairs& pairs) {
  std::string out;
  std::size_t size = 0;
  // The reserve assumes no byte needs escaping, with 2 bytes per pair for "=" and "&"; encoded
  // output may grow past it.
  for (const auto& [key, value] : pairs) size += key.size() + value.size() + 2;
  out.reserve(size);
  for (const auto& [key, value] : pairs) {
    if (!out.empty()) out += '&';
    percent_encode_into(out, key, "", true);
    out += '=';
    percent_encode_into(out, value, "", true);
  }
  return out;
}

HttpRequest request_query_pairs(HttpRequest request, const TextPairs& pairs) {
  if (pairs.empty()) return request;
  std::string_view separator = "?";
  if (request.url.find('?') != std::string::npos) {
    // With a query already present, "&" joins the pairs unless the URL ends in "?" or "&":
    // "h/p?a=1" plus (b, 2) gives "h/p?a=1&b=2", and "h/p?" gives "h/p?b=2".
    separator = request.url.ends_with('?') || request.url.ends_with('&') ? "" : "&";
  }
  request.url += separator;
  request.url += urlencode_pairs(pairs);
  return request;
}

HttpRequest request_form_body(HttpRequest request, const TextPairs& pairs) {
  return with_body(std::move(request), urlencode_pairs(pairs), "application/x-www-form-urlencoded");
}

std::string json_with_body_text(const nlohmann::json& value, std::string_view text) {
  std::string out;
  // Reserves the text, about one byte in 64 for escaping, and 1024 bytes for the template.
  out.reserve(text.size() + text.size() / 64 + 1024);
  write_json(out, value, text);
  return out;
}

std::size_t json_length_with_body_text(const nlohmann::json& value, std::string_view text) {
  // Renders the template once with empty text, then adds, per placeholder, the quoted text's
  // length less its two quote marks. A 20-byte rendering with one placeholder and text "abc"
  // (quoted length 5) gives 20 + 3 = 23.
  const std::size_t without_text = json_with_body_text(value, "").size();
  return without_text + placeholder_count(value) * (json_quoted_length(text) - 2);
}

HttpRequest request_json_body(HttpRequest request, const nlohmann::json& value) {
  return with_body(std::move(request), json_compact(value),
                   "application/json");
}

HttpRequest request_json_text_body(HttpRequest request, const nlohmann::json& json_template, std::string_view text) {
  return with_body(std::move(request), json_with_body_text(json_template, text), "application/json");
}

HttpRequest request_basic_auth(HttpRequest request, std::string_view user, const std::optional<std::string>& password) {
  // A missing password becomes empty, so user "u" alone encodes "u:".
  const std::string credentials = std::string(user) + ":" + password.value_or("");
  return request_set_header(std::move(request), "Authorization", "Basic " + base64_encode(credentials));
}

MultipartForm multipart_add_part(MultipartForm form, std::string_view name, std::optional<std::string> file_name,
                                 std::optional<std::string> content_type, std::shared_ptr<const std::string> body) {
  form.parts.push_back({std::string(name), std::move(file_name), std::move(content_type), std::move(body)});
  return form;
}

MultipartForm multipart_add_text_field(MultipartForm form, std::string_view name, std::string_view value) {
  return multipart_add_part(std::move(form), name, std::nullopt, std::nullopt,
                            std::make_shared<const std::string>(value));
}

std::pair<std::string, std::string> write_multipart_body(const MultipartForm& form) {
  std::string out;
  std::size_t size = 64;
  // The estimate allows 256 bytes per part for its headers and boundary lines.
  for (const auto& part : form.parts) size += part.name.size() + (part.body ? part.body->size() : 0) + 256;
  out.reserve(size);
  for (const auto& part : form.parts) {
    out += "--" + form.boundary + "\r\n";
    out += "Content-Disposition: form-data; name=\"" + quote_escaped(part.name) + "\"";
    if (part.file_name) out += "; filename=\"" + quote_escaped(*part.file_name) + "\"";
    out += "\r\n";
    // An empty content type is treated as absent, so no Content-Type line is written.
    if (part.content_type && !part.content_type->empty()) out += "Content-Type: " + *part.content_type + "\r\n";
    out += "\r\n";
    if (part.body) out += *part.body;
    out += "\r\n";
  }
  // The closing boundary carries the trailing "--" that ends the body.
  out += "--" + form.boundary + "--\r\n";
  return {"multipart/form-data; boundary=" + form.boundary, std::move(out)};
}

HttpRequest request_multipart_body(HttpRequest request, const MultipartForm& form) {
  auto [content_type, body] = write_multipart_body(form);
  request.body = std::make_shared<const std::string>(std::move(body));
  // Every earlier Content-Type is removed first, so the header's boundary is the one in the body.
  return request_set_header(std::move(request), "Content-Type", content_type);
}

}  // namespace corvanta
