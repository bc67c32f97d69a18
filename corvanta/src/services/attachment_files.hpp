// The attachments of a piece as the services send them: name, media type and bytes in memory. An
// attachment the caller gave by path is read through the `Machine` (one file step each, in
// message order) before the service builds its requests, so a service never reads files itself.
// The bytes are shared with the message or with the read, never copied.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "notify_message.hpp"
#include "plan.hpp"

namespace corvanta {

struct LoadedAttachment {
  std::string name;                          // as given; may be empty
  std::string mime_type;                     // may be empty
  std::shared_ptr<const std::string> bytes;  // never null
};

using AttachmentsReady = std::move_only_function<Plan(std::vector<LoadedAttachment>)>;

// A plan that reads the attachments given by path, then runs the plan `ready` makes of all of
// them in order. A failed read fails the plan with the read's error before `ready` runs.
[[nodiscard]] Plan with_attachment_bytes(const std::vector<const Attachment*>& attachments, AttachmentsReady ready);

// The name, or "file" and `number` in at least three digits and ".dat" when it is empty.
[[nodiscard]] std::string attachment_file_name(std::string_view name, std::size_t number);

}  // namespace corvanta
