// Reading a run's saved rustic log while its writer may still append to it: a first display shows
// the end of the log, a continued one what was appended since the offset it was given. Every read
// is bounded (`saved_log_read_limit` bytes a call, and the header line); only complete lines are
// returned, so the reader never passes the writer. Takes no lock; safe from any thread.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "state/resume.hpp"
#include "state/state_store.hpp"

namespace quarrytide {

// The most bytes one call reads, and so the end of the log a first display shows.
inline constexpr std::uint64_t saved_log_read_limit = 512 * 1024;

struct SavedLogPage {
  std::vector<LogLine> lines;
  std::uint64_t next_offset = 0;  // where the next continued read goes on
  friend bool operator==(const SavedLogPage&, const SavedLogPage&) = default;
};

// The lines of the log of run `id` of `collection`: with `continuing`, from `offset`; else the
// last 512 KiB, whose first line, cut by the start, becomes the note of the part left in the file.
// The header line is never returned. A log that cannot be opened gives no lines and `offset` when
// continuing, else 0; one that cannot be positioned or read gives no lines and the start.
SavedLogPage read_saved_run_log(const StateStore& store, std::string_view collection, std::int64_t id, bool continuing,
                                std::uint64_t offset);

}  // namespace quarrytide
