// A Matrix session run against the fake machine: the test queues the homeserver's answers in
// order (an empty queue answers 200 with an empty object), runs a plan step and reads the
// requests, the sleeps and the warnings it left.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <corvanta/plan.hpp>
#include "services/matrix/server/auth.hpp"
#include "store.hpp"
#include "support/fake_machine.hpp"
#include "warnings.hpp"

namespace corvanta::matrix {

inline HttpResult answer(std::uint16_t status, std::string body) {
  return HttpResponse{.status = status, .headers = {}, .body = std::move(body)};
}

class MatrixServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine->responder = [this](const HttpRequest&) {
      if (answers.empty()) return answer(200, "{}");
      HttpResult next = std::move(answers.front());
      answers.pop_front();
      return next;
    };
  }

  Session session() {
    auto message = std::make_shared<MessageRecord>();
    message->app_id = "Quarrytide";
    message->app_desc = "Backups";
    return load_session({std::make_shared<const Config>(config), std::move(message), store, machine->env});
  }

  bool run(Plan plan) {
    const WarningScope scope(collector);
    PlanContext context{.machine = machine};
    return run_plan(std::move(plan), context);
  }

  std::vector<std::string> warnings() { return collector->take(); }

  // "METHOD url" of each request.
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    for (const HttpRequest& request : machine->requests) out.push_back(std::string(method_name(request.method)) + " " + request.url);
    return out;
  }

  std::string body_of(std::size_t index) const {
    const auto& body = machine->requests.at(index).body;
    return body ? *body : std::string();
  }

  std::shared_ptr<testing::FakeMachine> machine = std::make_shared<testing::FakeMachine>();
  std::shared_ptr<Store> store = store_for_namespace(std::nullopt, "test", machine->env);
  std::shared_ptr<WarningCollector> collector = std::make_shared<WarningCollector>();
  std::deque<HttpResult> answers;
  Config config{.host = "hs", .user = "bob", .password = "pw", .discovery = false};
};

}  // namespace corvanta::matrix
