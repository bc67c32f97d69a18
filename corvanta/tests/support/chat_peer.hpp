// A loopback TLS peer standing in for a chat service's fixed hosts (reached through the system
// machine behind a redirecting wrapper), and the checks every chat service's real-peer tests
// share: refusals, rate limits and retries, split messages, and secrets kept out of every text.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "support/chat_delivery.hpp"
#include "support/loopback.hpp"
#include "support/redirecting_machine.hpp"
#include <corvanta/system_machine.hpp>

namespace corvanta::testing {

// A machine on which every one of `hosts` leads to `authority`; sleeps are recorded, not waited.
inline std::shared_ptr<RedirectingMachine> mapping_hosts(const std::vector<std::string>& hosts,
                                                         const std::string& authority) {
  auto machine = std::make_shared<RedirectingMachine>(std::make_shared<SystemMachine>(Agent{}));
  for (const std::string& host : hosts) machine->hosts[host] = authority;
  machine->wait_on_sleep = false;
  return machine;
}

struct ServicePeer {
  LoopbackServer server;
  std::shared_ptr<RedirectingMachine> machine;

  ServicePeer(const std::vector<std::string>& hosts, std::function<std::string(const ReceivedRequest&)> respond)
      : server(answer_each(std::move(respond)), &trusted_certificates()),
        machine(mapping_hosts(hosts, "127.0.0.1:" + std::to_string(server.port()))) {}

  // Sends `message` to `urls` through this peer: "ok", or the send's summary of failures.
  std::string send(std::string_view urls, const NotifyMessage& message) const {
    return failure_text(ChatDelivery(machine, urls).send(message));
  }
};

struct PeerFailure {
  const char* label;
  std::string response;  // every request gets it
  const char* options;   // appended to the URL
  std::size_t requests;  // that reach the peer
  std::optional<Duration> rate_limited;
};

// Each of `cases` fails the send of `message` to `url` as it says; and as for every chat service,
// a 400 is not retried and a 500 is.
inline void expect_peer_failures(const std::vector<std::string>& hosts, std::string_view url,
                                 const NotifyMessage& message, std::span<const PeerFailure> cases) {
  const auto expect = [&](const PeerFailure& c, const std::string& options) {
    ServicePeer peer(hosts, [&](const ReceivedRequest&) { return c.response; });
    ChatDelivery delivery(peer.machine, std::string(url) + options);
    const auto outcomes = delivery.send(message);
    EXPECT_NE(failure_text(outcomes), "ok") << c.label;
    EXPECT_EQ(peer.server.requests().size(), c.requests) << c.label;
    EXPECT_EQ(rate_limit_wait(outcomes), c.rate_limited) << c.label;
  };
  for (const PeerFailure& c : cases) expect(c, c.options);
  const std::string more = url.find('?') == std::string_view::npos ? "?" : "&";
  expect({"400 is not retried", http_response(400, "bad"), "", 1, std::nullopt}, more + "retry=2");
  expect({"500 is retried", http_response(500, "oops"), "", 2, std::nullopt}, more + "retry=1");
}

// `message` with a body of `length` "a"s and `length` "b"s on two lines goes to `url`, which
// splits it into those two pieces and allows retries; the second piece is refused once. Each piece
// must be accepted once: "a", "b", then "b" again.
inline void expect_split_pieces_once(const std::vector<std::string>& hosts, std::string_view url,
                                     NotifyMessage message, std::size_t length, const std::string& accepted) {
  message.body = std::string(length, 'a') + "\n" + std::string(length, 'b');
  int calls = 0;
  const ServicePeer peer(hosts, [&](const ReceivedRequest&) { return ++calls == 2 ? http_response(502) : accepted; });
  EXPECT_EQ(peer.send(url, message), "ok");
  const auto requests = peer.server.requests();
  ASSERT_EQ(requests.size(), 3U);
  EXPECT_NE(requests[0].body.find("aaa"), std::string::npos);
  EXPECT_NE(requests[1].body.find("bbb"), std::string::npos);
  EXPECT_NE(requests[2].body.find("bbb"), std::string::npos);
}

// A refusal that quotes the request back, head and body, as some servers' error pages do.
inline std::string echoing_refusal(const ReceivedRequest& request) {
  std::string quoted = "Cannot " + request.method + " " + request.target + "\n";
  for (const auto& [name, value] : request.headers) quoted += name + ": " + value + "\n";
  return http_response(404, quoted + request.body);
}

// Through a refusal, one that echoes the request, a server error and a transport failure, no
// marker shows in the targets' diagnostic texts, the outcomes, their warnings or any log line.
inline void expect_secrets_hidden(const std::vector<std::string>& hosts, std::string_view urls,
                                  const NotifyMessage& message, const std::vector<std::string>& markers) {
  for (const std::string& response : {http_response(403, "no"), std::string("echo"), http_response(503, "busy"), std::string()}) {
    ServicePeer peer(hosts, [&](const ReceivedRequest& request) {
      return response == "echo" ? echoing_refusal(request) : response;
    });
    // An empty response stands for a closed port: the exchange fails below HTTP.
    const std::shared_ptr<Machine> machine = response.empty() ? mapping_hosts(hosts, "127.0.0.1:9") : peer.machine;
    const LogCapture log;
    ChatDelivery delivery(machine, urls);
    ASSERT_TRUE(delivery.read_cleanly());
    const auto outcomes = delivery.send(message);
    std::vector<std::string> texts = visible_texts(outcomes, log);
    for (const DeliveryTarget& target : delivery.notifier.targets) texts.push_back(target.service->describe());
    for (const std::string& text : texts) {
      for (const std::string& marker : markers) EXPECT_EQ(text.find(marker), std::string::npos) << text;
    }
  }
}

}  // namespace corvanta::testing
