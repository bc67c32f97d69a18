// ntfy: publishing to the topics of the public ntfy server (cloud mode) or of a server the URL
// names (private mode). A message without files is one JSON post to the server's root per topic;
// each file is a post of its bytes to the topic's path; a body too long for the JSON form goes as
// a text file. Topics that took the message are not published to again on a retry.
#pragma once

#include <expected>
#include <memory>
#include <string_view>

#include <corvanta/error.hpp>
#include <corvanta/service.hpp>

namespace corvanta {

struct NotifyUrl;

// The public server, reached over https in cloud mode.
inline constexpr std::string_view ntfy_public_host = "ntfy.sh";
// The largest JSON document posted; a longer one goes as a file.
inline constexpr std::size_t ntfy_json_limit = 8000;

[[nodiscard]] std::expected<std::unique_ptr<Service>, Error> parse_ntfy_url(const NotifyUrl& url);

}  // namespace corvanta
