// A stream whose peer is a script: each read hands out the next chunk of bytes (the stream ends
// when the chunks run out) and everything written is kept, with "[tls]" marking a STARTTLS
// upgrade. For the socket conversations (mail, D-Bus) driven without a network.
#pragma once

#include <algorithm>
#include <cstring>
#include <deque>
#include <optional>
#include <string>

#include "net/transport.hpp"

namespace corvanta::testing {

class ScriptedTransport final : public ExchangeTransport {
 public:
  explicit ScriptedTransport(std::deque<std::string> chunks = {}) : chunks(std::move(chunks)) {}

  std::deque<std::string> chunks;
  std::string written;
  std::optional<Error> tls_failure;
  std::optional<IoFailure> write_failure;

  std::expected<std::size_t, IoFailure> read(std::span<char> buffer) override {
    if (chunks.empty()) return 0;
    std::string& next = chunks.front();
    const std::size_t count = std::min(buffer.size(), next.size());
    std::memcpy(buffer.data(), next.data(), count);
    next.erase(0, count);
    if (next.empty()) chunks.pop_front();
    return count;
  }
  std::expected<void, IoFailure> write_all(std::string_view bytes) override {
    if (write_failure) return std::unexpected(*write_failure);
    written += bytes;
    return {};
  }
  std::expected<void, IoFailure> flush() override { return {}; }
  std::expected<void, Error> start_tls() override {
    written += "[tls]";
    if (tls_failure) return std::unexpected(*tls_failure);
    return {};
  }
  std::optional<std::string> channel_binding(bool) const override { return std::nullopt; }
};

}  // namespace corvanta::testing
