// The health probe against servers on loopback that answer, refuse or stay silent.
#include "server/health_probe.hpp"

#include <gtest/gtest.h>

#include "support/answering_server.hpp"
#include "support/catalog_language.hpp"

namespace quarrytide {
namespace {

// Each case hands a ready answer and its truncation flag straight to judge_health_answer, so
// judging is checked apart from any socket. A case with neither an expected Unhealthy text nor
// not_answering must be judged healthy.
TEST(HealthProbe, JudgesTheStatusLine) {
  struct Case {
    const char* label;
    std::string answer;
    bool truncated;
    // The expected Unhealthy text is the answer's first line without its line ending ("HTTP/1.1
    // 503 Service Unavailable"), or the whole answer when there is no line break ("garbage", "").
    std::optional<std::string> unhealthy;  // none: healthy
    // Only the "not text" case sets this: a byte that is not valid UTF-8 counts as no answer. A
    // truncated answer that stops inside a multibyte character is still judged healthy.
    bool not_answering;
  };
  const Case cases[] = {
      {"ok", "HTTP/1.1 200 OK\r\n\r\nok\n", false, std::nullopt, false},
      {"no reason", "HTTP/1.1 200\n", false, std::nullopt, false},
      {"unavailable", "HTTP/1.1 503 Service Unavailable\r\nx: y\r\n\r\n", false, "HTTP/1.1 503 Service Unavailable",
       false},
      {"no space", "garbage", false, "garbage", false},
      {"empty", "", false, "", false},
      {"not text", "HTTP/1.1 200 OK\r\n\xff", false, std::nullopt, true},
      {"cut inside a character", "HTTP/1.1 200 OK\r\n\xc3", true, std::nullopt, false},
  };
  for (const auto& c : cases) {
    auto judged = judge_health_answer("127.0.0.1:1", sys::TcpAnswer{c.answer, c.truncated});
    if (!c.unhealthy && !c.not_answering) {
      EXPECT_TRUE(judged) << c.label;
      continue;
    }
    // ASSERT_FALSE returns from the whole test, so a failing case stops the remaining cases from
    // being checked.
    ASSERT_FALSE(judged) << c.label;
    if (c.not_answering) {
      EXPECT_TRUE(std::holds_alternative<HealthError::NotAnswering>(judged.error().reason)) << c.label;
    } else {
      auto* unhealthy = std::get_if<HealthError::Unhealthy>(&judged.error().reason);
      ASSERT_NE(unhealthy, nullptr) << c.label;
      EXPECT_EQ(unhealthy->answer, *c.unhealthy) << c.label;
    }
  }
}

// The Unhealthy text is quoted, with backslashes escaping quotes, backslashes and tabs.
// NotAnswering gives the address, a hint to start the server, and then the cause's message after a
// colon. English is pinned so the catalog texts compare exactly.
TEST(HealthProbe, QuotesTheAnswerAndNamesTheCause) {
  InLanguage english("en");
  EXPECT_EQ(to_long_text(HealthError{HealthError::Unhealthy{"a \"b\"\\\t"}}),
            "the server answered \"a \\\"b\\\"\\\\\\t\"");
  EXPECT_EQ(to_long_text(HealthError{HealthError::NotAnswering{"h:1", make_error_code(HealthProblem::NotUtf8)}}),
            "no answer from h:1. Start it with `quarrytide serve`: stream did not contain valid UTF-8");
}

TEST(HealthProbe, AsksServersOnLoopback) {
  AnsweringServer healthy("HTTP/1.1 200 OK\r\n\r\nok\n");
  EXPECT_TRUE(health_probe(healthy.listen()));

  // A server that listens on every address is asked on loopback.
  EXPECT_TRUE(health_probe("0.0.0.0:" + std::to_string(healthy.port())));

  // Nothing listens on this port, so the connection is refused at once rather than waited out.
  const std::string closed = "127.0.0.1:" + std::to_string(closed_loopback_port());
  auto refused = health_probe(closed);
  ASSERT_FALSE(refused);
  auto* silent = std::get_if<HealthError::NotAnswering>(&refused.error().reason);
  ASSERT_NE(silent, nullptr);
  EXPECT_EQ(silent->listen, closed);
  // A refused connection is reported as NotAnswering, not as Unhealthy, and keeps both the address
  // asked and the system error code.
  EXPECT_EQ(silent->source, std::errc::connection_refused);
}

TEST(HealthProbe, GivesUpOnAServerThatNeverAnswers) {
  AnsweringServer mute(std::nullopt);
  // A server's silence can only be waited out; the limit is short here.
  auto result = health_probe(mute.listen(), sys::TcpExchangeLimits{.answer = std::chrono::milliseconds(100)});
  ASSERT_FALSE(result);
  auto* silent = std::get_if<HealthError::NotAnswering>(&result.error().reason);
  ASSERT_NE(silent, nullptr);
  // Silence ends as std::errc::timed_out, which lets a caller tell a silent server from a refusing
  // one.
  EXPECT_EQ(silent->source, std::errc::timed_out);
}

TEST(HealthProbe, StopsReadingAtTheSizeLimit) {
  AnsweringServer chatty("HTTP/1.1 200 OK\r\n\r\n" + std::string(100'000, 'x'));
  // The 19-byte status and blank line plus 100,000 'x' make 100,019 bytes. Reading stops at
  // exactly 1000 bytes and marks the answer truncated, rather than failing.
  auto answer = sys::exchange_once(chatty.listen(), health_request, sys::TcpExchangeLimits{.answer_bytes = 1000});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->bytes.size(), 1000u);
  EXPECT_TRUE(answer->truncated);
}

}  // namespace
}  // namespace quarrytide
