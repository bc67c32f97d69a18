// The macOS notification service ("macosx://", shown through terminal-notifier on macOS). Its
// URLs are read on every system; on this one every send fails at once as unsupported.
#pragma once

#include <expected>
#include <memory>

#include <corvanta/error.hpp>
#include <corvanta/service.hpp>

namespace corvanta {

struct NotifyUrl;

// Refuses a `version` other than 2 or 3.
[[nodiscard]] std::expected<std::unique_ptr<Service>, Error> parse_macosx_url(const NotifyUrl& url);

}  // namespace corvanta
