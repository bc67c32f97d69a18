/*
 * Reads the web UI's run form from name/value pairs and builds a checked run order from it. Each
 * known name maps to a Field by its position in field_names. A repeated name is refused, an
 * unknown one is skipped, and `kind` is required. Each value is parsed with its own error text.
 * build_run_order narrows the target by `repo`, then checks the destination, the snapshot id and
 * the time, chooses path and source from `pick`, and refuses a relative path. Last it settles the
 * dry run, where a plain dry-run restore becomes a test restore.
 */
#include "ui/action_form.hpp"

#include <array>
#include <limits>

#include "base/i18n.hpp"
#include "base/overloaded.hpp"
#include "base/try.hpp"
#include "base/timestamp_text.hpp"
#include "base/utf8_text.hpp"
#include "rustic/snapshot.hpp"
#include "setup/setup_form.hpp"

namespace quarrytide {

namespace {

// The enumerators must keep the order of field_names, since find_field casts a position into a
// Field.
enum class Field : std::uint8_t { Kind, Repo, Snapshot, Path, DryRun, Source, To, At, From, Pick };

constexpr std::array<std::string_view, 10> field_names{"kind", "repo",   "snapshot", "path", "dry_run",
                                                       "source", "to", "at",       "from", "pick"};

std::optional<Field> find_field(std::string_view name) {
  for (std::size_t i = 0; i < field_names.size(); ++i) {
    if (field_names[i] == name) return static_cast<Field>(i);
  }
  return std::nullopt;
}

// Decimal digits with at most one leading "+", as the form reader of unsigned numbers takes them.
std::expected<std::uint64_t, std::string> read_unsigned(std::string_view text) {
  if (text.empty()) return std::unexpected("cannot parse integer from empty string");
  if (text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::unexpected("invalid digit found in string");
  std::uint64_t value = 0;
  bool too_large = false;
  for (char c : text) {
    if (c < '0' || c > '9') return std::unexpected("invalid digit found in string");
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) too_large = true;
    value = value * 10 + digit;
  }
  if (too_large) return std::unexpected("number too large to fit in target type");
  return value;
}

std::expected<RunKind, std::string> read_kind(std::string_view text) {
  if (auto kind = parse_run_kind(text)) return *kind;
  // The error lists every run kind word in backticks, separated by ", ".
  std::string error = "unknown variant `" + std::string(text) + "`, expected one of ";
  bool first = true;
  for (std::string_view word : run_kind_words()) {
    if (!first) error += ", ";
    first = false;
    error += '`';
    error += word;
    error += '`';
  }
  return std::unexpected(error);
}

// Reads one field's value into the form; the error without the field's prefix.
std::expected<void, std::string> read_field(ActionForm& form, Field field, const std::string& value) {
  switch (field) {
    case Field::Kind:
      form.kind = QT_TRY(read_kind(value));
      return {};
    case Field::DryRun:
      // Only the exact lowercase words are accepted; "True" or "1" is refused.
      if (value != "true" && value != "false") return std::unexpected("provided string was not `true` or `false`");
      form.dry_run = value == "true";
      return {};
    case Field::Source:
      form.source = QT_TRY(read_unsigned(value));
      return {};
    // Text fields are stored raw; trimming happens in build_run_order.
    case Field::Repo: form.repo = value; return {};
    case Field::Snapshot: form.snapshot = value; return {};
    case Field::Path: form.path = value; return {};
    case Field::To: form.to = value; return {};
    case Field::At: form.at = value; return {};
    case Field::From: form.from = value; return {};
    case Field::Pick: form.pick = value; return {};
  }
  return {};
}

std::optional<std::string> trimmed_or_none(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

std::expected<ActionForm, std::string> deserialize_action_form(const FormPairs& pairs) {
  ActionForm form;
  std::array<bool, field_names.size()> seen{};
  for (const auto& [name, value] : pairs) {
    const auto field = find_field(name);
    if (!field) continue;
    auto& was_seen = seen[static_cast<std::size_t>(*field)];
    if (was_seen) return std::unexpected("duplicate field `" + name + "`");
    was_seen = true;
    // The error carries the field's name, as in "source: invalid digit found in string".
    if (auto read = read_field(form, *field, value); !read) return std::unexpected(name + ": " + read.error());
  }
  // Kind is checked after every pair, so a bad or duplicate field is reported before a missing
  // kind.
  if (!seen[static_cast<std::size_t>(Field::Kind)]) return std::unexpected("missing field `kind`");
  return form;
}

std::string to_text(const OrderRefusal& refusal) {
  return std::visit(Overloaded{
                        [](const OrderRefusal::PathNotAbsolute& refused) {
                          return message_text_with_args("notice-path-not-absolute", {{"path", refused.path}});
                        },
                        [](const OrderRefusal::DestinationNotAbsolute&) {
                          return message_text("notice-destination-not-absolute");
                        },
                        [](const OrderRefusal::NotASnapshotId& r) {
                          return display_not_a_snapshot_id(NotASnapshotId{r.id});
                        },
                        [](const OrderRefusal::NoTime& r) {
                          return message_text_with_args("request-error-no-time", {{"time", r.time}});
                        },
                    },
                    refusal.reason);
}

bool is_absolute_destination(std::string_view destination) { return destination.starts_with('/'); }

std::expected<RunOrder, OrderRefusal> build_run_order(const ActionForm& form, ActionTarget target) {
  RunOrder order;
  // The repo only narrows a whole-collection target. With every collection or one repository
  // already named, it is ignored.
  if (const auto* whole = std::get_if<SelectionScope::WholeCollection>(&target.value)) {
    if (auto repo = trimmed_or_none(form.repo)) {
      target.value = SelectionScope::OneRepository{whole->collection, std::move(*repo)};
    }
  }
  order.scope = std::move(target);

  RestoreOptions& options = order.options;
  // Refusals come in order: destination, snapshot id, time, then path.
  if (auto to = trimmed_or_none(form.to)) {
    // "~" and "~/..." are the home folder, as in the setup form.
    const std::string destination = expand_home(*to);
    if (!is_absolute_destination(destination)) {
      return std::unexpected(OrderRefusal{OrderRefusal::DestinationNotAbsolute{}});
    }
    options.to = std::filesystem::path(destination);
  }
  if (auto snapshot = trimmed_or_none(form.snapshot)) {
    auto id = check_snapshot_id(*snapshot);
    if (!id) return std::unexpected(OrderRefusal{OrderRefusal::NotASnapshotId{*snapshot}});
    options.snapshot = std::move(*id);
  }
  if (auto at = trimmed_or_none(form.at)) {
    auto instant = parse_time_text(*at);
    if (!instant) return std::unexpected(OrderRefusal{OrderRefusal::NoTime{*at}});
    options.at = *instant;
  }

  // Empty pick: path and source from the form. "custom": path only. Digits: that source only, so
  // pick "2" gives source 2 and ignores the path. Any other text: neither.
  if (form.pick.empty()) {
    options.path = trimmed_or_none(form.path);
    options.source = form.source;
  } else if (form.pick == "custom") {
    options.path = trimmed_or_none(form.path);
  } else if (auto source = read_unsigned(form.pick)) {
    options.source = *source;
  }
  options.from = trimmed_or_none(form.from);
  // Refused here rather than by the run that would fail on it later.
  if (options.path && !options.path->starts_with('/')) {
    return std::unexpected(OrderRefusal{OrderRefusal::PathNotAbsolute{*options.path}});
  }

  order.kind = form.kind;
  // The dry run counts only with a time, destination or path. Otherwise a dry-run restore becomes
  // TestRestore, and the dry run of any other kind is dropped.
  if (options.at || options.to || options.path) {
    options.dry_run = form.dry_run;
  } else {
    if (form.kind == RunKind::Restore && form.dry_run) order.kind = RunKind::TestRestore;
    options.dry_run = false;
  }
  options.missing = false;
  return order;
}

}  // namespace quarrytide
