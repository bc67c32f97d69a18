// What an archive (tar, zip, compressed or not) holds, read back with libarchive: each entry's
// name with its content, "-> <target>" for a link, empty for a folder. For the tests that link
// LibArchive.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <map>
#include <string>

namespace quarrytide {

// The entries; `complete` is false when the archive could not be read to its end.
inline std::map<std::string, std::string> archive_entries(const std::string& bytes, bool* complete = nullptr) {
  std::map<std::string, std::string> entries;
  struct archive* reader = archive_read_new();
  archive_read_support_format_all(reader);
  archive_read_support_filter_all(reader);
  bool whole = archive_read_open_memory(reader, bytes.data(), bytes.size()) == ARCHIVE_OK;
  struct archive_entry* entry = nullptr;
  int status = ARCHIVE_OK;
  while (whole && (status = archive_read_next_header(reader, &entry)) == ARCHIVE_OK) {
    std::string content;
    if (archive_entry_filetype(entry) == AE_IFLNK) {
      content = std::string("-> ") + archive_entry_symlink(entry);
    } else {
      char buffer[4096];
      la_ssize_t n;
      while ((n = archive_read_data(reader, buffer, sizeof buffer)) > 0) content.append(buffer, static_cast<size_t>(n));
      if (n < 0) whole = false;
    }
    entries[archive_entry_pathname(entry)] = content;
  }
  if (status != ARCHIVE_EOF) whole = false;
  archive_read_free(reader);
  if (complete != nullptr) *complete = whole;
  return entries;
}

}  // namespace quarrytide
