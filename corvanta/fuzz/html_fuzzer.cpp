// Runs arbitrary text through the HTML reader, the tag-subset writer and the chunk search, and
// checks that every chunk search makes progress.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "convert/html_tokenizer.hpp"
#include "convert/split.hpp"
#include "convert/tag_subset.hpp"
#include "text.hpp"

// The first byte sets both the chunk limit (0 to 39) and the dialect format (0 to 2). The
// remaining bytes are decoded lossily, so every later step sees the same text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvanta;
  if (size < 1) return 0;
  const std::size_t limit = data[0] % 40;
  const auto text = decode_utf8_lossy(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  (void)tokenize_html(text);
  (void)html_to_tag_subset(text, telegram_tag_subset());
  (void)html_to_tag_subset(text, pushover_tag_subset());

  const auto body = split_body_of(text);
  std::vector<char32_t> characters;
  // The text becomes code points one at a time, each step advancing i by the length decode_utf8_at
  // reports.
  for (std::size_t i = 0; i < text.size();) {
    const auto decoded = decode_utf8_at(text, i);
    characters.push_back(decoded.code_point);
    i += decoded.length;
  }
  const auto format = static_cast<std::uint8_t>(data[0] % 3);
  const auto cuts = dialect_unit_offsets(characters, format);
  // For every piece the render step returns an empty optional.
  const RenderStep unchanged = [](std::string_view) { return std::optional<std::string>(); };
  // start counts code points. A search that consumed nothing would leave start unchanged and loop
  // forever, so the abort turns that case into a finding. Otherwise the loop ends once the chunks
  // have consumed every character.
  for (std::size_t start = 0; start < characters.size();) {
    const auto [chunk, consumed] = dialect_split_chunk(body, start, limit, unchanged, cuts);
    if (consumed == 0) std::abort();
    start += consumed;
  }
  return 0;
}
