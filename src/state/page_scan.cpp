/*
 * Reads the whole database file (up to 1 GiB), takes the page size and reserved bytes from its
 * header, collects the free-list pages, then visits every other page in order. A page whose type
 * byte marks an index b-tree page, interior or leaf, has each cell's payload put together,
 * following its overflow chain, and decoded into a record. Every read goes through `Bytes`, so
 * truncated or damaged bytes give nothing and only that page or cell is passed over. Records come
 * out in page order, and within a page in cell-pointer order.
 */
#include "state/page_scan.hpp"

#include <algorithm>
#include <optional>
#include <string_view>

#include "sys/files.hpp"

namespace quarrytide {

namespace {

// A state file larger than this is not read whole.
constexpr std::size_t largest_scanned_file = std::size_t{1} << 30;

// The type bytes of SQLite's index b-tree pages, the tree a table without row ids keeps its rows
// in; table b-tree pages have other type bytes and are never scanned.
constexpr std::uint8_t index_interior_page = 0x02;
constexpr std::uint8_t index_leaf_page = 0x0a;

// The file's bytes with bounds-checked reads: every read past the end gives nothing.
class Bytes {
 public:
  explicit Bytes(std::string_view data) : data_(data) {}

  std::optional<std::uint8_t> byte(std::size_t at) const {
    if (at >= data_.size()) return std::nullopt;
    return static_cast<std::uint8_t>(data_[at]);
  }
  std::optional<std::uint32_t> big_endian(std::size_t at, int width) const {
    // Reads `width` bytes most significant first: the two bytes 0x10 0x00 give 4096. A width above
    // four would overflow the 32-bit result.
    if (at + static_cast<std::size_t>(width) > data_.size()) return std::nullopt;
    std::uint32_t value = 0;
    for (int i = 0; i < width; ++i) value = (value << 8) | static_cast<std::uint8_t>(data_[at + static_cast<std::size_t>(i)]);
    return value;
  }
  // SQLite's variable-length integer: up to nine bytes, the ninth whole. Advances `at`.
  std::optional<std::uint64_t> varint(std::size_t& at) const {
    std::uint64_t value = 0;
    for (int i = 0; i < 9; ++i) {
      const auto next = byte(at++);
      if (!next) return std::nullopt;
      // The ninth byte gives all eight of its bits, so nine bytes carry 8 × 7 + 8 = 64 bits.
      if (i == 8) return (value << 8) | *next;
      // Each earlier byte gives its low seven bits, and a clear top bit ends the number: 0x81 0x00
      // gives 1, then (1 << 7) | 0 = 128.
      value = (value << 7) | (*next & 0x7fu);
      if ((*next & 0x80u) == 0) return value;
    }
    return value;
  }
  std::string_view slice(std::size_t at, std::size_t size) const {
    // A slice out of range is empty, not short, so callers detect failure by comparing its size
    // with the size asked for; testing against `data_.size() - at` keeps a huge `size` from
    // wrapping the sum.
    if (at > data_.size() || size > data_.size() - at) return {};
    return data_.substr(at, size);
  }
  std::size_t size() const { return data_.size(); }

