// GET /collections/{collection}/runs/new: the dialogs that ask for a restore (also a test
// restore) or for the re-creation of a lost repository, opened by the pages into `#dialog`. The
// query is the run form; what it names is echoed escaped and never trusted: the post goes to the
// run start, which checks it again.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/action_form.hpp"
#include "ui/page_frame.hpp"
#include "ui/page_texts.hpp"
#include "web/handlers.hpp"

namespace quarrytide {

struct ServerContext;

struct RestoreDialog {
  std::optional<std::uint64_t> source;  // the source to preselect
  std::string collection;
  std::vector<std::string> repositories;  // the primary, then the copy targets
  std::string repo;
  std::string snapshot;
  std::string short_snapshot;
  std::vector<std::string> paths;  // what the restore is limited to; empty for a choice
  std::string path;
  std::vector<std::string> source_texts;  // per source, its snapshot paths joined by ", "
  bool test_restore = false;
};

// The restore dialog's question before a restore in place that would replace files: the form as
// it was posted and where (sent there again with the answer), how many files and the first names,
// each with whether the file here is newer than the snapshot's.
struct ReplacedName {
  std::string name;
  bool newer_here = false;
};
struct ReplaceQuestion {
  std::string post_path;
  std::vector<std::pair<std::string, std::string>> fields;
  std::uint64_t count = 0;
  std::vector<ReplacedName> names;
};

struct RecreateDialog {
  HintText hint = HintText::CreatedEmpty;  // what the default source is
  std::string collection;
  std::string repository;
  std::vector<std::string> choices;  // what it may be copied from
};

// The restore dialog of a restore or test-restore query; not found for another kind or an
// unknown collection.
[[nodiscard]] std::expected<RestoreDialog, Missing> new_run_dialog_data(const ServerContext& server,
                                                                        std::string_view collection,
                                                                        const ActionForm& query);

// The re-create dialog of a repository of the collection; not found for an unknown collection or
// a name that is not one of its repositories.
[[nodiscard]] std::expected<RecreateDialog, Missing> dialog_state(const ServerContext& server,
                                                                  std::string_view collection,
                                                                  std::string_view repository);

[[nodiscard]] std::expected<void, TemplateError> render_restore_dialog(const RestoreDialog& dialog,
                                                                       std::string_view base, std::string& out);
[[nodiscard]] std::expected<void, TemplateError> render_replace_question(const ReplaceQuestion& question,
                                                                         std::string_view base, std::string& out);
[[nodiscard]] std::expected<void, TemplateError> render_recreate_dialog(const RecreateDialog& dialog,
                                                                        std::string_view base, std::string& out);

// The dialog of the query's kind: the fragment alone for htmx, else inside a whole page titled
// "<action> | <collection>".
[[nodiscard]] TaskAnswer new_run_dialog_task(const ServerContext& server, const std::string& collection,
                                             const ActionForm& query, const std::string& base, bool htmx,
                                             bool logged_in, const PageChrome& chrome);

// The handler: a query that is not a run form (no kind, an unknown one, a bad value) is 400.
Handler new_run_form_handler(std::shared_ptr<ServerContext> server, PageChrome chrome);

}  // namespace quarrytide
