// Feeds arbitrary bytes, cut into arbitrary pieces, through the response-head and body stages as
// a connection would, and checks that a finished body never exceeds its limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "http1/body_reader.hpp"
#include "http1/response_head.hpp"

namespace {

using namespace corvanta;

// data[1] picks one of these three, so the head reader is exercised with each request method.
constexpr Method methods[] = {Method::Get, Method::Head, Method::Post};

}  // namespace

// The first three bytes choose the piece size (1 to 64), the method and the body limit. The rest
// is the server's side of the response, split into pieces.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::size_t piece = 1 + data[0] % 64;
  const Method method = methods[data[1] % 3];
  // The limit is 0 for one byte value in four, else 1 + 7 * data[2]. For example, 5 gives 36, and
  // the largest is 1 + 255 * 7 = 1,786.
  const std::uint64_t limit = data[2] % 4 == 0 ? 0 : 1 + data[2] * 7u;
  std::string_view input(reinterpret_cast<const char*>(data + 3), size - 3);

  ResponseHeadReader head_reader{method, {}, 0};
  std::optional<ResponseHead> head;
  // Pieces go to the head reader until it yields a complete head. A refused step ends the run,
  // since there is no body to read.
  while (!head && !input.empty()) {
    const auto bytes = input.substr(0, piece);
    input.remove_prefix(bytes.size());
    const auto step = receive_response_step(head_reader, BytesReceived{bytes});
    if (!step) return 0;
    if (auto* complete = std::get_if<ResponseHead>(&*step)) head = std::move(*complete);
  }
  // If the input ran out before the head was complete, the head reader is given the end of the
  // stream and no body is read.
  if (!head) {
    (void)receive_response_step(head_reader, EndOfStream{});
    return 0;
  }

  // Whatever the head reader still holds in its buffer is moved to the body reader, so bytes that
  // came in the head's last piece are not dropped.
  auto body_reader = begin_response_body(head->framing, limit, std::move(head_reader.buffer));
  auto progress = read_body_with_limit(body_reader);
  while (progress && *progress == BodyProgress::NeedMore && !input.empty()) {
    const auto bytes = input.substr(0, piece);
    input.remove_prefix(bytes.size());
    progress = receive_body_step(body_reader, BytesReceived{bytes});
  }
  // After the input is used up, the end of the stream is given once so the body reader must finish
  // or fail. Whatever the outcome, the check after it holds.
  if (progress && *progress == BodyProgress::NeedMore) progress = receive_body_step(body_reader, EndOfStream{});
  if (body_reader.body.size() > body_reader.limit) std::abort();
  return 0;
}
