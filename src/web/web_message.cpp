/*
 * Implements the header list, path-parameter lookup, the plain-text and HTML answers, and layer
 * wrapping. set and append store header names lower-case, so lookups need to fold only the name
 * asked for.
 */
#include "web/web_message.hpp"

#include <algorithm>

namespace quarrytide {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return out;
}

bool same_name(std::string_view stored, std::string_view name) {
  return stored.size() == name.size() &&
         std::equal(stored.begin(), stored.end(), name.begin(), [](char a, unsigned char b) {
           // `stored` is already lower-case, so only `name` is folded; "Content-Type" matches a
           // stored "content-type".
           return a == static_cast<char>(b >= 'A' && b <= 'Z' ? b + 32 : b);
         });
}

}  // namespace

std::optional<std::string_view> HeaderList::get(std::string_view name) const {
  for (const auto& [key, value] : entries_) {
    if (same_name(key, name)) return std::string_view(value);
  }
  return std::nullopt;
}

void HeaderList::set(std::string_view name, std::string value) {
  // Removing first means set always moves the header to the end of the list, even when it was
  // there before.
  remove(name);
  entries_.emplace_back(lower(name), std::move(value));
}

void HeaderList::append(std::string_view name, std::string value) { entries_.emplace_back(lower(name), std::move(value)); }

void HeaderList::remove(std::string_view name) {
  std::erase_if(entries_, [&](const auto& entry) { return same_name(entry.first, name); });
}

std::optional<std::string_view> WebRequest::parameter(std::string_view name) const {
  // Names compare exactly, not case-folded, and the first match wins.
  for (const auto& parameter : parameters) {
    if (parameter.name == name) return std::string_view(parameter.value);
  }
  return std::nullopt;
}

WebResponse plain_text_response(unsigned status, std::string_view text) {
  WebResponse response;
  response.status = status;
  response.headers.set("content-type", "text/plain; charset=utf-8");
  response.body.reserve(text.size() + 1);
  response.body.append(text);
  response.body += '\n';
  return response;
}

WebResponse html_response(std::string document) {
  WebResponse response;
  response.headers.set("content-type", "text/html; charset=utf-8");
  response.body = std::move(document);
  return response;
}

Handler with_layer(Layer layer, Handler next) {
  return [layer = std::move(layer), next = std::move(next)](WebRequest& request, Respond respond) {
    // `next` is passed by reference to the layer, which may call it or answer by itself.
    layer(request, next, std::move(respond));
  };
}

}  // namespace quarrytide
