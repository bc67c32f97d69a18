// The attachments of a piece as the services send them: each with its file name, MIME type and
// bytes, those given by path read through the machine first. Shared by the services that post
// files; pure apart from the plan's file reads.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "notify_message.hpp"
#include "plan.hpp"

namespace corvanta {

struct AttachmentData {
  std::string file_name;
  std::string mime_type;
  std::shared_ptr<const std::string> bytes;
};

// The attachment's name, or "file" and its 1-based position in three digits with ".dat".
[[nodiscard]] std::string attachment_file_name(const Attachment& attachment, std::size_t position);

using BuildWithAttachments = std::function<Plan(std::vector<AttachmentData>)>;

// Reads the attachments given by path (a failed read fails the plan), then hands all of them,
// in order, to `build`.
[[nodiscard]] Plan with_attachments(std::vector<const Attachment*> pending, std::shared_ptr<BuildWithAttachments> build);

}  // namespace corvanta
