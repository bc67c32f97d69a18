#include "http1/response_head.hpp"

#include <gtest/gtest.h>

namespace corvanta {
namespace {

using Kind = BodyFraming::Kind;

std::expected<std::optional<ResponseHead>, WireError> parse(std::string text, Method method = Method::Get) {
  return parse_response_head(text, method);
}

TEST(ParseResponseHead, FramingAndReuse) {
  struct Case {
    const char* label;
    std::string head;
    Method method;
    BodyFraming framing;
    bool close;
  };
  const Case cases[] = {
      {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5, 5\r\n\r\n", Method::Get, {Kind::Length, 5}, false},
      {"chunked wins", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: gzip, chunked\r\n\r\n",
       Method::Get, {Kind::Chunked, 0}, false},
      {"until close", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, gzip\r\n\r\n", Method::Get, {Kind::UntilClose, 0}, false},
      {"head request", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", Method::Head, {Kind::None, 0}, false},
      {"no content", "HTTP/1.1 204 No Content\r\n\r\n", Method::Get, {Kind::None, 0}, false},
      {"not modified", "HTTP/1.1 304 x\r\n\r\n", Method::Get, {Kind::None, 0}, false},
      {"switching", "HTTP/1.1 101 Switching\r\n\r\n", Method::Get, {Kind::None, 0}, false},
      {"http/1.0", "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n", Method::Get, {Kind::Length, 0}, true},
      {"http/1.0 keep-alive", "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 0\r\n\r\n",
       Method::Get, {Kind::Length, 0}, false},
      {"close", "HTTP/1.1 200 OK\r\nConnection: foo, CLOSE\r\nContent-Length: 0\r\n\r\n", Method::Get,
       {Kind::Length, 0}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto head = parse(c.head, c.method);
    ASSERT_TRUE(head.has_value()) << head.error().text;
    ASSERT_TRUE(head->has_value());
    EXPECT_EQ((*head)->framing, c.framing);
    EXPECT_EQ((*head)->close, c.close);
  }
}

TEST(ParseResponseHead, RefusesBadHeads) {
  const std::pair<std::string, const char*> cases[] = {
      {"HTTP/2 200\r\n\r\n", "bad response: not HTTP/1.x"},
      {"HTTP/1.1 42 Odd\r\n\r\n", "bad response: status"},
      {"HTTP/1.1 1000 Odd\r\n\r\n", "bad response: status"},
      {"HTTP/1.1\r\n\r\n", "bad response: status"},
      {"HTTP/1.1 200 OK\r\nno colon\r\n\r\n", "bad response: header"},
      {"HTTP/1.1 200 OK\r\nContent-Length: x\r\n\r\n", "bad response: content-length"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n", "bad response: conflicting content-length"},
      {"HTTP/1.1 200 OK\r\nX: " + std::string(70000, 'a') + "\r\n\r\n", "the response head is too large"},
      {std::string(65537, 'a'), "the response head is too large"},
  };
  for (const auto& [text, reason] : cases) {
    SCOPED_TRACE(reason);
    const auto head = parse(text);
    ASSERT_FALSE(head.has_value());
    EXPECT_EQ(head.error(), unconfirmed_failure(reason));
  }
  EXPECT_EQ(parse(std::string(65536, 'a')).value(), std::nullopt);
}

TEST(ParseResponseHead, SkipsInterimResponsesAndKeepsBodyBytes) {
  std::string buffer =
      "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nX-Name :  Value \r\n folded\r\nContent-Length: 2\r\n\r\nhi";
  const auto head = parse_response_head(buffer, Method::Post);
  ASSERT_TRUE(head.has_value() && head->has_value());
  EXPECT_EQ((*head)->status, 200);
  EXPECT_EQ((*head)->headers.front(), (Header{"x-name", "Value"}));
  EXPECT_EQ(buffer, "hi");
}

TEST(ReceiveResponseStep, InterimResponsesCountAsReceived) {
  ResponseHeadReader reader;
  const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
  ASSERT_TRUE(std::holds_alternative<NeedMoreBytes>(*receive_response_step(reader, BytesReceived{interim})));
  // A close after an interim response is no close before a response: a request is not repeated.
  EXPECT_EQ(receive_response_step(reader, EndOfStream{}).error(), unconfirmed_failure("connection closed mid-response"));
  EXPECT_EQ(receive_response_step(reader, IoFailure{IoErrorKind::ConnectionReset, "reset"}).error(),
            unconfirmed_failure("receive response: reset"));

  // One interim response at a time, each in its own read, until they fill the head's limit.
  std::expected<HeadStep, WireError> step = NeedMoreBytes{};
  std::size_t sent = 0;
  while (step && std::holds_alternative<NeedMoreBytes>(*step) && sent < 10000) {
    step = receive_response_step(reader, BytesReceived{interim});
    ++sent;
  }
  ASSERT_FALSE(step.has_value());
  EXPECT_EQ(step.error(), unconfirmed_failure("the response head is too large"));
  EXPECT_LE(sent * interim.size(), max_response_head_bytes);
}

TEST(ReceiveResponseStep, ByteByByteAndStreamEnds) {
  ResponseHeadReader reader;
  const std::string response = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
  for (std::size_t i = 0; i + 1 < response.size(); ++i) {
    const auto step = receive_response_step(reader, BytesReceived{std::string_view(response).substr(i, 1)});
    ASSERT_TRUE(step.has_value() && std::holds_alternative<NeedMoreBytes>(*step)) << i;
  }
  const auto last = receive_response_step(reader, BytesReceived{std::string_view(response).substr(response.size() - 1)});
  ASSERT_TRUE(last.has_value() && std::holds_alternative<ResponseHead>(*last));

  ResponseHeadReader empty;
  EXPECT_TRUE(std::holds_alternative<ClosedBeforeResponse>(*receive_response_step(empty, EndOfStream{})));
  EXPECT_TRUE(std::holds_alternative<ClosedBeforeResponse>(
      *receive_response_step(empty, IoFailure{IoErrorKind::ConnectionReset, "reset"})));
  EXPECT_EQ(receive_response_step(empty, IoFailure{IoErrorKind::TimedOut, "t"}).error(),
            unconfirmed_failure("timed out (receive response)"));
  ResponseHeadReader partial;
  (void)receive_response_step(partial, BytesReceived{"HTTP/1.1"});
  EXPECT_EQ(receive_response_step(partial, EndOfStream{}).error(), unconfirmed_failure("connection closed mid-response"));
  EXPECT_EQ(receive_response_step(partial, IoFailure{IoErrorKind::ConnectionReset, "reset by peer"}).error(),
            unconfirmed_failure("receive response: reset by peer"));
}

TEST(ParseU64Radix, DigitsOnlyWithoutOverflow) {
  EXPECT_EQ(parse_u64_radix("+1a", 16), 26u);
  EXPECT_EQ(parse_u64_radix("FFFFFFFFFFFFFFFF", 16), UINT64_MAX);
  EXPECT_EQ(parse_u64_radix("10000000000000000", 16), std::nullopt);
  EXPECT_EQ(parse_u64_radix("18446744073709551616", 10), std::nullopt);
  EXPECT_EQ(parse_u64_radix("a", 10), std::nullopt);
  EXPECT_EQ(parse_u64_radix("+", 10), std::nullopt);
  EXPECT_EQ(parse_u64_radix("-1", 10), std::nullopt);
}

}  // namespace
}  // namespace corvanta
