// The rows of a damaged database file read from its pages one by one, without walking any table's
// tree: when a table's root or another inner page is damaged, the pages below it still hold their
// rows, but no walk from the root reaches them. Reads the file's bytes only (a file with a
// write-ahead log must be checkpointed first).
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace quarrytide {

// One column of a record: an integer, a text, or anything else (a null, a real, a blob).
struct OtherValue {
  friend bool operator==(const OtherValue&, const OtherValue&) = default;
};
using RecordValue = std::variant<std::int64_t, std::string, OtherValue>;
using Record = std::vector<RecordValue>;

// The records of every page of the file that is laid out as a page of a key-ordered table (the
// kind a table without row ids is kept in), leaving out the pages in `skipped` and the file's free
// pages (they may hold rows deleted long ago). A page or a cell that does not read as one is
// passed over. Nothing when the file cannot be read.
std::vector<Record> scan_key_ordered_pages(const std::filesystem::path& file, const std::set<std::uint32_t>& skipped);

}  // namespace quarrytide
