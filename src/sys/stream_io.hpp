// Plain reads and writes on the process's standard streams, by descriptor number, for the
// terminal output of the program (log lines, the live area, questions), and reads of a child's
// non-blocking pipe. Callers above the
// platform layer name streams by number (0, 1, 2) and never include the system headers.
#pragma once

#include <expected>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quarrytide::sys {

// Whether the descriptor is open and refers to a terminal.
bool is_terminal(int descriptor);

// Writes every byte, retrying short writes and interruptions. Returns the error number of a
// failed write.
[[nodiscard]] std::expected<void, int> write_all(int descriptor, std::string_view bytes);

// Reads one line (without its line feed, a carriage return before it kept) byte by byte, so
// nothing after the line is consumed. Nothing at end of input before any byte; the error
// number of a failed read.
[[nodiscard]] std::expected<std::optional<std::string>, int> read_line(int descriptor);

// Reads what a non-blocking descriptor has ready, at most `buffer.size()` bytes, retrying
// interruptions: the count read (0 at the end of input), none when nothing is ready now, or the
// error number of a failed read.
[[nodiscard]] std::expected<std::optional<std::size_t>, int> read_available(int descriptor, std::span<char> buffer);

}  // namespace quarrytide::sys
