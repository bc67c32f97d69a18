// One send of a chat service's test on the fake machine: the machine answers as `respond` says
// and serves `files`, a notifier reads the URL (which must be usable) and sends the message; the
// requests the machine saw and the outcomes stay for the checks.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/chat_delivery.hpp"
#include "support/fake_machine.hpp"

namespace corvanta::testing {

struct ChatRun {
  using Responder = std::function<HttpResult(const HttpRequest&)>;

  std::shared_ptr<FakeMachine> machine = std::make_shared<FakeMachine>();
  std::optional<ChatDelivery> delivery;
  std::vector<Outcome> outcomes;

  ChatRun(std::string_view url, const NotifyMessage& message, Responder respond,
          std::map<std::string, std::string> files = {}) {
    machine->responder = std::move(respond);
    machine->files = std::move(files);
    delivery.emplace(machine, url);
    EXPECT_TRUE(delivery->read_cleanly()) << url;
    outcomes = delivery->send(message);
  }

  // The body of the request at `index`, as it was sent and as JSON.
  const std::string& form(std::size_t index) const { return *machine->requests.at(index).body; }
  nlohmann::json body(std::size_t index) const { return nlohmann::json::parse(form(index)); }
};

}  // namespace corvanta::testing
