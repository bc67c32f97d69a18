// Real peers for the Matrix service's end-to-end tests: a homeserver on loopback over TLS (trusted
// through the test CA) that answers the client-server endpoints the service uses, with answers the
// test scripts per path and call; and the machine the tests send through.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "services/matrix/config.hpp"
#include "support/loopback.hpp"
#include "support/redirecting_machine.hpp"
#include <corvanta/system_machine.hpp>
#include <corvanta/url.hpp>

namespace corvanta::matrix {

// The system machine with sleeps recorded instead of waited, and the T2Bot service's fixed host
// sent to a loopback port when one is given.
inline std::shared_ptr<testing::RedirectingMachine> loopback_machine(std::optional<std::uint16_t> t2bot_port = {}) {
  auto machine = std::make_shared<testing::RedirectingMachine>(std::make_shared<SystemMachine>(Agent{}));
  machine->wait_on_sleep = false;
  if (t2bot_port) machine->hosts[std::string(t2bot_webhook_host)] = "localhost:" + std::to_string(*t2bot_port);
  return machine;
}

class FakeHomeserver {
 public:
  FakeHomeserver()
      : server_([this](testing::ServerConnection& connection) { serve(connection); }, &testing::trusted_certificates()) {}

  std::uint16_t port() const { return server_.port(); }
  std::string base() const { return "https://localhost:" + std::to_string(port()); }

  // The next calls whose "METHOD target" begins with `prefix` get these answers, in order.
  void script(std::string prefix, std::vector<std::string> responses) {
    const std::lock_guard lock(mutex_);
    for (std::string& response : responses) scripted_.emplace_back(prefix, std::move(response));
  }

  std::vector<testing::ReceivedRequest> requests() const { return server_.requests(); }
  // "METHOD target" of every request.
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    for (const auto& request : requests()) out.push_back(request.method + " " + request.target);
    return out;
  }

 private:
  void serve(testing::ServerConnection& connection) {
    while (auto request = connection.read_request()) connection.write(answer(*request));
  }

  std::string answer(const testing::ReceivedRequest& request) {
    const std::string call = request.method + " " + request.target;
    {
      const std::lock_guard lock(mutex_);
      for (auto entry = scripted_.begin(); entry != scripted_.end(); ++entry) {
        if (!call.starts_with(entry->first)) continue;
        std::string response = std::move(entry->second);
        scripted_.erase(entry);
        return response;
      }
    }
    return default_answer(request.method, request.target.substr(0, request.target.find('?')));
  }

  std::string default_answer(const std::string& method, const std::string& path) const {
    const auto json = [](const nlohmann::json& body) { return testing::http_response(200, body.dump()); };
    const std::string client = "/_matrix/client/v3";
    if (path == "/.well-known/matrix/client") return json({{"m.homeserver", {{"base_url", base()}}}});
    if (path == "/_matrix/client/versions") return json({{"versions", {"v1.6"}}});
    if (path == client + "/login") {
      return json({{"access_token", "SECRETTOKEN"}, {"device_id", "DEV"}, {"user_id", "@bob:localhost"}});
    }
    if (path == client + "/account/whoami") return json({{"user_id", "@bob:localhost"}});
    if (path == client + "/joined_rooms") return json({{"joined_rooms", {"!joined:localhost"}}});
    if (path.starts_with(client + "/join/")) {
      const std::string room = percent_decode(path.substr(client.size() + 6));
      return json({{"room_id", room.starts_with('!') ? room : "!" + room.substr(1, room.find(':') - 1) + ":localhost"}});
    }
    if (path == client + "/createRoom") return json({{"room_id", "!created:localhost"}});
    if (path.ends_with("/account_data/m.direct")) {
      return method == "GET" ? testing::http_response(404, R"({"errcode":"M_NOT_FOUND"})") : json(nlohmann::json::object());
    }
    if (path == "/_matrix/media/v3/upload") return json({{"content_uri", "mxc://localhost/file"}});
    if (path.starts_with(client + "/rooms/")) return json({{"event_id", "$event"}});
    if (path == client + "/logout") return json(nlohmann::json::object());
    return testing::http_response(404, R"({"errcode":"M_UNRECOGNIZED"})");
  }

  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> scripted_;
  testing::LoopbackServer server_;
};

}  // namespace corvanta::matrix
