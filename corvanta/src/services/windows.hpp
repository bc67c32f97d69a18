// The Windows toast service ("windows://"). Its URLs are read on every system so that profiles
// written on Windows still load, but this build has no Windows notification platform: every send
// fails at once as unsupported, without writing an icon or starting a program. The desktop URL
// here is "dbus://".
#pragma once

#include <expected>
#include <memory>

#include <corvanta/error.hpp>
#include <corvanta/service.hpp>

namespace corvanta {

struct NotifyUrl;

// Never fails: a bad or non-positive duration is 12 seconds, a bad image word the default.
[[nodiscard]] std::expected<std::unique_ptr<Service>, Error> parse_windows_url(const NotifyUrl& url);

}  // namespace corvanta
