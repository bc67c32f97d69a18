#include "rustic/log_line.hpp"

#include "base/log_sink.hpp"
#include "base/url_credentials.hpp"

namespace quarrytide {
namespace {

constexpr std::string_view key = "password";
constexpr std::string_view mask = "***";

bool is_space(char c) { return c == ' ' || c == '\t'; }

// Whether the key may start right after `c`: the start of a key in a TOML line, an inline table,
// a dotted key or a line that rustic's report quotes after "|".
bool starts_key_after(char c) {
  return is_space(c) || c == '{' || c == ',' || c == '.' || c == '|' || c == '"' || c == '\'';
}

// The end of the value that starts at `at`: past its closing quote, or at the first character that
// ends a bare value. An unterminated string runs to the end of the line.
std::size_t value_end(std::string_view line, std::size_t at) {
  if (at < line.size() && (line[at] == '"' || line[at] == '\'')) {
    char quote = line[at];
    for (std::size_t i = at + 1; i < line.size(); ++i) {
      if (quote == '"' && line[i] == '\\') {
        ++i;
      } else if (line[i] == quote) {
        return i + 1;
      }
    }
    return line.size();
  }
  std::size_t end = at;
  while (end < line.size() && !is_space(line[end]) && line[end] != ',' && line[end] != '}') ++end;
  return end;
}

}  // namespace

std::string mask_password_values(std::string_view line) {
  std::string masked;
  std::size_t copied = 0;
  for (std::size_t found = line.find(key); found != std::string_view::npos; found = line.find(key, found + 1)) {
    if (found < copied || (found > 0 && !starts_key_after(line[found - 1]))) continue;
    std::size_t at = found + key.size();
    if (at < line.size() && (line[at] == '"' || line[at] == '\'')) {
      if (found == 0 || line[found - 1] != line[at]) continue;
      ++at;
    }
    while (at < line.size() && is_space(line[at])) ++at;
    if (at >= line.size() || line[at] != '=') continue;
    ++at;
    while (at < line.size() && is_space(line[at])) ++at;
    if (at >= line.size()) continue;
    std::size_t end = value_end(line, at);
    bool quoted = line[at] == '"' || line[at] == '\'';
    bool closed = quoted && end - at >= 2 && line[end - 1] == line[at];
    masked.append(line.substr(copied, at - copied));
    if (quoted) masked += line[at];
    masked += mask;
    if (closed) masked += line[at];
    copied = end;
  }
  masked.append(line.substr(copied));
  return mask_url_passwords(masked);
}

std::string cap_relayed_line(std::string_view line) {
  if (line.size() <= relayed_line_limit) return std::string(line);
  std::size_t cut = relayed_line_limit;
  // Step back over continuation bytes so that no character is split.
  while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
  return std::string(line.substr(0, cut)) + "\u2026";
}

void log_rustic_error_line(std::string_view profile, std::string_view line) {
  write_log_record(log_target::rustic, LogLevel::Info, profile, cap_relayed_line(mask_password_values(line)));
}

void format_rustic_log_line(std::string_view profile, CallSink& sink, std::size_t call, std::string_view line) {
  std::string capped = cap_relayed_line(line);
  write_log_record(log_target::rustic, LogLevel::Info, profile, capped);
  sink.write_run_line(call, "[" + std::string(profile) + "] " + capped);
}

}  // namespace quarrytide
