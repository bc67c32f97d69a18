/*
 * Checks the incremental HTTP/1 response body reader for three framings: content length, chunked,
 * and read until close. read_body drives it as a connection would: begin_response_body with the
 * bytes already buffered, one read_body_with_limit call to use them, then receive_body_step with
 * pieces of the given size and an end-of-stream event when asked, each step giving NeedMore, Done
 * or an error. The tests cover any split of the input, the body limit and its default when the
 * limit is 0, framing and I/O failures, bytes left over after the body, and the CRLF line helper.
 */
#include "http1/body_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace corvanta {
namespace {

using Kind = BodyFraming::Kind;

std::string repeated(std::string_view text, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += text;
  return out;
}

// Feeds the bytes in pieces of `piece` bytes, then the end of the stream when `close` is set.
std::expected<std::string, WireError> read_body(BodyFraming framing, std::uint64_t limit, std::string_view bytes,
                                               std::size_t piece, bool close = false) {
  // The third argument holds bytes received before the body began; none here.
  auto reader = begin_response_body(framing, limit, "");
  auto progress = read_body_with_limit(reader);
  // Feeding stops at the first error or at Done, so bytes after the end of the body are never
  // handed in.
  for (std::size_t i = 0; progress && *progress == BodyProgress::NeedMore && i < bytes.size(); i += piece) {
    progress = receive_body_step(reader, BytesReceived{bytes.substr(i, piece)});
  }
  // End of stream is sent only while the reader still wants more, which is how an UntilClose body
  // finishes.
  if (progress && *progress == BodyProgress::NeedMore && close) progress = receive_body_step(reader, EndOfStream{});
  if (!progress) return std::unexpected(progress.error());
  // A reader still waiting after all input is reported as an error so the caller sees it.
  if (*progress != BodyProgress::Done) return std::unexpected(WireError{WireErrorKind::Transport, "not done"});
  return reader.body;
}

TEST(ReadBodyWithLimit, EachFramingInAnyPieces) {
  struct Case {
    const char* label;
    BodyFraming framing;
    std::string bytes;
    bool close;
  };
  // The chunked case carries a chunk extension and a trailer field, both left out of the body;
  // piece size 1 splits every size line and CRLF apart.
  const Case cases[] = {
      {"length", {Kind::Length, 11}, "hello world", false},
      {"chunked", {Kind::Chunked, 0}, "5\r\nhello\r\n6;name=value\r\n world\r\n0\r\nX-T: 1\r\n\r\n", false},
      {"until close", {Kind::UntilClose, 0}, "hello world", true},
  };
  for (const auto& c : cases) {
    for (const std::size_t piece : {1u, 3u, 1000u}) {
      SCOPED_TRACE(std::string(c.label) + " " + std::to_string(piece));
      const auto body = read_body(c.framing, 100, c.bytes, piece, c.close);
      ASSERT_TRUE(body.has_value()) << body.error().text;
      EXPECT_EQ(*body, "hello world");
    }
  }
}

TEST(ReadBodyWithLimit, ChunkSizeWithExtension) {
  // The size 1a is hexadecimal for 26 bytes, and the extension after the semicolon is ignored.
  const auto body = read_body({Kind::Chunked, 0}, 100, "1a;name=value\r\n" + std::string(26, 'x') + "\r\n0\r\n\r\n", 7);
  ASSERT_TRUE(body.has_value());
  EXPECT_EQ(body->size(), 26u);
}

TEST(ReadBodyWithLimit, EveryBodyHasALimit) {
  const auto over = [](std::uint64_t limit) {
    // Limit failures are transport failures that name the limit.
    return transport_failure("the response body is larger than request limit: " + std::to_string(limit));
  };
  // A body of exactly the limit is accepted.
  EXPECT_EQ(read_body({Kind::Length, 10}, 10, "0123456789", 4), "0123456789");
  // A declared length over the limit fails before any byte arrives.
  EXPECT_EQ(read_body({Kind::Length, 11}, 10, "", 1).error(), over(10));
  EXPECT_EQ(read_body({Kind::UntilClose, 0}, 10, "0123456789x", 5, true).error(), over(10));
  // 6 + 5 = 11 exceeds 10, so the second size line fails before its data is read.
  EXPECT_EQ(read_body({Kind::Chunked, 0}, 10, "6\r\n012345\r\n5\r\n", 100).error(), over(10));
  // Sizes near the top of the range must not wrap around when added to the body so far.
  EXPECT_EQ(read_body({Kind::Chunked, 0}, 10, "1\r\nx\r\nFFFFFFFFFFFFFFFF\r\n", 100).error(), over(10));
  // A limit of 0 is the default cap, never "no limit".
  EXPECT_EQ(read_body({Kind::Length, zero_limit_body_cap + 1}, 0, "", 1).error(), over(zero_limit_body_cap));
  // A chunk size of hex 800001 already exceeds the default cap, so it fails on its size line
  // alone.
  EXPECT_EQ(read_body({Kind::Chunked, 0}, 0, "800001\r\n", 100).error(), over(zero_limit_body_cap));
}

TEST(ReadBodyWithLimit, FramingFailures) {
  // Framing errors are unconfirmed failures, unlike the limit ones. A size line of 65,537
  // characters passes the line limit, and 8,200 trailer lines of 8 bytes, 65,600 bytes in all,
  // exceed the head-sized limit.
  const std::tuple<const char*, BodyFraming, std::string, const char*> cases[] = {
      {"size", {Kind::Chunked, 0}, "zz\r\n", "bad chunk size"},
      {"empty size", {Kind::Chunked, 0}, "\r\n", "bad chunk size"},
      {"chunk end", {Kind::Chunked, 0}, "1\r\nxy\r\n", "bad chunk"},
      {"line too long", {Kind::Chunked, 0}, std::string(65537, '1'), "bad chunk framing"},
      // Short trailer lines without end share the limit of a head.
      {"endless trailers", {Kind::Chunked, 0}, "0\r\n" + repeated("X-T: 1\r\n", 8200), "the response trailers are too large"},
  };
  for (const auto& [label, framing, bytes, reason] : cases) {
    SCOPED_TRACE(label);
    // The limit of 1 MiB is far above these inputs, so only framing can fail.
    EXPECT_EQ(read_body(framing, 1 << 20, bytes, 4096).error(), unconfirmed_failure(reason));
  }
  // A close before the declared length is reached is an error, not a short body.
  EXPECT_EQ(read_body({Kind::Length, 5}, 10, "abc", 1, true).error(),
            unconfirmed_failure("connection closed before the body ended"));
  auto reader = begin_response_body({Kind::Length, 5}, 10, "");
  // An I/O failure maps to an unconfirmed failure naming the stage it hit.
  EXPECT_EQ(receive_body_step(reader, IoFailure{IoErrorKind::TimedOut, ""}).error(),
            unconfirmed_failure("timed out (receive body)"));
}

TEST(ReadBodyWithLimit, KeepsBytesBeyondTheBody) {
  // The bytes buffered beyond the two-byte length stay available after Done.
  auto reader = begin_response_body({Kind::Length, 2}, 10, "hiHTTP/1.1");
  ASSERT_EQ(read_body_with_limit(reader), BodyProgress::Done);
  EXPECT_EQ(reader.body, "hi");
  EXPECT_EQ(leftover_bytes(reader), "HTTP/1.1");
}

TEST(TakeCrlfLine, TakesOneLine) {
  std::string buffer = "a\xFF\r\nrest";
  // The byte that is not valid UTF-8 is replaced in the returned line, and the line with its CRLF
  // leaves the buffer.
  EXPECT_EQ(take_crlf_line(buffer).value(), std::optional<std::string>("a\xEF\xBF\xBD"));
  EXPECT_EQ(buffer, "rest");
  // Without a complete CRLF line the result is empty rather than an error.
  EXPECT_EQ(take_crlf_line(buffer).value(), std::nullopt);
  std::string long_line(65537, 'x');
  // A line longer than 65,536 bytes fails even though no CRLF has arrived yet.
  EXPECT_EQ(take_crlf_line(long_line).error(), unconfirmed_failure("bad chunk framing"));
}

}  // namespace
}  // namespace corvanta
