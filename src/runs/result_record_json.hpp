// The JSON object of a stored result record, for the writers of documents and log records that
// hold it as a member. Include from source files only (it brings in the JSON module).
#pragma once

#include "base/json.hpp"
#include "runs/run_result.hpp"

namespace quarrytide::detail {

// "level", "subject" when present, "text", and each detail whose text is JSON.
Json result_record_json(const ResultRecord& record);

}  // namespace quarrytide::detail
