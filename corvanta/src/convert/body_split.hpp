#pragma once
// Cutting a title or body to a service's character limits: `cut_text_chunks` cuts unrendered
// text at natural boundaries without breaking HTML or Markdown constructs, `trim_piece` tidies a
// chunk, `prepare_split_body` splits already rendered HTML and re-opens the tags a cut leaves
// open, and `next_rendered_chunk` cuts source text so that each chunk's rendering fits. All count
// characters (Unicode scalar values); none fails: what cannot fit is passed on too long. Pure.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "convert/split.hpp"
#include <corvanta/notify_message.hpp>

namespace corvanta {

// Chunks of at most `limit` characters (limit > 0) of a text longer than the limit.
[[nodiscard]] std::vector<std::string> cut_text_chunks(std::string_view text, std::size_t limit, BodyFormat format);

// Without leading line feeds, vertical tabs, form feeds and carriage returns, and without
// trailing Unicode white space.
[[nodiscard]] std::string trim_piece(std::string_view text);

// Rendered HTML cut into at most `max_chunks` chunks of about `limit` characters, each carrying
// the tags open across its ends. Never empty.
[[nodiscard]] std::vector<std::string> prepare_split_body(std::string_view text, std::size_t limit,
                                                          std::size_t max_chunks);

// The rendered chunk from `start` whose rendering fits `limit`, preferring the format's cut
// positions and falling back to any character; with the characters it used.
[[nodiscard]] std::pair<std::string, std::size_t> next_rendered_chunk(
    const SplitBody& body, std::size_t start, std::size_t limit, const RenderStep& render,
    const std::vector<std::size_t>& cut_points);

}  // namespace corvanta
