// The texts of run results and the statuses that follow from them: `describe_run_result` (the
// result's sentence in the current language), `format_run_result` (with its subject first), and
// the rules by which one result, a step's results and a run's results give a `RunStatus`. Pure
// functions apart from the catalog lookups; safe from any thread.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "runs/run_result.hpp"
#include "runs/run_vocabulary.hpp"

namespace quarrytide {

// The result's text, without its subject.
std::string describe_run_result(const RunResult& result);

// The names of the files that a restore replaced, or that its dry run or test restore would
// replace: the first ones and how many more there are; none for another result or one that
// replaces nothing it named.
std::optional<std::string> replaced_names_text(const RunResult& result);

// "subject: text" for a kind with a subject, else the text alone.
std::string format_run_result(const RunResult& result);

// The stored form of a result with its text.
ResultRecord make_result_record(const RunResult& result);

// The status one result gives a step in the ledger: `held-back` and a stopped `failed` or
// `primary-unavailable` are cancelled, `keeps-everything` skipped, any other by its level.
RunStatus result_status(const RunResult& result);

// The status of a step from its results: none is skipped; a cancelling result makes it
// cancelled; only `keeps-everything` skipped; else by the worst level.
RunStatus step_status(std::span<const RunResult> results);

// The succeeded, succeeded-with-warnings or failed of the worst level among the results;
// succeeded when there is none.
RunStatus status_of_worst_level(std::span<const RunResult> results);

}  // namespace quarrytide
