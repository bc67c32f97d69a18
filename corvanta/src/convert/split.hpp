#pragma once
// Where a long body may be cut into chunks for a service with a length limit: the cut points of
// each body format (never inside an HTML tag or character reference, never inside a Markdown
// word) and the search for the longest chunk whose rendering fits the limit. Limits count
// characters (Unicode scalar values). Pure functions; any thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvanta {

// The ascending character positions at which a chunk may end; the last is always N (the
// character count). `format` is a body format's byte: 0 text, 1 HTML, 2 Markdown.
[[nodiscard]] std::vector<std::size_t> dialect_unit_offsets(const std::vector<char32_t>& characters,
                                                            std::uint8_t format);

// A body as its UTF-8 text and the byte offset of each character position (N + 1 entries).
struct SplitBody {
  std::string_view text;
  std::vector<std::size_t> byte_offsets;
};
[[nodiscard]] SplitBody split_body_of(std::string_view text);

// The service's rendering of a piece of body; none when it leaves the piece unchanged.
using RenderStep = std::function<std::optional<std::string>(std::string_view piece)>;

// The rendered chunk from `start` and the characters it consumed: the longest chunk ending at a
// cut point (every position without `cut_points`) whose rendering is at most `limit` characters,
// found with a number of renderings that grows with the logarithm of the chunk length. When even
// the first piece is too long it is returned whole, so each call consumes at least one character
// while `start` is below N.
[[nodiscard]] std::pair<std::string, std::size_t> dialect_split_chunk(
    const SplitBody& body, std::size_t start, std::size_t limit, const RenderStep& render,
    const std::optional<std::vector<std::size_t>>& cut_points);

}  // namespace corvanta
