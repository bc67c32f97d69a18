// The words of health: the sentence of each issue, the short word of each repository status and
// the name and circle of each level, all from the message catalogs in the current language; and
// the issue lines that the collections listing draws. Pure apart from the catalog lookup; any
// thread may call them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/time_text.hpp"
#include "health/collection_health.hpp"
#include "runs/board_text.hpp"
#include "state/state_notice.hpp"

namespace quarrytide {

std::string describe_issue(const Issue& issue);

// `repo-status-` and the status's name; the status's data does not enter the text.
std::string describe_repo_status(const RepoStatus& status);

// "success", "warning" or "failure": the JSON text and the catalog argument `level`.
std::string_view health_level_name(HealthLevel level);

// 🟢, 🟡 or 🔴.
std::string_view level_emoji(HealthLevel level);

// The issue's text; an overdue repository's with how long it has been overdue (`issue-since`),
// which changes when that age does.
AgeText describe_issue_with_age(const Issue& issue, Timestamp now);

// The notice of a damaged state file set aside: `state-notice`, or `state-notice-no-ledger` when
// the ledger was not carried over.
std::string describe_state_notice(const StateNotice& notice);

// The issue's level as its lines show it: an `undelivered` issue reads as a warning.
HealthLevel issue_line_level(const Issue& issue);

// The lines of a collection's issues section in the collections listing: one per issue, the
// glyph of its level and its text with its age at `now`, coloured by the level when the
// process's style has colour.
std::vector<BoardLine> issue_lines(const CollectionHealth& health, Timestamp now);

}  // namespace quarrytide
