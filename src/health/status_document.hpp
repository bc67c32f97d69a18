// The status document as text: the compact JSON that `/status` answers, telling a monitor in one
// request every collection's level, issues, repositories, schedules and running runs.
#pragma once

#include <string>

#include "health/health_report.hpp"

namespace quarrytide {

// `write_status_document` written as compact text.
std::string status_document_text(const StatusDocument& document);

}  // namespace quarrytide
