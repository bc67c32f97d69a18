/*
 * Reads rustic's text output for "find", long listings and "diff", and runs the "find" and "diff"
 * commands. `for_each_line` splits the output, `split_quoted_paths` takes the quoted path off a
 * line and undoes its escapes, and the words before the path carry the mode, size, time or change
 * code. Output of a snapshot with Windows-form paths has its doubled backslashes turned into
 * slashes before it is read. Times are read as UTC minutes; while reading a listing, the last time
 * text and its instant are kept so that a repeated time is not parsed again.
 */
#include "engine/snapshot_browse.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/civil_time.hpp"
#include "base/i18n.hpp"
#include "base/try.hpp"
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
  // `from_chars` itself takes no '+', so one is stripped here. A leading '-' is left to
  // `from_chars`, which takes it only for signed types.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // A partial read such as "12ab", or a value out of the type's range, gives none.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Calls `line` with each line of the text: split at "\n", a "\r" before it dropped, a last line
// without "\n" counted.
template <typename Line>
void for_each_line(std::string_view text, Line line) {
  // "a\r\nb\n" gives "a" then "b": a final "\n" adds no empty line, but an empty line between two
  // others is passed on as empty.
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
    // A lone backslash at the end of the text is dropped.
    if (++i == content.size()) break;
    switch (const char c = content[i]) {
      case '0': out += '\0'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'x': {
        // A byte of a name that is not UTF-8.
        const std::string_view digits = content.substr(i + 1, 2);
        const auto hex = [](char d) { return std::isxdigit(static_cast<unsigned char>(d)) != 0; };
        // Only exactly two hex digits form a byte; otherwise the 'x' is kept and any characters
        // after it are copied as they are. Because the digits are checked first, the read cannot
        // fail.
        if (digits.size() == 2 && hex(digits[0]) && hex(digits[1])) {
          out += static_cast<char>(read_number<unsigned>(digits, 16).value_or(0));
          i += 2;
        } else {
          out += c;
        }
        break;
      }
      case 'u': {
        // The start skips the 'u' and the character after it, read as the opening brace. The hex
        // digits run up to the next '}', or to the end of the text when there is none.
        const std::size_t start = std::min(i + 2, content.size());
        const std::size_t close = content.find('}', start);
        const std::size_t end = close == std::string_view::npos ? content.size() : close;
        const auto value = read_number<std::uint32_t>(content.substr(start, end - start), 16);
        if (value && *value <= 0x10FFFF && (*value < 0xD800 || *value > 0xDFFF)) append_utf8(out, *value);
        i = close == std::string_view::npos ? content.size() : close;
        break;
      }
      // Any other escaped character stands for itself, so "\\" gives one backslash and "\"" gives
      // a quote.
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
    // Each pair of backslashes becomes one '/', and a single backslash stays: the text "C:\\Users"
    // becomes "C:/Users".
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
  // A path is worked out only when none was requested and the snapshot has exactly one path;
  // otherwise the request is returned as it stands.
  if (!requested.empty() || paths.size() != 1) return std::string(requested);
  const std::string_view path = paths.front();
  const bool rooted = is_windows_form_path(path) || path.starts_with('/');
  // An unrooted single path gives the empty path.
  if (!rooted) return {};
  std::string folder;
  // Each word of the path is prefixed with "/", so the folder always starts with a slash.
  for (const auto& word : snapshot_path_words(path)) folder += "/" + word;
  return folder;
}

std::optional<QuotedPath> split_quoted_paths(std::string_view line) {
  const auto first = line.find('"');
  if (first == std::string_view::npos) return std::nullopt;
  // The path ends at its first unescaped quote: a link target after it may hold quotes of its own.
  std::size_t last = std::string_view::npos;
  for (std::size_t i = first + 1; i < line.size(); ++i) {
    if (line[i] == '\\') {
      ++i;
    } else if (line[i] == '"') {
      last = i;
      break;
    }
  }
  // With no unescaped closing quote, the last quote in the line closes the path; when that quote
  // is the opening one, the line has no path.
  if (last == std::string_view::npos) last = line.rfind('"');
  if (last == first) return std::nullopt;
  // The prefix is everything before the opening quote: the words of a listing, or a change code.
  return QuotedPath{.prefix = line.substr(0, first),
                    .path = unescape_quoted(line.substr(first + 1, last - first - 1))};
}

std::vector<FindGroup> read_find_output(std::string_view text) {
  static constexpr std::string_view header = "found in ";
  std::vector<FindGroup> groups;
  for_each_line(text, [&](std::string_view line) {
    // A line "found in s1,s2 from T (+3)" starts a group with the snapshots "s1,s2", the time "T"
    // and 3 more; quoted lines after it are that group's hits.
    if (line.starts_with(header)) {
      const std::string_view rest = line.substr(header.size());
      FindGroup group;
      const auto from = rest.find(" from ");
      group.snapshots = std::string(rest.substr(0, from));
      // Without " from ", the whole rest is the snapshots and the time is empty.
      const std::string_view time = from == std::string_view::npos ? std::string_view() : rest.substr(from + 6);
      const auto more = time.rfind(" (+");
      group.time = std::string(time.substr(0, more));
      if (more != std::string_view::npos) {
        // Skipping " (+" and the closing ')' leaves the count; a count that does not read gives 0.
        std::string_view count = time.substr(more + 3);
        while (count.ends_with(')')) count.remove_suffix(1);
        group.more = read_number<std::uint64_t>(count, 10).value_or(0);
      }
      groups.push_back(std::move(group));
      return;
    }
    auto quoted = split_quoted_paths(line);
    // Quoted lines before the first header, and lines with no path at all, are dropped.
    if (!quoted || groups.empty()) return;
    groups.back().hits.push_back(
        FindHit{.note = std::string(trim_white_space(quoted->prefix)), .path = "/" + std::move(quoted->path)});
  });
  return groups;
}

namespace {

// The instant of a "%_d %b %Y %H:%M" time given as its four words; none when they do not read.
// rustic writes a node's time in UTC, whatever the machine's time zone; pages show it in theirs.
std::optional<Timestamp> utc_minute_instant(std::span<const std::string_view> words) {
  static constexpr std::string_view months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The match is exact and case-sensitive. The caller must pass exactly four words: day, month,
  // year and "HH:MM".
  const auto month = std::ranges::find(months, words[1]);
  const std::string_view clock = words[3];
  const auto colon = clock.find(':');
  const auto day = read_number<int>(words[0], 10);
  const auto year = read_number<std::int64_t>(words[2], 10);
  const auto hour = read_number<int>(clock.substr(0, colon), 10);
  const auto minute = colon == std::string_view::npos ? std::nullopt : read_number<int>(clock.substr(colon + 1), 10);
  // Any part that does not read gives none; the month's index becomes its number, counted from 1.
  if (month == std::end(months) || !day || !year || !hour || !minute) return std::nullopt;
  const CivilDateTime civil{.year = *year, .month = static_cast<int>(month - std::begin(months)) + 1, .day = *day,
                            .hour = *hour, .minute = *minute};
  // Impossible dates, hours past 23 and minutes past 59 give none rather than an instant.
  if (!valid_date(civil.year, civil.month, civil.day) || civil.hour > 23 || civil.minute > 59) return std::nullopt;
  return Timestamp{.seconds = unix_from_civil(civil)};
}

// The words of `text` between runs of spaces and tabs.
void split_words(std::string_view rest, std::vector<std::string_view>& words) {
  // The vector is cleared so that one buffer can be reused across lines; the words are views into
  // the caller's text.
  words.clear();
  while (true) {
    const auto start = rest.find_first_not_of(" \t");
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    // The last word runs to the end of the text.
    const auto end = std::min(rest.find_first_of(" \t"), rest.size());
    words.push_back(rest.substr(0, end));
    rest.remove_prefix(end);
  }
}

}  // namespace

std::optional<Timestamp> node_minute(std::string_view note) {
  std::vector<std::string_view> words;
  split_words(note, words);
  // Mode, user, group and size come before the four time words, so a note with fewer than eight
  // words has no time.
  if (words.size() < 8U) return std::nullopt;
  return utc_minute_instant(std::span(words).last(4));
}

std::vector<Listed> read_long_listing(std::string_view text) {
  std::vector<Listed> entries;
  // Collects every entry that the streaming reader below hands on, in the order of the output.
  read_long_listing(text, [&](Listed&& entry) { entries.push_back(std::move(entry)); });
  return entries;
}

void read_long_listing(std::string_view text, const std::function<void(Listed&&)>& take) {
  std::vector<std::string_view> words;
  // Entries of one listing mostly share few times: the last one read is kept.
  std::string_view last_time;
  std::optional<Timestamp> last_instant;
  for_each_line(text, [&](std::string_view line) {
    auto quoted = split_quoted_paths(line);
    if (!quoted) return;
    split_words(quoted->prefix, words);
    // Mode, user, group, size, then the time's four words or "?".
    const bool timeless = !words.empty() && words.back() == "?";
    if (words.size() < (timeless ? 5U : 8U)) return;
    Listed entry{.path = std::move(quoted->path)};
    // The list holds at least five words here, so the mode's first letter always exists.
    const char letter = words.front().front();
    entry.kind = letter == 'd'   ? ListedKind::Dir
                 : letter == 'l' ? ListedKind::Symlink
                 : letter == '-' ? ListedKind::Other
                                 : ListedKind::Special;
    // Only a plain file ('-') is given a size: the word just before the time, which is fifth from
    // the end with a time and second from the end with "?". A size that does not read gives 0.
    if (letter == '-') entry.size = read_number<std::uint64_t>(words[words.size() - (timeless ? 2 : 5)], 10).value_or(0);
    if (!timeless) {
      // The view runs from the first time word to the end of the last in the line itself, spaces
      // included. It stays valid for the next line because every line is a view into `text`.
      const std::string_view time(words[words.size() - 4].data(),
                                  static_cast<std::size_t>(words.back().data() + words.back().size() -
                                                           words[words.size() - 4].data()));
      if (time != last_time) {
        last_time = time;
        last_instant = utc_minute_instant(std::span(words).last(4));
      }
      // A time that does not read leaves the entry without a time.
      entry.mtime = last_instant;
    }
    take(std::move(entry));
  });
}

std::string glob_escaped(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    // Each glob character is wrapped in brackets so that it matches only itself: "a*b" becomes
    // "a[*]b".
    if (std::string_view("*?[]{}\\").find(c) != std::string_view::npos) {
      escaped += '[';
      escaped += c;
      escaped += ']';
    } else {
      escaped += c;
    }
  }
  return escaped;
}

