// The JSON forms of the records nested in a run document (steps, holds, rustic calls, results)
// and of the status and level words. Private to the state module: the run document's writer and
// readers use them on one tree. Readers stop at the first problem with the JSON reader's error.
#pragma once

#include <vector>

#include "runs/label_words.hpp"
#include "rustic/call.hpp"
#include "state/record_json.hpp"
#include "state/result_record_json.hpp"
#include "state/step_record.hpp"

namespace quarrytide::detail {

json write_step_status(RunStatus status);
// Sets the entry "holds".
void write_holds(json& object, const Holds& holds);
json write_step_record(const StepRecord& step);
json write_call(const Call& call);
json write_result_records(const std::vector<ResultRecord>& records);
// Sets the entry "words" when there are any: an array of groups, each a text or an object with
// "key" and, when it has any, "args" by name.
void write_label_words(json& object, const std::vector<LabelWords>& words);
// The words of the entry "words"; none when it is absent or does not read as words.
std::vector<LabelWords> read_label_words(const json& object);

[[nodiscard]] Read<RunStatus> read_run_status(const json& value);
[[nodiscard]] Read<std::vector<StepRecord>> parse_step_record(const json& steps);
[[nodiscard]] Read<std::vector<Call>> parse_call(const json& calls);
[[nodiscard]] Read<std::vector<ResultRecord>> parse_result_records(const json& values);
[[nodiscard]] Read<Holds> parse_holds(const json& value);

}  // namespace quarrytide::detail
