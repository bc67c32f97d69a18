// The JSON values of the status document and of its parts: the repository summaries, schedules,
// statuses, running runs and findings. Every object writes its keys in byte order; times are
// RFC 3339 in UTC. Include from source files only (it brings in the JSON module); callers that
// add keys of their own (the collections command) take the value, others the text.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "health/health_report.hpp"

namespace quarrytide {

Json write_status_document(const StatusDocument& document);

Json write_json_collection_status(const RepoSummary& summary);
Json write_json_collection_list(const std::vector<RepoSummary>& summaries);
Json write_json_schedule(const std::optional<StepSchedule>& schedule);
Json write_json_repo_state(const RepoStatus& status);
Json write_json_activity(const std::vector<ActiveRun>& runs);
// A collection's issue as a finding: `kind`, `level`, `text` and the kind's own keys.
Json write_json_finding(const Issue& issue);

}  // namespace quarrytide
