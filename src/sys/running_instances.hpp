// The other processes that run a given executable file, found by their `/proc/<pid>/exe` link
// (a replaced or removed file reads with " (deleted)" after its path), and the wait for them to
// end, on pidfds so that a reused process id is never waited for. Blocking; any thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <vector>

namespace quarrytide::sys {

// The ids of the processes, this one left out, whose executable is `path` (compared exactly).
// Processes whose link cannot be read (another user's, when we are not root) are passed over.
std::vector<int> processes_running(const std::filesystem::path& path);

// Waits until every one of `pids` has ended or `limit` has passed; true when all ended. A process
// that is already gone counts as ended.
bool wait_for_processes(const std::vector<int>& pids, std::chrono::milliseconds limit);

}  // namespace quarrytide::sys
