#include "state/saved_run_log.hpp"

#include <fstream>
#include <string>

#include "base/byte_size.hpp"
#include "base/json.hpp"
#include "base/utf8_text.hpp"
#include "runs/events.hpp"
#include "state/run_store.hpp"

namespace quarrytide {

namespace {

// The header is a short object: a first line longer than this is no header.
constexpr std::size_t header_limit = 8192;

bool has_header_line(std::ifstream& file) {
  std::string first(header_limit, '\0');
  file.read(first.data(), static_cast<std::streamsize>(first.size()));
  first.resize(static_cast<std::size_t>(file.gcount()));
  file.clear();
  const auto end = first.find('\n');
  if (end == std::string::npos && first.size() == header_limit) return false;
  first.resize(end == std::string::npos ? first.size() : end);
  if (!is_valid_utf8(first)) return false;
  auto parsed = parse_json(first, RepeatedKeys::LaterWins);
  if (!parsed || !parsed->is_object()) return false;
  auto version = parsed->find("version");
  return version != parsed->end() && version->is_number_unsigned();
}

}  // namespace

SavedLogPage read_saved_run_log(const StateStore& store, std::string_view collection, std::int64_t id, bool continuing,
                                std::uint64_t offset) {
  std::ifstream file(run_log_path(store.folder, collection, id), std::ios::binary);
  if (!file) return {.next_offset = continuing ? offset : 0};
  const bool header = has_header_line(file);

  std::uint64_t start = offset;
  if (!continuing) {
    file.seekg(0, std::ios::end);
    const auto size = file.tellg();
    file.clear();
    const std::uint64_t length = size < 0 ? 0 : static_cast<std::uint64_t>(size);
    start = length < saved_log_read_limit ? 0 : length - saved_log_read_limit;
  }
  file.seekg(static_cast<std::streamoff>(start));
  if (!file) return {.next_offset = start};
  std::string bytes(saved_log_read_limit, '\0');
  file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (file.bad()) return {.next_offset = start};
  bytes.resize(static_cast<std::size_t>(file.gcount()));

  // An incomplete last line waits for the next call, unless it fills the whole read: then it is
  // taken as it is, so that a line longer than the limit cannot stop the reader for good.
  const auto last_feed = bytes.rfind('\n');
  if (last_feed != std::string::npos) {
    bytes.resize(last_feed + 1);
  } else if (bytes.size() < saved_log_read_limit) {
    bytes.clear();
  }
  const std::string text = valid_utf8(bytes);

  SavedLogPage page{.next_offset = start + bytes.size()};
  std::size_t position = 0;
  if (start == 0 && header) {
    const auto end = text.find('\n');
    position = end == std::string::npos ? text.size() : end + 1;
  }
  while (auto line = read_log_line(text, position)) page.lines.push_back(std::move(*line));
  if (!continuing && start > 0 && !page.lines.empty()) {
    page.lines.front() = LogLine{.text = display_log_note(log_note::Cut{byte_size_text(start)})};
  }
  return page;
}

}  // namespace quarrytide
