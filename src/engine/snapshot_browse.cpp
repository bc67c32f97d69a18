#include "engine/snapshot_browse.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/utf8_text.hpp"
#include "engine/restore_step.hpp"
#include "engine/run_context.hpp"
#include "engine/snapshot_listing.hpp"
#include "profiles/configuration.hpp"
#include "runs/run_texts.hpp"

namespace quarrytide {

namespace {

// A decimal or hexadecimal number with one leading "+" allowed; none when anything else is there.
template <typename Number>
std::optional<Number> read_number(std::string_view text, int base) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Calls `line` with each line of the text: split at "\n", a "\r" before it dropped, a last line
// without "\n" counted.
template <typename Line>
void for_each_line(std::string_view text, Line line) {
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view current = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (current.ends_with('\r')) current.remove_suffix(1);
    line(current);
  }
}

std::string unescape_quoted(std::string_view content) {
  std::string out;
  out.reserve(content.size());
  for (std::size_t i = 0; i < content.size(); ++i) {
    if (content[i] != '\\') {
      out += content[i];
      continue;
    }
    if (++i == content.size()) break;
    switch (const char c = content[i]) {
      case '0': out += '\0'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        const std::size_t start = std::min(i + 2, content.size());
        const std::size_t close = content.find('}', start);
        const std::size_t end = close == std::string_view::npos ? content.size() : close;
        const auto value = read_number<std::uint32_t>(content.substr(start, end - start), 16);
        if (value && *value <= 0x10FFFF && (*value < 0xD800 || *value > 0xDFFF)) append_utf8(out, *value);
        i = close == std::string_view::npos ? content.size() : close;
        break;
      }
      default: out += c; break;
    }
  }
  return out;
}

}  // namespace

bool windows_form_snapshot(std::span<const std::string> paths) {
  return std::ranges::any_of(paths, [](const std::string& path) { return is_windows_form_path(path); });
}

std::string slash_backslash_pairs(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') {
      out += '/';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string resolve_browse_path(std::string_view requested, std::span<const std::string> paths) {
  if (!requested.empty() || paths.size() != 1) return std::string(requested);
  const std::string_view path = paths.front();
  const bool rooted = is_windows_form_path(path) || path.starts_with('/');
  if (!rooted) return {};
  std::string folder;
  for (const auto& word : snapshot_path_words(path)) folder += "/" + word;
  return folder;
}

std::optional<QuotedPath> split_quoted_paths(std::string_view line) {
  const auto first = line.find('"');
  if (first == std::string_view::npos) return std::nullopt;
  const auto last = line.rfind('"');
  if (last == first) return std::nullopt;
  return QuotedPath{.prefix = line.substr(0, first), .path = unescape_quoted(line.substr(first + 1, last - first - 1))};
}

std::vector<FindGroup> read_find_output(std::string_view text) {
  static constexpr std::string_view header = "found in ";
  std::vector<FindGroup> groups;
  for_each_line(text, [&](std::string_view line) {
    if (line.starts_with(header)) {
      const std::string_view rest = line.substr(header.size());
      FindGroup group;
      const auto from = rest.find(" from ");
      group.snapshots = std::string(rest.substr(0, from));
      const std::string_view time = from == std::string_view::npos ? std::string_view() : rest.substr(from + 6);
      const auto more = time.rfind(" (+");
      group.time = std::string(time.substr(0, more));
      if (more != std::string_view::npos) {
        std::string_view count = time.substr(more + 3);
        while (count.ends_with(')')) count.remove_suffix(1);
        group.more = read_number<std::uint64_t>(count, 10).value_or(0);
      }
      groups.push_back(std::move(group));
      return;
    }
    auto quoted = split_quoted_paths(line);
    if (!quoted || groups.empty()) return;
    groups.back().hits.push_back(
        FindHit{.note = std::string(trim_white_space(quoted->prefix)), .path = "/" + std::move(quoted->path)});
  });
  return groups;
}

std::vector<std::string> filter_paths_exact_args(std::span<const BackupSource> sources) {
  std::vector<std::string> args;
  for (const BackupSource& source : sources) {
    args.push_back("--filter-paths-exact");
    args.push_back(fmt::format("{}", fmt::join(source_snapshot_path(source), ",")));
  }
  return args;
}

std::expected<std::vector<FindGroup>, std::string> find_in_snapshots(const Configuration& configuration,
                                                                     const Repository& repository,
                                                                     std::span<const BackupSource> sources,
                                                                     std::string_view name) {
  std::vector<std::string> args{"find", fmt::format("--iglob=*{}*", name)};
  std::vector<std::string> filters = filter_paths_exact_args(sources);
  args.insert(args.end(), filters.begin(), filters.end());
  UnrecordedCalls sink;
  auto output = invoke_rustic(configuration, sink, repository.profile_name(), repository.profile->folder,
                              std::move(args), nullptr, false);
  if (!output) return std::unexpected(to_long_text(output.error()));
  auto checked = check_rustic_outcome(std::move(*output));
  if (!checked) return std::unexpected(to_long_text(checked.error()));
  bool windows_form = false;
  for (const BackupSource& source : sources) windows_form = windows_form || windows_form_snapshot(source_snapshot_path(source));
  if (!windows_form) return read_find_output(checked->stdout_text);
  return read_find_output(slash_backslash_pairs(checked->stdout_text));
}

SnapshotDiff read_diff_output(std::string_view text) {
  SnapshotDiff diff;
  for_each_line(text, [&](std::string_view line) {
    if (auto quoted = split_quoted_paths(line)) {
      const std::string_view code = trim_white_space(quoted->prefix);
      if (code.size() == 1) {
        diff.changed.push_back(ChangedPath{.change = diff_change_text(code), .path = "/" + std::move(quoted->path)});
        return;
      }
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return;
    const std::string_view key = line.substr(0, colon);
    DiffEntries entries(key, line.substr(colon + 1));
    std::vector<std::string> items;
    while (auto item = entries.next_diff_entry()) items.push_back(std::move(*item));
    if (items.empty()) return;
    const std::string joined = fmt::format("{}", fmt::join(items, ", "));
    if (key == "NodeType") {
      diff.summary.push_back(joined);
      return;
    }
    std::string lower(trim_white_space(key));
    std::ranges::transform(lower, lower.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; });
    diff.summary.push_back(lower + ": " + joined);
  });
  return diff;
}

std::expected<SnapshotDiff, std::string> snapshot_diff(const Configuration& configuration,
                                                       const Repository& repository, std::string_view from,
                                                       std::string_view to, bool windows_form) {
  UnrecordedCalls sink;
  auto output = invoke_rustic(configuration, sink, repository.profile_name(), repository.profile->folder,
                              {"diff", "--", std::string(from), std::string(to)}, nullptr, false);
  if (!output) return std::unexpected(to_long_text(output.error()));
  auto checked = check_rustic_outcome(std::move(*output));
  if (!checked) return std::unexpected(to_long_text(checked.error()));
  if (!windows_form) return read_diff_output(checked->stdout_text);
  return read_diff_output(slash_backslash_pairs(checked->stdout_text));
}

}  // namespace quarrytide
