// A service manager that records each systemctl call ("--user" first for the user's manager)
// and fails the calls a test names.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "sys/service_control.hpp"

namespace quarrytide {

class FakeServiceControl final : public sys::ServiceControl {
 public:
  std::vector<std::string> calls;
  std::set<std::string> failing;  // calls, as recorded, that end with exit status 1

  std::expected<void, sys::ServiceCallError> run(sys::ServiceScope scope,
                                                 const std::vector<std::string>& arguments) override {
    std::string call = scope == sys::ServiceScope::User ? "--user" : "";
    for (const auto& argument : arguments) call += (call.empty() ? "" : " ") + argument;
    calls.push_back(call);
    if (failing.contains(call)) return std::unexpected(sys::ServiceCallError{"systemctl " + call, {}, 1, "refused"});
    return {};
  }
};

}  // namespace quarrytide
