// Apprise API: hands each message to an Apprise API server's "/notify" endpoint, which holds the
// notification configuration under a key (the token), as a form, a multipart form with the
// files, or a JSON document. Version 1 of the API carries the key in the path, version 2 in a
// header.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <corvanta/error.hpp>
#include <corvanta/service.hpp>

namespace corvanta {

struct NotifyUrl;

[[nodiscard]] std::expected<std::unique_ptr<Service>, Error> parse_appriseapi_url(const NotifyUrl& url);

// The server's own notify address ("http(s)://host[:port][/path]/notify/TOKEN[/][?...]") as an
// "apprise"/"apprises" URL of API version 1, unless it names a version itself; none for any other
// text.
[[nodiscard]] std::optional<std::string> appriseapi_native_url(std::string_view text);

}  // namespace corvanta
