// Real peers for the Matrix service's end-to-end tests: a homeserver on loopback over TLS (trusted
// through the test CA) that answers the client-server endpoints the service uses, with answers the
// test scripts per path and call; and a machine that is the system's in everything but sleeping
// (recorded, never waited) and the T2Bot service's fixed host (sent to a loopback port).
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

#include "env.hpp"
#include "machine.hpp"
#include "services/matrix/config.hpp"
#include "support/loopback.hpp"
#include "system_machine.hpp"
#include "url.hpp"

namespace corvanta::matrix {

class LoopbackMachine final : public Machine {
 public:
  explicit LoopbackMachine(std::optional<std::uint16_t> t2bot_port = std::nullopt,
                           std::shared_ptr<const Environment> environment = nullptr)
      : system_(std::make_shared<SystemMachine>(Agent{})), t2bot_port_(t2bot_port),
        environment_(environment ? std::move(environment) : system_->shared_handle()) {}

  HttpResult http_exchange(const HttpRequest& request) override {
    const std::string t2bot = "https://" + std::string(t2bot_webhook_host) + "/";
    if (!t2bot_port_ || !request.url.starts_with(t2bot)) return system_->http_exchange(request);
    HttpRequest local = request;
    local.url = "https://localhost:" + std::to_string(*t2bot_port_) + "/" + request.url.substr(t2bot.size());
    return system_->http_exchange(local);
  }
  std::expected<std::shared_ptr<ExchangeTransport>, Error> tcp_connect(const ConnectRequest& request) override {
    return system_->tcp_connect(request);
  }
  std::expected<void, Error> send_datagram(const DatagramRequest& request) override {
    return system_->send_datagram(request);
  }
  std::expected<CommandOutput, Error> run_command(const CommandRequest& request) override {
    return system_->run_command(request);
  }
  std::expected<void, Error> show_toast(const ToastRequest& request) override { return system_->show_toast(request); }
  FileResult file_operation(const FileOp& operation) override { return system_->file_operation(operation); }
  void sleep(Duration duration) override {
    const std::lock_guard lock(mutex_);
    sleeps_.push_back(duration);
  }
  std::shared_ptr<const Environment> shared_handle() override { return environment_; }

  std::vector<Duration> sleeps() const {
    const std::lock_guard lock(mutex_);
    return sleeps_;
  }

 private:
  std::shared_ptr<SystemMachine> system_;
  std::optional<std::uint16_t> t2bot_port_;
  std::shared_ptr<const Environment> environment_;
  mutable std::mutex mutex_;
  std::vector<Duration> sleeps_;
};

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
