#include "web/web_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <stdexcept>

#include "web/router.hpp"

namespace quarrytide {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return out;
}

}  // namespace

std::optional<std::string> WireAnswer::header(std::string_view name) const {
  const auto wanted = lower(name) + ":";
  std::size_t at = head.find("\r\n");
  while (at != std::string::npos && at + 2 < head.size()) {
    const auto end = head.find("\r\n", at + 2);
    const auto line = head.substr(at + 2, end == std::string::npos ? std::string::npos : end - at - 2);
    if (lower(line).starts_with(wanted)) {
      auto value = line.substr(wanted.size());
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      return value;
    }
    at = end;
  }
  return std::nullopt;
}

RawClient::RawClient(std::uint16_t port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("cannot connect");
  }
}

RawClient::~RawClient() { ::close(fd_); }

bool RawClient::send(std::string_view bytes) {
  while (!bytes.empty()) {
    const auto sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

namespace {

// Reads more into `buffer`; false at the end of the connection, an error or after `wait`.
bool read_more(int fd, std::string& buffer, std::chrono::milliseconds wait) {
  pollfd ready{fd, POLLIN, 0};
  if (::poll(&ready, 1, static_cast<int>(wait.count())) <= 0) return false;
  char chunk[65536];
  const auto read = ::recv(fd, chunk, sizeof chunk, 0);
  if (read <= 0) return false;
  buffer.append(chunk, static_cast<std::size_t>(read));
  return true;
}

}  // namespace

std::optional<WireAnswer> RawClient::answer(bool head_only) {
  constexpr auto wait = std::chrono::seconds(10);
  std::size_t end = 0;
  while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
    if (!read_more(fd_, buffer_, wait)) return std::nullopt;
  }
  WireAnswer answer;
  answer.head = buffer_.substr(0, end);
  buffer_.erase(0, end + 4);
  answer.status = static_cast<unsigned>(std::stoul(answer.head.substr(9, 3)));
  std::size_t length = 0;
  if (const auto value = answer.header("content-length"); value && !head_only) length = std::stoul(*value);
  while (buffer_.size() < length) {
    if (!read_more(fd_, buffer_, wait)) return std::nullopt;
  }
  answer.body = buffer_.substr(0, length);
  buffer_.erase(0, length);
  return answer;
}

bool RawClient::closed_within(std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd ready{fd_, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) return false;
    char chunk[65536];
    const auto read = ::recv(fd_, chunk, sizeof chunk, 0);
    if (read <= 0) return true;
    buffer_.append(chunk, static_cast<std::size_t>(read));
  }
}

std::string RawClient::rest() {
  while (read_more(fd_, buffer_, std::chrono::seconds(10))) {
  }
  return std::exchange(buffer_, {});
}

sys::UniqueFd loopback_listener(std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 1024) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("cannot listen");
  }
  port = ntohs(address.sin_port);
  return sys::UniqueFd(fd);
}

WebServerRunner::WebServerRunner(std::shared_ptr<const Router> router, WebLimits limits)
    : io_(std::make_unique<boost::asio::io_context>()), ended_future_(ended_.get_future().share()) {
  auto listener = loopback_listener(port_);
  control_.emplace(spawn_web_server_task(*io_, std::move(listener), std::move(router), limits,
                                         [this] { ended_.set_value(); }));
  thread_ = std::thread([this] { io_->run(); });
}

WebServerRunner::~WebServerRunner() {
  shutdown();
  ended_within(std::chrono::seconds(30));
  thread_.join();
}

void WebServerRunner::shutdown() { control_->shutdown(); }

bool WebServerRunner::ended_within(std::chrono::milliseconds wait) {
  return ended_future_.wait_for(wait) == std::future_status::ready;
}

boost::asio::io_context& WebServerRunner::io() { return *io_; }

}  // namespace quarrytide
