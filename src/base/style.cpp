/*
 * Holds the output style for the whole process in one atomic word: the four flags are packed into
 * separate bits, fixed once by set_style_flags and read by style_flags from any thread, and
 * bold_text consults the colour flag.
 */
#include "base/style.hpp"

#include <atomic>

#include <fmt/format.h>

namespace quarrytide {

namespace {
constexpr std::uint32_t json_bit = 0x1;
constexpr std::uint32_t terminal_bit = 0x100;
constexpr std::uint32_t hide_rustic_bit = 0x10000;
constexpr std::uint32_t colour_bit = 0x1000000;

std::atomic<std::uint32_t> style_bits{0};
std::atomic<bool> style_fixed{false};
}  // namespace

std::uint32_t StyleFlags::bits() const {
  return (json_lines ? json_bit : 0) | (virtual_terminal ? terminal_bit : 0) |
         (hide_rustic_log ? hide_rustic_bit : 0) | (colour ? colour_bit : 0);
}

StyleFlags StyleFlags::from_bits(std::uint32_t bits) {
  return StyleFlags{.json_lines = (bits & json_bit) != 0,
                    .virtual_terminal = (bits & terminal_bit) != 0,
                    .hide_rustic_log = (bits & hide_rustic_bit) != 0,
                    .colour = (bits & colour_bit) != 0};
}

StyleFlags choose_style_flags(bool json, bool verbose, bool terminal_output,
                              std::optional<std::string_view> no_color) {
  StyleFlags flags;
  flags.json_lines = json;
  flags.virtual_terminal = !json && terminal_output;
  flags.hide_rustic_log = !json && !verbose;
  // Colour needs the virtual terminal, which JSON already turns off, and a NO_COLOR that is absent
  // or empty: json false, terminal output true and NO_COLOR "1" give a virtual terminal without
  // colour.
  flags.colour = flags.virtual_terminal && (!no_color || no_color->empty());
  return flags;
}

bool set_style_flags(StyleFlags flags) {
  bool expected = false;
  // Only the first call succeeds; later calls return false and leave the first flags in place.
  if (!style_fixed.compare_exchange_strong(expected, true)) return false;
  style_bits.store(flags.bits(), std::memory_order_release);
  return true;
}

StyleFlags style_flags() { return StyleFlags::from_bits(style_bits.load(std::memory_order_acquire)); }

void replace_style_flags_for_test(StyleFlags flags) {
  // Marks the flags fixed too, so a later set_style_flags cannot overwrite the test's choice.
  style_fixed.store(true);
  style_bits.store(flags.bits(), std::memory_order_release);
}

std::string colored_text(int code, std::string_view text) {
  return fmt::format("\x1b[{}m{}\x1b[0m", code, text);
}

std::string bold_text(std::string_view text) {
  return style_flags().colour ? colored_text(1, text) : std::string(text);
}

}  // namespace quarrytide
