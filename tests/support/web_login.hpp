// Logging in to a running `serve` from a test, as a browser does: curl posts the token to
// /login, and the session cookie comes back for the requests that follow.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quarrytide {

// POSTs `token` to "<base_url>login" (base_url as the server's start line names it, ending in
// "/") and gives the "name=value" of the session cookie the answer sets, ready for curl's
// "--cookie" or a Cookie header; nothing when the login did not set one.
[[nodiscard]] std::optional<std::string> log_in_to_serve(std::string_view base_url, std::string_view token);

// The login link that a login page (the file the opener gets) sends the browser on to, read from
// its meta refresh; empty when the file has none.
[[nodiscard]] std::string link_in_login_page(const std::string& page_path);

}  // namespace quarrytide
