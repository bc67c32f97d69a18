// The process-wide output style: JSON lines or text, whether the terminal has a live area,
// whether rustic's own log is shown, and colour. It is fixed once, right after the command line
// is read, before other threads start; a second fixing is ignored and a reader that runs first
// sees every flag clear. Readable from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarrytide {

struct StyleFlags {
  bool json_lines = false;        // --json
  bool virtual_terminal = false;  // standard output is a terminal with a live area
  bool hide_rustic_log = false;   // neither --json nor --verbose
  bool colour = false;            // a live area and NO_COLOR unset or empty

  // The packed form: bits 0, 8, 16 and 24.
  std::uint32_t bits() const;
  static StyleFlags from_bits(std::uint32_t bits);
  friend bool operator==(const StyleFlags&, const StyleFlags&) = default;
};

// What the command line's flags and the terminal make of the style. `terminal_output` is
// whether standard output is a terminal that takes escape sequences.
StyleFlags choose_style_flags(bool json, bool verbose, bool terminal_output,
                              std::optional<std::string_view> no_color);

// Fixes the style for the process. Returns false, changing nothing, when it was fixed before.
bool set_style_flags(StyleFlags flags);

StyleFlags style_flags();

// Replaces the style however often it was fixed; for tests only.
void replace_style_flags_for_test(StyleFlags flags);

// ESC[<code>m, the text, ESC[0m.
std::string colored_text(int code, std::string_view text);

// The text in bold when colour is on, else unchanged.
std::string bold_text(std::string_view text);

}  // namespace quarrytide
