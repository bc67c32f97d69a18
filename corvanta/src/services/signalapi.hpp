// Signal API: Signal messages through a self-hosted Signal REST gateway, one JSON post to its
// "/v2/send" endpoint per group of recipients (phone numbers or Signal groups), files as base64.
// Groups that took the message are not sent to again on a retry.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <corvanta/error.hpp>
#include <corvanta/service.hpp>

namespace corvanta {

struct NotifyUrl;

[[nodiscard]] std::expected<std::unique_ptr<Service>, Error> parse_signalapi_url(const NotifyUrl& url);

// The phone numbers written in a text, each as written; the text cut as a list when it holds none.
[[nodiscard]] std::vector<std::string> scan_phone_numbers(std::string_view text);

}  // namespace corvanta
