/*
 * Renders the terminal boards' texts: a box-drawn tree of board lines, the progress of a running
 * step and the row text of one result. write_tree_prefix collects the recursive output of
 * write_nodes into one string. format_step_progress puts the rounded percentage in front of
 * format_progress_text's details.
 */
#include "runs/board_text.hpp"

#include <cfenv>
#include <cmath>

#include <fmt/format.h>

#include "base/byte_size.hpp"
#include "base/i18n.hpp"
#include "base/time_text.hpp"
#include "runs/run_result.hpp"

namespace quarrytide {

namespace {

// Each level extends the prefix so that descendants line up. The vertical bar continues under a
// node that is not last and stops under the last one. Nodes a (with child c) and b give "├──┐a",
// "│  └── c" and "└── b".
void write_nodes(std::string& out, const std::vector<BoardLine>& nodes, std::string_view prefix) {
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const auto& node = nodes[i];
    bool last = i + 1 == nodes.size();
    fmt::format_to(std::back_inserter(out), "{}{}{}{}\n", prefix, last ? "└──" : "├──",
                   node.children.empty() ? " " : "┐", node.text);
    if (!node.children.empty()) {
      write_nodes(out, node.children, fmt::format("{}{}", prefix, last ? "   " : "│  "));
    }
  }
}

}  // namespace

std::string write_tree_prefix(const std::vector<BoardLine>& nodes, std::string_view prefix) {
  std::string out;
  write_nodes(out, nodes, prefix);
  return out;
}

std::string format_progress_text(const StepProgress& progress) {
  std::vector<std::string> parts;
  if (progress.bytes_done && progress.total_bytes) {
    parts.push_back(message_text_with_args(
        "progress-done-of", {{"done", byte_size_text(*progress.bytes_done)},
                             {"total", byte_size_text(*progress.total_bytes)}}));
  } else if (progress.bytes_done && !progress.percent_done) {
    parts.push_back(message_text_with_args("progress-done", {{"done", byte_size_text(*progress.bytes_done)}}));
  }
  // A zero estimate is left out, as is a missing one.
  if (progress.seconds_remaining && *progress.seconds_remaining != 0) {
    parts.push_back(message_text_with_args(
        "progress-left", {{"span", format_seconds_span(*progress.seconds_remaining)}}));
  }
  // With no parts the result is the empty text, which format_step_progress uses to decide whether
  // to add brackets.
  return fmt::format("{}", fmt::join(parts, ", "));
}

std::string format_step_progress(const StepProgress& progress) {
  if (!progress.percent_done) return format_progress_text(progress);
  // nearbyint rounds in the current mode, which is to nearest with ties to even by default.
  auto percent = std::nearbyint(*progress.percent_done * 100.0);
  if (!std::isfinite(percent) || percent == 0) percent = 0;  // no "-0%" or "nan%"
  auto text = fmt::format("{:.0f}%", percent);
  auto detail = format_progress_text(progress);
  // Empty details add no brackets: 0.37 with nothing else known gives just "37%".
  if (!detail.empty()) text += fmt::format(" ({})", detail);
  return text;
}

std::string format_step_row(std::string_view label, std::optional<std::string_view> repo,
                            const ResultRecord& result) {
  if (!result.subject || *result.subject == label || (repo && *result.subject == *repo)) {
    return result.text;
  }
  return fmt::format("{}: {}", *result.subject, result.text);
}

}  // namespace quarrytide
