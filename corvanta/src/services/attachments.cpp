/*
 * Collects attachments as `AttachmentData` by taking them off the front of the pending list. Those
 * with bytes or without a path are added at once. Each one with a path becomes one file-read step,
 * whose callback resumes the walk; `build` runs once the list is empty.
 */
#include "services/attachments.hpp"

#include <fmt/format.h>

#include <utility>

namespace corvanta {

namespace {

Plan read_attachments(std::vector<const Attachment*> pending, std::vector<AttachmentData> done,
                      std::shared_ptr<BuildPlan> build) {
  while (!pending.empty() && (pending.front()->bytes || !pending.front()->path)) {
    const Attachment& attachment = *pending.front();
    // The position is one more than the count already done, so a third unnamed attachment becomes
    // "file003.dat". One with neither bytes nor path gets an empty buffer.
    done.push_back({attachment_file_name(attachment, done.size() + 1), attachment.mime_type.value_or(""),
                    attachment.bytes ? attachment.bytes : std::make_shared<const std::string>(), attachment.name});
    pending.erase(pending.begin());
  }
  if (pending.empty()) return (*build)(std::move(done));
  const std::string path = *pending.front()->path;
  return Plan::file(FileOp::read(path, 0), [pending = std::move(pending), done = std::move(done),
                                            build = std::move(build)](FileResult read) mutable -> Plan {
    // On a failed read the plan fails with that error and `build` never runs.
    if (!read) return Plan::fail(read.error());
    const Attachment& attachment = *pending.front();
    done.push_back({attachment_file_name(attachment, done.size() + 1), attachment.mime_type.value_or(""),
                    std::make_shared<const std::string>(std::move(read->bytes)), attachment.name});
    pending.erase(pending.begin());
    return read_attachments(std::move(pending), std::move(done), std::move(build));
  });
}

}  // namespace

// The number is padded to at least three digits: position 12 gives "file012.dat".
std::string attachment_file_name(const Attachment& attachment, std::size_t position) {
  if (!attachment.name.empty()) return attachment.name;
  return fmt::format("file{:03}.dat", position);
}

Plan with_attachments(std::vector<const Attachment*> pending, std::shared_ptr<BuildPlan> build) {
  return read_attachments(std::move(pending), {}, std::move(build));
}

}  // namespace corvanta
