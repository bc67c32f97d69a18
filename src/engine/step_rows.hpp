// The small texts and records that the engine derives from its steps: a step's doing label and
// ledger key and the first record of a step. Catalog texts in the current language; pure apart
// from the lookups.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/step_kind.hpp"
#include "state/ledger.hpp"
#include "state/step_record.hpp"

namespace quarrytide {

// What the step is doing ("backing up", "forgetting") on its repository; none for a restore or
// test restore that names no repository.
std::optional<DoingLabel> step_doing_label(const StepKind& step);

// The label's text in the current language.
std::string doing_label_text(const DoingLabel& label);

// The step's key in the ledger; none for restores and re-creates, which the ledger does not keep.
std::optional<StepKey> step_key_of(const StepKind& step, std::string_view collection);

// The record of a step that has not run: queued, its label and repository, its needs.
StepRecord initial_step_record(const StepKind& step, const std::vector<std::size_t>& needs);

}  // namespace quarrytide
