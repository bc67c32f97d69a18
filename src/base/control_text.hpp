// Makes text that came from outside (rustic's output, profile and collection names, errors
// that quote them) safe to write to a terminal: control characters could move the cursor,
// clear the screen or retitle the window.
#pragma once

#include <string>
#include <string_view>

namespace quarrytide {

enum class LineFeeds { Replace, Keep };

// Replaces every C0 control character but tab (and line feed when kept), DEL and every C1
// control character (U+0080 to U+009F) with U+FFFD. ESC is one of them, so colour sequences
// go too: one can hide the rest of a line, and one left without reset colours later lines.
std::string printable_text(std::string_view text, LineFeeds line_feeds);

// The text with its first character in upper case by the full Unicode mapping ("ß" gives
// "SS"); text that is not valid UTF-8 at its start is left as it is.
std::string upper_case_first(std::string_view text);

// The text in lower case by the full Unicode mapping; text that is not valid UTF-8 is left as it is.
std::string lower_case_text(std::string_view text);

}  // namespace quarrytide
