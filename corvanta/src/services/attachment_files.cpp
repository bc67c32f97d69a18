/*
 * Loads attachment bytes for services by walking the pending list in order. Attachments that
 * already hold bytes, or have no path, are taken as they are. Each one with a path becomes one
 * file-read step, whose callback continues the walk from the next index.
 */
#include "services/attachment_files.hpp"

#include <fmt/format.h>

#include <utility>

namespace corvanta {

namespace {

// An attachment with neither bytes nor path gets an empty buffer, so `bytes` is never null; a
// missing media type becomes empty.
LoadedAttachment loaded(const Attachment& attachment, std::shared_ptr<const std::string> bytes) {
  return {attachment.name, attachment.mime_type.value_or(""),
          bytes ? std::move(bytes) : std::make_shared<const std::string>()};
}

Plan read_pending(std::vector<const Attachment*> pending, std::size_t next, std::vector<LoadedAttachment> done,
                  AttachmentsReady ready) {
  while (next < pending.size() && (pending[next]->bytes || !pending[next]->path)) {
    done.push_back(loaded(*pending[next], pending[next]->bytes));
    ++next;
  }
  // Reached when nothing is left to read; `ready` sees the attachments in their original order.
  if (next == pending.size()) return ready(std::move(done));
  const std::string path = *pending[next]->path;
  return Plan::file(
      FileOp::read(path, 0),
      [pending = std::move(pending), next, done = std::move(done),
       ready = std::move(ready)](FileResult read) mutable -> Plan {
        // A failed read ends the plan, so later attachments are never read and `ready` never runs.
        if (!read) return Plan::fail(std::move(read.error()));
        done.push_back(loaded(*pending[next], std::make_shared<const std::string>(std::move(read->bytes))));
        return read_pending(std::move(pending), next + 1, std::move(done), std::move(ready));
      });
}

}  // namespace

Plan with_attachment_bytes(const std::vector<const Attachment*>& attachments, AttachmentsReady ready) {
  return read_pending(attachments, 0, {}, std::move(ready));
}

std::string attachment_file_name(std::string_view name, std::size_t number) {
  if (!name.empty()) return std::string(name);
  return fmt::format("file{:03}.dat", number);
}

}  // namespace corvanta
