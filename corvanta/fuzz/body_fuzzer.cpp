// Reads arbitrary bytes as a response body of each framing under a small limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "http1/body_reader.hpp"

// The first three bytes choose how the body is fed: a piece size of 1 to 32, one of four framings
// and a limit; the rest is the body itself.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvanta;
  if (size < 3) return 0;
  const std::size_t piece = 1 + data[0] % 32;
  const auto kind = static_cast<BodyFraming::Kind>(data[1] % 4);
  // For one value of data[2] in eight the limit is 0. For example, 16 gives 0 and 17 gives 17.
  const std::uint64_t limit = data[2] % 8 == 0 ? 0 : data[2];
  std::string_view input(reinterpret_cast<const char*>(data + 3), size - 3);

  // The framing's second value is three times the same byte, so it varies together with the limit.
  auto reader = begin_response_body({kind, static_cast<std::uint64_t>(data[2]) * 3}, limit, "");
  auto progress = read_body_with_limit(reader);
  while (progress && *progress == BodyProgress::NeedMore && !input.empty()) {
    const auto bytes = input.substr(0, piece);
    input.remove_prefix(bytes.size());
    progress = receive_body_step(reader, BytesReceived{bytes});
  }
  // Once the input is used up, the end of the stream is given once so the reader must finish or
  // fail.
  if (progress && *progress == BodyProgress::NeedMore) progress = receive_body_step(reader, EndOfStream{});
  if (reader.body.size() > reader.limit) std::abort();
  return 0;
}
