// One exchange with a router in the test's own process, without a socket: the request's
// blocking work runs on a pool of its own, the rest on the calling thread.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "server/blocking_pool.hpp"
#include "web/blocking_work.hpp"
#include "web/router.hpp"

namespace quarrytide {

// `prepare` may set what the transport and the login guard would: the peer, the access.
inline WebResponse exchange_in_process(const Router& router, std::string method, const std::string& target,
                                       std::vector<std::pair<std::string, std::string>> headers = {},
                                       const std::function<void(WebRequest&)>& prepare = nullptr) {
  boost::asio::io_context io;
  auto guard = boost::asio::make_work_guard(io);
  BlockingPool pool(1);
  BlockingWork blocking(io, pool);
  WebRequest request;
  request.method = std::move(method);
  request.target = target;
  request.path = target.substr(0, target.find('?'));
  if (const auto mark = target.find('?'); mark != std::string::npos) request.query = target.substr(mark + 1);
  for (auto& [name, value] : headers) request.headers.append(name, value);
  request.blocking = &blocking;
  if (prepare) prepare(request);
  std::optional<WebResponse> answer;
  router.handle(request, [&](WebResponse response) {
    answer = std::move(response);
    guard.reset();
  });
  io.run();
  EXPECT_TRUE(answer.has_value()) << "no answer to " << target;
  return answer.value_or(WebResponse{});
}

}  // namespace quarrytide
