// The run form of the web UI: the fields every request that starts a run carries, read from a
// form body or a query string with the exact refusals of bad input, and the checked run order
// built from a read form and the route's target. Reading and building keep no state, read no
// file and touch nothing; both are safe from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "server/run_starts.hpp"
#include "profiles/selection.hpp"
#include "runs/run_vocabulary.hpp"
#include "web/form_body.hpp"

namespace quarrytide {

// The fields in their order; what an absent field reads as is given beside it.
struct ActionForm {
  RunKind kind = RunKind::Backup;      // required
  std::string repo;                    // ""
  std::string snapshot;                // ""
  std::string path;                    // ""
  bool dry_run = false;                // false
  std::optional<std::uint64_t> source; // none
  std::string to;                      // ""
  std::string at;                      // ""
  std::string from;                    // ""
  std::string pick;                    // ""
};

// The form, or the refusal's text ("duplicate field `path`", "dry_run: provided string was not
// `true` or `false`", …). A name that is no field is skipped.
[[nodiscard]] std::expected<ActionForm, std::string> deserialize_action_form(const FormPairs& pairs);

// What an action route names: every collection, one collection, or one repository of one.
using ActionTarget = SelectionScope;

// The checked order handed to the run start: the target (narrowed by the form's `repo`), the
// kind and the restore options.
using RunOrder = WebRunSelection;

// Why a read form gives no order; each is told to the user as a flash notice.
struct OrderRefusal {
  struct DestinationNotAbsolute {};
  // The path to restore names a file or folder inside the snapshot, where every path is absolute.
  struct PathNotAbsolute {
    std::string path;
  };
  struct NotASnapshotId {
    std::string id;
  };
  struct NoTime {
    std::string time;
  };
  std::variant<DestinationNotAbsolute, PathNotAbsolute, NotASnapshotId, NoTime> reason;
};

// The catalog text: `notice-destination-not-absolute`, `notice-path-not-absolute`,
// `rustic-error-not-a-snapshot-id` or
// `request-error-no-time` (the time reader's own detail is not shown).
std::string to_text(const OrderRefusal& refusal);

// Whether a restore destination is absolute on this platform: it begins with "/".
bool is_absolute_destination(std::string_view destination);

// The order of a read form for the route's target.
[[nodiscard]] std::expected<RunOrder, OrderRefusal> build_run_order(const ActionForm& form, ActionTarget target);

}  // namespace quarrytide