 private:
  std::string_view data_;
};

struct Layout {
  std::size_t page_size = 0;
  std::size_t usable = 0;  // the page size less the bytes each page reserves at its end
  std::uint32_t pages = 0;
};

std::optional<Layout> layout_of(const Bytes& file) {
  const auto size = file.big_endian(16, 2);
  const auto reserved = file.byte(20);
  if (!size || !reserved) return std::nullopt;
  Layout layout;
  // The two-byte page size at offset 16 uses 1 for 65536, which does not fit in two bytes.
  layout.page_size = *size == 1 ? 65536 : *size;
  if (layout.page_size < 512 || (layout.page_size & (layout.page_size - 1)) != 0) return std::nullopt;
  // The usable part of a page must stay above 480 bytes; otherwise the header is taken as not a
  // database file.
  if (static_cast<std::size_t>(*reserved) >= layout.page_size - 480) return std::nullopt;
  layout.usable = layout.page_size - *reserved;
  // A partial page at the end of the file is not counted, so it is never scanned.
  layout.pages = static_cast<std::uint32_t>(file.size() / layout.page_size);
  return layout;
}

// Page numbers start at 1. Every caller checks a page number against 1 and `pages` first, since
// page 0 would wrap around to a huge offset.
std::size_t page_start(const Layout& layout, std::uint32_t page) { return (page - 1) * layout.page_size; }

// The free pages: the trunk pages of the free list and the leaves each one names. A damaged
// trunk ends the list there.
std::set<std::uint32_t> free_pages(const Bytes& file, const Layout& layout) {
  std::set<std::uint32_t> free;
  auto trunk = file.big_endian(32, 4);
  // The walk ends at a zero or out-of-range trunk number, or at a trunk already inserted, so a
  // free list that loops back on itself cannot run forever.
  while (trunk && *trunk >= 1 && *trunk <= layout.pages && free.insert(*trunk).second) {
    const std::size_t at = page_start(layout, *trunk);
    const auto leaves = file.big_endian(at + 4, 4);
    // A trunk holds the next trunk's number and a leaf count in its first eight bytes, then four
    // bytes per leaf. A count that cannot fit marks the trunk damaged: for 4096 usable bytes, at
    // most (4096 − 8) / 4 = 1022 leaves.
    if (!leaves || *leaves > (layout.usable - 8) / 4) break;
    for (std::uint32_t i = 0; i < *leaves; ++i) {
      // An out-of-range leaf number is dropped alone; the rest of the trunk still counts.
      if (const auto leaf = file.big_endian(at + 8 + 4 * i, 4); leaf && *leaf >= 1 && *leaf <= layout.pages) free.insert(*leaf);
    }
    trunk = file.big_endian(at, 4);
  }
  return free;
}

// A cell's payload of `total` bytes: its part on the page from `at`, then its overflow pages.
std::optional<std::string> payload(const Bytes& file, const Layout& layout, std::size_t at, std::uint64_t total) {
  const std::uint64_t usable = layout.usable;
  // The most an index cell keeps on its page: for 4096 usable bytes, 4084 × 64 / 255 − 23 = 1002.
  const std::uint64_t most_local = (usable - 12) * 64 / 255 - 23;
  if (total <= most_local) {
    const auto local = file.slice(at, total);
    if (local.size() != total) return std::nullopt;
    return std::string(local);
  }
  const std::uint64_t least_local = (usable - 12) * 32 / 255 - 23;
  // A longer payload keeps between the least and the most on the page. For 4096 usable bytes the
  // least is 4084 × 32 / 255 − 23 = 489, and a 5000-byte payload keeps 489 + (4511 % 4092) = 908
  // bytes locally, leaving 4092 for exactly one overflow page.
  std::uint64_t local_size = least_local + (total - least_local) % (usable - 4);
  if (local_size > most_local) local_size = least_local;
  const auto local = file.slice(at, local_size);
  // The size cap stops a damaged size from asking for a huge allocation.
  if (local.size() != local_size || total > largest_scanned_file) return std::nullopt;
  std::string bytes(local);
  // The four bytes after the local part name the first overflow page; each overflow page starts
  // with the next page's number, followed by up to `usable - 4` bytes of payload.
  auto next = file.big_endian(at + local_size, 4);
  std::set<std::uint32_t> seen;
  while (bytes.size() < total) {
    // A chain that runs out of the file or comes back to a page already read fails the whole cell.
    if (!next || *next < 1 || *next > layout.pages || !seen.insert(*next).second) return std::nullopt;
    const std::size_t page = page_start(layout, *next);
    const std::size_t part = static_cast<std::size_t>(std::min<std::uint64_t>(total - bytes.size(), usable - 4));
    const auto piece = file.slice(page + 4, part);
    if (piece.size() != part) return std::nullopt;
    bytes += piece;
    next = file.big_endian(page, 4);
  }
  return bytes;
}

// A record's columns: a header of serial types, then the values.
std::optional<Record> record_of(std::string_view bytes) {
  const Bytes record(bytes);
  std::size_t at = 0;
  const auto header_size = record.varint(at);
  // The header size counts its own varint, so parsing the serial types continues from `at` up to
  // that size.
  if (!header_size || *header_size > bytes.size()) return std::nullopt;
  std::vector<std::uint64_t> types;
  while (at < *header_size) {
    const auto type = record.varint(at);
    if (!type) return std::nullopt;
    types.push_back(*type);
  }
  // The serial types must end exactly where the header says it ends.
  if (at != *header_size) return std::nullopt;
  Record columns;
  std::size_t body = at;
  for (const std::uint64_t type : types) {
    static constexpr int integer_widths[] = {0, 1, 2, 3, 4, 6, 8};
    if (type >= 1 && type <= 6) {
      const int width = integer_widths[type];
      const auto raw = record.slice(body, static_cast<std::size_t>(width));
      if (raw.size() != static_cast<std::size_t>(width)) return std::nullopt;
      // Integers are big-endian two's complement: starting from all ones when the top bit is set
      // extends the sign, so the one byte 0xff gives −1.
      std::uint64_t value = (static_cast<std::uint8_t>(raw[0]) & 0x80u) != 0 ? ~std::uint64_t{0} : 0;
      for (char c : raw) value = (value << 8) | static_cast<std::uint8_t>(c);
      columns.emplace_back(static_cast<std::int64_t>(value));
      body += static_cast<std::size_t>(width);
    } else if (type == 8 || type == 9) {
      // Types 8 and 9 are the constants 0 and 1 and take no bytes in the body.
      columns.emplace_back(static_cast<std::int64_t>(type - 8));
    } else if (type >= 12) {
      // From 12 up, odd types are texts and even ones blobs of (type − 12) / 2 bytes: type 19 is a
      // text of three bytes.
      const std::size_t size = static_cast<std::size_t>((type - 12) / 2);
      const auto raw = record.slice(body, size);
      if (raw.size() != size) return std::nullopt;
      if (type % 2 == 1) {
        columns.emplace_back(std::string(raw));
      } else {
        columns.emplace_back(OtherValue{});
      }
      body += size;
    } else if (type == 0) {
      columns.emplace_back(OtherValue{});
    } else if (type == 7) {
      // Type 7 is an eight-byte real, kept only as `OtherValue`.
      if (record.slice(body, 8).size() != 8) return std::nullopt;
      columns.emplace_back(OtherValue{});
      body += 8;
    } else {
      return std::nullopt;  // the two reserved types
    }
  }
  // The values must fill the payload exactly, so a payload with bytes left over does not read as a
  // record.
  if (body != bytes.size()) return std::nullopt;
  return columns;
}

void scan_page(const Bytes& file, const Layout& layout, std::uint32_t page, std::vector<Record>& records) {
  const std::size_t start = page_start(layout, page);
  // Page 1 begins with the file's 100-byte header, so its page header comes after it.
  const std::size_t header = start + (page == 1 ? 100 : 0);
  const auto type = file.byte(header);
  if (type != index_leaf_page && type != index_interior_page) return;
  const bool interior = type == index_interior_page;
  const auto cells = file.big_endian(header + 3, 2);
  // An interior page header is 12 bytes, four more than a leaf's for the right-most child page
  // number; the cell pointers follow the header.
  const std::size_t pointers = header + (interior ? 12 : 8);
  // The cell-pointer array must fit inside the usable part, or the whole page is passed over.
  if (!cells || pointers + 2 * *cells > start + layout.usable) return;
  for (std::uint32_t i = 0; i < *cells; ++i) {
    const auto offset = file.big_endian(pointers + 2 * i, 2);
    // A bad cell pointer skips only that cell.
    if (!offset || *offset >= layout.usable) continue;
    // An interior cell starts with a four-byte child page number before its payload size; interior
    // index cells hold records too, so both kinds of page give rows.
    std::size_t at = start + *offset + (interior ? 4 : 0);
    const auto total = file.varint(at);
    // The payload must start inside the page's usable part.
    if (!total || at >= start + layout.usable) continue;
    const auto bytes = payload(file, layout, at, *total);
    if (!bytes) continue;
    if (auto record = record_of(*bytes)) records.push_back(std::move(*record));
  }
}

}  // namespace

std::vector<Record> scan_key_ordered_pages(const std::filesystem::path& path, const std::set<std::uint32_t>& skipped) {
  std::vector<Record> records;
  const auto data = sys::read_file_bytes(path, largest_scanned_file);
  if (!data) return records;
  const Bytes file(*data);
  const auto layout = layout_of(file);
  if (!layout) return records;
  // Free pages are found first so that rows left on them are not returned.
  const auto free = free_pages(file, *layout);
  for (std::uint32_t page = 1; page <= layout->pages; ++page) {
    if (!skipped.contains(page) && !free.contains(page)) scan_page(file, *layout, page, records);
  }
  return records;
}

}  // namespace quarrytide
