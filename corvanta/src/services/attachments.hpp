// The attachments of a message piece as the services send them: each with the name it goes out
// under and its bytes. Attachments given by path are read through the machine as plan steps
// before the service's own plan is built, so a send still performs no input or output itself.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <corvanta/notify_message.hpp>
#include <corvanta/plan.hpp>

namespace corvanta {

struct AttachmentData {
  std::string file_name;
  std::string mime_type;  // empty when the message gave none
  std::shared_ptr<const std::string> bytes;
  std::string name;  // as the message gave it; may be empty
};

// The attachment's own name, else "file{:03}.dat" of its 1-based position.
[[nodiscard]] std::string attachment_file_name(const Attachment& attachment, std::size_t position);

using BuildPlan = std::function<Plan(std::vector<AttachmentData>)>;

// Reads the attachments given by path, in order, then hands all of them to `build`; a failed read
// fails the plan with its error.
[[nodiscard]] Plan with_attachments(std::vector<const Attachment*> pending, std::shared_ptr<BuildPlan> build);

}  // namespace corvanta
