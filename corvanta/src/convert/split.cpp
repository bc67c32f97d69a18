/*
 * Finds where a body may be cut into chunks and searches for the longest chunk whose rendering
 * fits a length limit. dialect_unit_offsets lists the allowed cut positions for each format,
 * split_body_of maps character positions to UTF-8 byte offsets, and dialect_split_chunk runs a
 * ChunkSearch over both with the caller's render step. In the search, positions are character
 * positions when no cut points are given and indexes into the cut list otherwise; cut_at turns
 * either kind into a character position. The search renders candidate chunks, first doubling its
 * reach from `limit` characters and then bisecting, and keeps the longest rendering that fits.
 */
#include "convert/split.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "text.hpp"

namespace corvanta {
namespace {

// The most characters allowed after "&" up to the closing ";" for the run to count as one
// character reference; a longer run leaves the "&" as a unit of its own.
constexpr std::size_t max_reference_length = 32;

// Pushes the start of each unit, where a unit is a character reference such as "&amp;", a whole
// tag or any other single character, so that no cut falls inside a reference or a tag. For
// "a&amp;b" it pushes 0, 1 and 6.
void html_cut_points(const std::vector<char32_t>& characters, std::vector<std::size_t>& cuts) {
  const std::size_t count = characters.size();
  std::size_t i = 0;
  while (i < count) {
    cuts.push_back(i);
    if (characters[i] == U'&') {
      std::size_t end = i + 1;
      while (end < count && end <= i + max_reference_length && characters[end] != U';' &&
             !is_unicode_white_space(characters[end])) {
        ++end;
      }
      // The reference is taken only when a ";" comes before white space, the end of the text and
      // the length bound; otherwise the scan resumes right after the "&".
      i = (end < count && end <= i + max_reference_length && characters[end] == U';') ? end + 1 : i + 1;
    } else if (characters[i] == U'<') {
      char32_t quote = 0;
      std::size_t end = i + 1;
      // A ">" inside a quoted attribute value does not end the tag.
      for (; end < count; ++end) {
        const char32_t c = characters[end];
        if (quote != 0) {
          if (c == quote) quote = 0;
        } else if (c == U'"' || c == U'\'') {
          quote = c;
        } else if (c == U'>') {
          break;
        }
      }
      // An unterminated tag makes the rest of the body one piece.
      if (end >= count) return;
      i = end + 1;
    } else {
      ++i;
    }
  }
}

// Keeps the doubling of the probe step from wrapping: the maximum minus 1, plus 5, gives the
// maximum.
std::size_t saturating_add(std::size_t left, std::size_t right) {
  return right > std::numeric_limits<std::size_t>::max() - left ? std::numeric_limits<std::size_t>::max()
                                                                : left + right;
}

// Holds references to the caller's arguments, so it must not outlive the dialect_split_chunk call
// that builds it.
class ChunkSearch {
 public:
  ChunkSearch(const SplitBody& body, std::size_t start, std::size_t limit, const RenderStep& render,
              const std::optional<std::vector<std::size_t>>& cut_points)
      : body_(body), start_(start), limit_(limit), render_(render), cut_points_(cut_points) {}

