// Sending one message to one URL list through a machine, as the services' tests do: the URL
// errors, the outcomes and their summary; a TLS loopback server standing in for a service; and
// reading back what a service parsed or posted.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <corvanta/machine.hpp>
#include <corvanta/notify.hpp>
#include <corvanta/outcome.hpp>
#include <corvanta/service.hpp>
#include "support/loopback.hpp"
#include "support/redirecting_machine.hpp"
#include <corvanta/system_machine.hpp>
#include <corvanta/url.hpp>
#include "warnings.hpp"

namespace corvanta::testing {

struct Delivery {
  std::vector<Outcome> outcomes;
  std::vector<Error> url_errors;
  std::string describe;  // the first target's debug text

  // "ok", or the text of every failure.
  std::string summary() const {
    const auto result = outcome_summary(outcomes);
    return result ? "ok" : result.error();
  }
  // The warnings of every outcome.
  std::vector<std::string> warnings() const {
    std::vector<std::string> all;
    for (const Outcome& outcome : outcomes) all.insert(all.end(), outcome.warnings.begin(), outcome.warnings.end());
    return all;
  }
};

inline Delivery deliver_with(std::shared_ptr<Machine> machine, std::string_view urls, const NotifyMessage& message) {
  Notifier notifier = notifier_with_machine(std::move(machine));
  Delivery out;
  out.url_errors = parse_url_list(notifier, urls);
  if (!notifier.targets.empty()) out.describe = notifier.targets[0].service->describe();
  out.outcomes = notifier_send(notifier, message);
  return out;
}

// "{port}" in `url` replaced by the port.
inline std::string with_port(std::string url, std::uint16_t port) {
  for (auto at = url.find("{port}"); at != std::string::npos; at = url.find("{port}")) {
    url.replace(at, 6, std::to_string(port));
  }
  return url;
}

// A service's server over TLS on loopback, reached through the system machine: "{port}" in a URL
// names its port, and `take_host` sends a service's fixed host to it.
struct ServiceStandIn {
  explicit ServiceStandIn(LoopbackServer::Handler handler) : server(std::move(handler), &trusted_certificates()) {}

  void take_host(std::string_view host) {
    machine->hosts[std::string(host)] = "localhost:" + std::to_string(server.port());
  }
  Delivery send(const std::string& url, const NotifyMessage& message) {
    return deliver_with(machine, with_port(url, server.port()), message);
  }
  // Sends, expects the message delivered, and gives the last request the server read.
  ReceivedRequest accepted(const std::string& url, const NotifyMessage& message) {
    EXPECT_EQ(send(url, message).summary(), "ok") << url;
    const std::vector<ReceivedRequest> requests = server.requests();
    if (requests.empty()) {
      ADD_FAILURE() << url << " reached no server";
      return {};
    }
    return requests.back();
  }

  LoopbackServer server;
  std::shared_ptr<RedirectingMachine> machine =
      std::make_shared<RedirectingMachine>(std::make_shared<SystemMachine>(Agent{}));
};

// What a parser makes of a URL text: its description, or the error's text; with the warnings it
// recorded.
struct Parsed {
  std::string text;
  std::vector<std::string> warnings;

  bool warned(std::string_view warning) const {
    for (const std::string& each : warnings) {
      if (each == warning) return true;
    }
    return false;
  }
};

inline Parsed parse_and_describe(ParseUrlFunction parse, std::string_view text) {
  auto collector = std::make_shared<WarningCollector>();
  Parsed out;
  {
    const WarningScope scope(collector);
    const auto url = parse_common_url_options(text, false);
    if (!url) return {"no URL", {}};
    const auto service = parse(*url);
    out.text = service ? (*service)->describe() : fmt_notify_error(service.error());
  }
  out.warnings = collector->take();
  return out;
}

inline std::string parsed_description(ParseUrlFunction parse, std::string_view text) {
  return parse_and_describe(parse, text).text;
}

// Whether the description of a URL, or its error, holds `part`.
inline ::testing::AssertionResult describes(ParseUrlFunction parse, std::string_view url, std::string_view part) {
  const std::string text = parsed_description(parse, url);
  if (text.find(part) != std::string::npos) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << url << "\n  reads as " << text << "\n  without " << part;
}

// A URL and a part of its description, or of the error it reads as.
struct UrlCase {
  const char* url;
  const char* expected;
};

// Every case's URL is described, or refused, with its expected part.
inline void expect_descriptions(ParseUrlFunction parse, std::span<const UrlCase> cases) {
  for (const UrlCase& c : cases) EXPECT_TRUE(describes(parse, c.url, c.expected));
}

// The fields of a form-encoded body, decoded, in order.
inline std::vector<std::pair<std::string, std::string>> form_fields(std::string_view body) {
  const auto decode = [](std::string_view text) {
    std::string plus(text);
    for (char& c : plus) {
      if (c == '+') c = ' ';
    }
    return percent_decode(plus);
  };
  std::vector<std::pair<std::string, std::string>> fields;
  while (!body.empty()) {
    const std::string_view pair = body.substr(0, body.find('&'));
    const std::size_t equals = pair.find('=');
    fields.emplace_back(decode(pair.substr(0, equals)),
                        equals == std::string_view::npos ? "" : decode(pair.substr(equals + 1)));
    body.remove_prefix(std::min(body.size(), pair.size() + 1));
  }
  return fields;
}

// The parts of a multipart/form-data body: each part's head (its header lines) and content.
inline std::vector<std::pair<std::string, std::string>> multipart_parts(std::string_view body) {
  std::vector<std::pair<std::string, std::string>> parts;
  const std::size_t line_end = body.find("\r\n");
  if (line_end == std::string_view::npos) return parts;
  const std::string delimiter = "\r\n" + std::string(body.substr(0, line_end));
  std::size_t at = line_end + 2;
  while (at < body.size()) {
    const std::size_t head_end = body.find("\r\n\r\n", at);
    const std::size_t next = body.find(delimiter, head_end);
    if (head_end == std::string_view::npos || next == std::string_view::npos) break;
    parts.emplace_back(std::string(body.substr(at, head_end - at)),
                       std::string(body.substr(head_end + 4, next - head_end - 4)));
    at = next + delimiter.size() + 2;
  }
  return parts;
}

}  // namespace corvanta::testing