std::vector<std::string> filter_paths_exact_args(std::span<const BackupSource> sources) {
  std::vector<std::string> args;
  for (const BackupSource& source : sources) {
    // Each source's snapshot path is joined with commas into one exact-paths filter.
    args.push_back(filter_paths_exact_argument(fmt::format("{}", fmt::join(source_snapshot_path(source), ","))));
  }
  return args;
}

std::expected<std::vector<FindGroup>, std::string> find_in_snapshots(const Configuration& configuration,
                                                                     const Repository& repository,
                                                                     std::span<const BackupSource> sources,
                                                                     std::string_view name) {
  // The escaped name between two '*' finds it anywhere in a path, and the case is ignored through
  // "--iglob".
  std::vector<std::string> args{"find", fmt::format("--iglob=*{}*", glob_escaped(name))};
  std::vector<std::string> filters = filter_paths_exact_args(sources);
  args.insert(args.end(), filters.begin(), filters.end());
  UnrecordedCalls sink;
  auto output = QT_TRY_WITH(invoke_rustic(configuration, sink, repository.profile_name(), repository.profile->folder,
                                          std::move(args), nullptr, false),
                            to_long_text);
  auto checked = QT_TRY_WITH(check_rustic_outcome(std::move(output)), to_long_text);
  bool windows_form = false;
  // The output is treated as Windows form when any source's snapshot path is in that form.
  for (const BackupSource& source : sources) windows_form = windows_form || windows_form_snapshot(source_snapshot_path(source));
  if (!windows_form) return read_find_output(checked.stdout_text);
  return read_find_output(slash_backslash_pairs(checked.stdout_text));
}

