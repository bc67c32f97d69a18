// Texts the terminal's boards share: the tree drawing of board lines, the progress text of a
// running step and the text of one result in a step's row. Pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarrytide {

struct ResultRecord;

// One line of a board with its sub-lines; the text may hold colour sequences.
struct BoardLine {
  std::string text;
  std::vector<BoardLine> children;
  bool operator==(const BoardLine&) const = default;
};

// One text line per node and descendant, each ending with a line feed: "├──" or "└──" (last),
// then "┐" for a node with children or a blank, then the text; children indented by "│  " or
// three blanks (under a last node).
std::string write_tree_prefix(const std::vector<BoardLine>& nodes, std::string_view prefix = {});

// The progress of a running step, from rustic's progress messages.
struct StepProgress {
  std::optional<std::uint64_t> bytes_done;
  std::optional<std::uint64_t> total_bytes;
  std::optional<std::uint64_t> seconds_remaining;
  std::optional<double> percent_done;  // 0 to 1; none while the total is unknown
};

// "1.2 GiB of 3.4 GiB, about 5 minutes left" ("1.2 GiB done" without a total), either part, or
// the empty text.
std::string format_progress_text(const StepProgress& progress);

// "42% (…)", or "37%" alone; the percentage rounded half to even. Without a percentage, the
// details alone.
std::string format_step_progress(const StepProgress& progress);

// A result as its step's row shows it: the text alone when it has no subject or its subject is
// the step's label or repository, else "subject: text".
std::string format_step_row(std::string_view label, std::optional<std::string_view> repo,
                            const ResultRecord& result);

}  // namespace quarrytide
