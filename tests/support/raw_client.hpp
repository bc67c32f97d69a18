// An HTTP client for the web tests that sends exactly the bytes a test gives (those no real client
// sends included) on a loopback connection, and reads the answers as they come off the wire.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarrytide {

// One answer as read from the wire.
struct WireAnswer {
  unsigned status = 0;
  std::string head;  // the status line and the header lines, as sent
  std::string body;
  // The value of a header (names compared without case), or nothing.
  std::optional<std::string> header(std::string_view name) const;
};

// The first answer at the start of `bytes` (as read from the wire or printed by `curl -i`), taken
// out of them; nothing while it is incomplete. A HEAD answer has no body whatever its
// Content-Length: `head_only`.
std::optional<WireAnswer> take_answer(std::string& bytes, bool head_only = false);

class RawClient {
 public:
  // Connects to 127.0.0.1:`port`, from the loopback address `from` (in host byte order) when
  // given; throws `std::runtime_error` when it cannot.
  explicit RawClient(std::uint16_t port, std::optional<std::uint32_t> from = std::nullopt);
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool send(std::string_view bytes);
  // The next answer, an interim one (100) included; nothing when the connection ends first or
  // nothing comes within 10 s.
  std::optional<WireAnswer> answer(bool head_only = false);
  // Whether the server has closed the connection (waits at most `wait` for it).
  bool closed_within(std::chrono::milliseconds wait);
  // The bytes that arrive before the connection ends (at most 10 s).
  std::string rest();
  // The bytes up to and including the first `text`, taken out of what arrived; nothing when the
  // connection ends or `wait` passes first.
  std::optional<std::string> read_through(std::string_view text,
                                          std::chrono::milliseconds wait = std::chrono::seconds(10));
  // What arrives within `wait`, with what arrived before and was not taken yet.
  std::string received_within(std::chrono::milliseconds wait);
  // At most `at_most` bytes: of those that arrived and were not taken yet, or else what one read
  // gets; empty when the connection ends or nothing comes within `wait`. For reading a long body
  // at a pace of one's own.
  std::string read_some(std::size_t at_most, std::chrono::milliseconds wait = std::chrono::seconds(10));
  // Ends the connection with a reset instead of a close.
  void reset();

 private:
  int fd_ = -1;
  std::string buffer_;
};

}  // namespace quarrytide
