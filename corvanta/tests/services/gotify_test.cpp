#include "services/gotify.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/delivery.hpp"
#include "support/loopback.hpp"

namespace corvanta {
namespace {

using testing::http_response;

TEST(Gotify, UrlReading) {
  const testing::UrlCase cases[] = {
      {"gotify://host/abc", "Gotify { base: \"http://host/\", token: \"***\", priority: 5 }"},
      {"gotifys://host:8443/push/abc", "Gotify { base: \"https://host:8443/push/\", token: \"***\", priority: 5 }"},
      {"gotify://host", "Gotify: an invalid Gotify token was specified"},
      {"gotify://bad%20host/abc", "Gotify: an invalid hostname or port was specified"},
      {"gotify://h/t?priority=High", "priority: 8 }"},
      {"gotify://h/t?priority=emergency", "priority: 10 }"},
      {"gotify://h/t?priority=10", "priority: 10 }"},
      {"gotify://h/t?priority=1", "priority: 0 }"},
      {"gotify://h/t?priority=7", "priority: 5 }"},
      {"gotify://h/t?priority=urgent", "priority: 5 }"},
  };
  testing::expect_descriptions(parse_gotify_url, cases);
}

TEST(Gotify, PostsJsonWithTheTokenHeader) {
  testing::ServiceStandIn gotify(testing::answer_all(http_response(200)));
  const auto send = [&](const std::string& url) { return gotify.accepted(url, {.title = "T", .body = "B\t1"}); };
  const auto plain = send("gotifys://localhost:{port}/push/abc?priority=high");
  EXPECT_EQ(plain.target, "/push/message");
  EXPECT_EQ(plain.header("x-gotify-key"), "abc");
  EXPECT_EQ(plain.header("content-type"), "application/json");
  EXPECT_EQ(plain.body, R"({"message":"B\t1","priority":8,"title":"T"})");
  const auto markdown = send("gotifys://localhost:{port}/abc?format=markdown");
  EXPECT_EQ(
      markdown.body,
      R"({"extras":{"client::display":{"contentType":"text/markdown"}},"message":"B\t1","priority":5,"title":"T"})");
}

}  // namespace
}  // namespace corvanta