  std::pair<std::string, std::size_t> run() {
    const std::size_t count = body_.byte_offsets.size() - 1;
    const std::int64_t last = cut_points_ ? static_cast<std::int64_t>(cut_points_->size()) - 1
                                          : static_cast<std::int64_t>(count);
    const std::int64_t first = cut_points_ ? static_cast<std::int64_t>(std::upper_bound(cut_points_->begin(),
                                                                                        cut_points_->end(), start_) -
                                                                       cut_points_->begin())
                                           : static_cast<std::int64_t>(std::min(start_, count)) + 1;
    // No position past start remains, for instance when start is already N: the result is an empty
    // rendering with nothing consumed.
    if (first > last) return {std::string(), 0};

    std::int64_t low = first;
    std::int64_t high = last;
    // The first probe is a chunk reaching `limit` characters past start; a zero limit probes one
    // character so that the doubling still advances.
    std::size_t step = limit_ == 0 ? 1 : limit_;
    while (low <= last) {
      // Taking the max with low keeps each probe beyond the last fitting one, even when no cut
      // point lies within the step. Example without cut points, start 0, N 10, limit 3 and an
      // identity rendering: probe 3 fits and probe 6 does not, so the bisection covers positions 4
      // and 5; position 4 fails and best stays at 3.
      const auto k = std::max(low, last_position_at_most(saturating_add(start_, step), last));
      if (!fits(k, first)) {
        high = k - 1;
        break;
      }
      low = k + 1;
      step = saturating_add(step, step);
    }
    // Assumes that a longer chunk never renders shorter. A failure at first ends the search,
    // because no shorter chunk exists.
    while (low <= high) {
      const auto middle = low + (high - low) / 2;
      if (fits(middle, first)) {
        low = middle + 1;
      } else if (middle == first) {
        break;
      } else {
        high = middle - 1;
      }
    }
    if (best_) return {std::move(best_rendering_), cut_at(*best_) - start_};
    // Reuses the rendering that fits made at first when it failed there; otherwise first was never
    // probed.
    if (!first_rendering_) first_rendering_ = render_at(first);
    return {std::move(*first_rendering_), cut_at(first) - start_};
  }

 private:
  std::size_t cut_at(std::int64_t position) const {
    return cut_points_ ? (*cut_points_)[static_cast<std::size_t>(position)] : static_cast<std::size_t>(position);
  }

  std::int64_t last_position_at_most(std::size_t character, std::int64_t last) const {
    if (!cut_points_) return std::min(static_cast<std::int64_t>(character), last);
    const auto after = std::upper_bound(cut_points_->begin(), cut_points_->end(), character);
    return static_cast<std::int64_t>(after - cut_points_->begin()) - 1;
  }

  std::string render_at(std::int64_t position) const {
    const auto from = body_.byte_offsets[start_];
    const auto piece = body_.text.substr(from, body_.byte_offsets[cut_at(position)] - from);
    auto rendered = render_(piece);
    return rendered ? std::move(*rendered) : std::string(piece);
  }

  // Positions that fit only ever increase over the search, so best_ ends as the longest fitting
  // chunk tried.
  bool fits(std::int64_t position, std::int64_t first) {
    auto rendering = render_at(position);
    if (character_count(rendering) <= limit_) {
      best_ = position;
      best_rendering_ = std::move(rendering);
      return true;
    }
    if (position == first) first_rendering_ = std::move(rendering);
    return false;
  }

  const SplitBody& body_;
  std::size_t start_;
  std::size_t limit_;
  const RenderStep& render_;
  const std::optional<std::vector<std::size_t>>& cut_points_;
  std::optional<std::int64_t> best_;
  std::string best_rendering_;
  std::optional<std::string> first_rendering_;
};

}  // namespace

std::vector<std::size_t> dialect_unit_offsets(const std::vector<char32_t>& characters, std::uint8_t format) {
  const std::size_t count = characters.size();
  std::vector<std::size_t> cuts;
  if (format == 1) {
    html_cut_points(characters, cuts);
  } else if (format == 2) {
    for (std::size_t i = 0; i < count; ++i) {
      if (is_unicode_white_space(characters[i]) && i + 1 < count) cuts.push_back(i + 1);
    }
  } else {
    cuts.reserve(count + 1);
    for (std::size_t i = 0; i < count; ++i) cuts.push_back(i);
  }
  cuts.push_back(count);
  return cuts;
}

SplitBody split_body_of(std::string_view text) {
  SplitBody body{text, {}};
  body.byte_offsets.reserve(text.size() + 1);
  for (std::size_t i = 0; i < text.size();) {
    body.byte_offsets.push_back(i);
    i += decode_utf8_at(text, i).length;
  }
  body.byte_offsets.push_back(text.size());
  return body;
}

std::pair<std::string, std::size_t> dialect_split_chunk(const SplitBody& body, std::size_t start, std::size_t limit,
                                                        const RenderStep& render,
                                                        const std::optional<std::vector<std::size_t>>& cut_points) {
  return ChunkSearch(body, start, limit, render, cut_points).run();
}

}  // namespace corvanta