SnapshotDiff read_diff_output(std::string_view text) {
  SnapshotDiff diff;
  for_each_line(text, [&](std::string_view line) {
    if (auto quoted = split_quoted_paths(line)) {
      const std::string_view code = trim_white_space(quoted->prefix);
      // Only a one-character code before a quoted path marks a changed path; other lines fall
      // through and are read as "key: entries" summary lines.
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
    // A key with no entries adds nothing to the summary.
    if (items.empty()) return;
    const std::string joined = fmt::format("{}", fmt::join(items, ", "));
    // Node-type entries are listed without a heading word.
    if (key == "NodeType") {
      diff.summary.push_back(joined);
      return;
    }
    std::string lower(trim_white_space(key));
    // The key is lowered in ASCII only, to fill the catalog's kind word.
    std::ranges::transform(lower, lower.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; });
    diff.summary.push_back(message_text_with_args("diff-summary-kind", {{"kind", lower}}) + ": " + joined);
  });
  return diff;
}

std::expected<SnapshotDiff, std::string> snapshot_diff(const Configuration& configuration,
                                                       const Repository& repository, std::string_view from,
                                                       std::string_view to, bool windows_form) {
  UnrecordedCalls sink;
  auto output = QT_TRY_WITH(invoke_rustic(configuration, sink, repository.profile_name(), repository.profile->folder,
                                          {"diff", "--", std::string(from), std::string(to)}, nullptr, false),
                            to_long_text);
  auto checked = QT_TRY_WITH(check_rustic_outcome(std::move(output)), to_long_text);
  // Whether the output is in Windows form is the caller's choice here, not worked out from the
  // snapshots.
  if (!windows_form) return read_diff_output(checked.stdout_text);
  return read_diff_output(slash_backslash_pairs(checked.stdout_text));
}

}  // namespace quarrytide
