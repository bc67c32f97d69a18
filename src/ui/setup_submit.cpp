/*
 * Turns the posted setup answers into a `SetupForm` and saves them. `read_setup_form` sets the
 * eight known keys over a fresh default form and parses the three selection kinds through one
 * table lookup. `setup_post` checks access and reads the body on the request path, then runs
 * `setup_save_task` on the blocking pool. That task writes the profiles and renders the saved
 * card, rebuilding its command lines from `CommandNames` when a table is given. `setup_names_get`
 * uses the same reader on the query string to preview the file names, and both handlers ask
 * `server_platform` for the platform each time they need it.
 */
#include "ui/setup_submit.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "base/html_escape.hpp"
#include "base/i18n.hpp"
#include "base/settings_file.hpp"
#include "server/notice.hpp"
#include "setup/setup_defaults.hpp"
#include "setup/setup_profile.hpp"
#include "sys/platform.hpp"
#include "ui/page_frame.hpp"
#include "ui/setup_page.hpp"
#include "ui/setup_saved.hpp"
#include "web/access.hpp"
#include "web/blocking_work.hpp"
#include "web/web_error.hpp"

namespace quarrytide {

namespace {

// The saved card is about this long; reserving it spares the regrowth.
constexpr std::size_t saved_card_size = 1047;

// Linear search in the table's order. The first choice whose form value equals `text` wins, and
// the unmatched text itself is the error, so the refusal can quote it.
template <typename Choice, std::size_t N>
std::expected<Choice, std::string> parse_choice(std::string_view text, const std::array<Choice, N>& choices,
                                                std::string_view (*value)(Choice)) {
  for (const auto choice : choices) {
    if (value(choice) == text) return choice;
  }
  return std::unexpected(std::string(text));
}

// 422: the body was read, but a value in it is refused.
WebResponse form_refusal(std::string_view reason) { return plain_text_response(422, form_body_refusal(reason)); }

}  // namespace

// Looks up the subcommand by name or alias, so an alias still prints the subcommand's own name.
// Argument ids map to long names only within that subcommand: id "auto_update" with long name
// "auto-update" gives " --auto-update", and an id with no entry is printed as it stands.
std::string command_line_text(const CommandNames& names, std::string_view name,
                              const std::vector<std::string>& argument_ids) {
  const auto found = std::ranges::find_if(names.subcommands, [&](const CommandNames::Subcommand& sub) {
    return sub.name == name || std::ranges::find(sub.aliases, name) != sub.aliases.end();
  });
  std::string text = names.program + " " + (found != names.subcommands.end() ? found->name : std::string(name));
  for (const auto& id : argument_ids) {
    std::string long_name = id;
    if (found != names.subcommands.end()) {
      const auto argument = std::ranges::find(found->arguments, id, &CommandNames::Argument::id);
      if (argument != found->arguments.end()) long_name = argument->long_name;
    }
    text += " --" + long_name;
  }
  return text;
}

// Only values listed in this array are accepted; an enum value left out of it would be refused.
std::expected<ScheduleChoice, std::string> parse_every_choice(std::string_view text) {
  constexpr std::array choices{ScheduleChoice::Manual, ScheduleChoice::Hourly,  ScheduleChoice::Daily,
                               ScheduleChoice::Weekly, ScheduleChoice::Monthly, ScheduleChoice::Custom};
  return parse_choice(text, choices, schedule_choice_value);
}

std::expected<KeepChoice, std::string> parse_keep_choice(std::string_view text) {
  constexpr std::array choices{KeepChoice::Year, KeepChoice::Month, KeepChoice::All};
  return parse_choice(text, choices, keep_choice_value);
}

std::expected<StorageKind, std::string> parse_storage_kind(std::string_view text) {
  return parse_choice(text, all_storage_kinds, storage_kind_value);
}

std::expected<SetupForm, WebResponse> read_setup_form(const FormPairs& pairs, const sys::Platform& platform,
                                                      const sys::RandomSource& random) {
  // An entry's position here is its index in `given` below.
  constexpr std::array<std::string_view, 8> known{"name",  "primary", "primary.password", "target",
                                                  "target.password", "every", "keep", "notify"};
  std::array<std::optional<std::string>, known.size()> given;
  SetupFields fields;
  // Keys outside `known` go to the field map, where `insert_or_assign` lets a later pair overwrite
  // an earlier one; a known key seen twice refuses the whole body.
  for (const auto& [key, value] : pairs) {
    const auto at = std::ranges::find(known, key);
    if (at == known.end()) {
      fields.insert_or_assign(key, value);
      continue;
    }
    // The key's offset in `known`, so for example "every" lands in `given[5]`.
    auto& slot = given[static_cast<std::size_t>(at - known.begin())];
    if (slot) return std::unexpected(form_refusal("duplicate field `" + key + "`"));
    slot = value;
  }
  // Known keys that were not posted keep these defaults, including fresh passwords drawn from
  // `random`.
  auto defaults = default_setup_form("Documents", platform, random);
  if (!defaults) {
    return std::unexpected(web_error_response(web_error::Internal{defaults.error().message()}));
  }
  SetupForm form = std::move(*defaults);
  // Cleared so that a body without "notify" ends with an empty `notify` rather than the default's
  // value.
  form.notify.clear();
  // The unknown pairs replace the default form's field map entirely.
  form.fields = std::move(fields);
  // Leaves `field` untouched when `text` is absent, and returns the refusal to send when the text
  // names no choice.
  const auto choice = [&]<typename Choice>(const std::optional<std::string>& text, Choice& field,
                                           std::expected<Choice, std::string> (*parse)(std::string_view))
      -> std::optional<WebResponse> {
    if (!text) return std::nullopt;
    auto read = parse(*text);
    if (!read) return form_refusal(display_no_choice(read.error()));
    field = *read;
    return std::nullopt;
  };
  // Fields are set in the order of `known`; the first refused choice returns at once, and the keys
  // after it are not checked.
  if (given[0]) form.name = *given[0];
  if (auto refused = choice(given[1], form.primary, parse_storage_kind)) return std::unexpected(std::move(*refused));
  if (given[2]) form.primary_password = *given[2];
  if (auto refused = choice(given[3], form.target, parse_storage_kind)) return std::unexpected(std::move(*refused));
  if (given[4]) form.target_password = *given[4];
  if (auto refused = choice(given[5], form.every, parse_every_choice)) return std::unexpected(std::move(*refused));
  if (auto refused = choice(given[6], form.keep, parse_keep_choice)) return std::unexpected(std::move(*refused));
  if (given[7]) form.notify = *given[7];
  return form;
}

// Writes the profiles first; only after a successful write does it work out the collection name
// and files. It then builds the card with the defaults and replaces the three command lines when a
// command table is given.
TaskAnswer setup_save_task(const SetupForm& form, const SetupSaveInputs& inputs) {
  const sys::Platform& platform = inputs.platform ? *inputs.platform : sys::platform();
  auto written = write_setup_profile(form, config_dir("rustic", platform), SetupWriteOptions{.platform = &platform});
  if (!written) return std::unexpected(web_error::Notice{notice::SetupNotSaved{to_text(written.error())}});
  // The names the profiles were written under; the backup profile's is the collection's.
  const std::string collection = format_new_profile_names(form, RepoRole::Primary);
  std::vector<std::string> files = new_profile_files(form);
  // `install --auto-update` refuses without a release source: offered only when there is one.
  const bool updates = inputs.commands && inputs.commands->updates_set_up && inputs.commands->updates_set_up();
  // `saved_card`'s own command lines remain the fallback when no command table was handed in.
  SavedCard card = saved_card(written->string(), collection, std::move(files), updates, inputs.open_here);
  if (inputs.commands) {
    // Only the program name comes from the table; "backup -c" is kept literally rather than looked
    // up.
    card.backup_command = inputs.commands->program + " backup -c " + collection;
    card.restore_command = command_line_text(*inputs.commands, "restore", {"all"});
    card.install_command =
        command_line_text(*inputs.commands, "install", updates ? std::vector<std::string>{"auto_update"}
                                                               : std::vector<std::string>{});
  }
  std::string body;
  body.reserve(saved_card_size);
  // A failed render replaces whatever was appended with the failure content, which is still
  // answered as HTML.
  if (auto rendered = render_setup_saved(card, inputs.base, body); !rendered) {
    body = content_or_failure(std::unexpected(rendered.error()));
  }
  return html_response(std::move(body));
}

// Empty when no profiles folder is known or the form yields no file names. Otherwise it is the
// localized "hint-save-writes" text, with the files joined by ", " and the folder path filled in.
std::string setup_names_text(const SetupForm& form, const sys::Platform& platform) {
  const auto folder = config_dir("rustic", platform);
  const std::vector<std::string> files = new_profile_files(form);
  if (!folder || files.empty()) return {};
  std::string joined;
  for (const std::string& file : files) {
    if (!joined.empty()) joined += ", ";
    joined += file;
  }
  return message_text_with_args("hint-save-writes", {{"files", joined}, {"dir", folder->string()}});
}

Handler setup_names_get(std::shared_ptr<ServerContext> server) {
  // A malformed query is answered with 400 at once, before any blocking work is queued.
  return [server = std::move(server)](WebRequest& request, Respond respond) {
    auto pairs = read_form_pairs(request.query);
    if (!pairs) return respond(plain_text_response(400, query_string_refusal(pairs.error())));
    // Reading the form, including the default form it starts from, runs on the blocking pool.
    answer_from_blocking_task(request, std::move(respond), [server, pairs = std::move(*pairs)]() -> TaskAnswer {
      const sys::Platform& platform = server_platform(*server);
      auto form = read_setup_form(pairs, platform, sys::system_random());
      // A refused form is answered with its own response, for example 422 for a duplicate key.
      if (!form) return std::move(form.error());
      std::string text;
      // Escaped because the text carries the posted name and the folder path.
      append_html_escaped(text, setup_names_text(*form, platform));
      return html_response(std::move(text));
    });
  };
}

Handler setup_post(std::shared_ptr<ServerContext> server, std::shared_ptr<const CommandNames> commands) {
  return [server = std::move(server), commands = std::move(commands)](WebRequest& request, Respond respond) {
    // Access is settled before the body is read; `client.local` tells whether the request comes
    // from this computer.
    extract_access(request, *server, [server, commands, respond](WebRequest& request, LocalClient client) {
      auto pairs = read_form_body(request);
      if (!pairs) return respond(std::move(pairs.error()));
      // The form is read before the blocking task, so a refused body is answered without using the
      // pool; the task asks for the platform again.
      const sys::Platform& platform = server_platform(*server);
      auto form = read_setup_form(*pairs, platform, sys::system_random());
      if (!form) return respond(std::move(form.error()));
      answer_from_blocking_task(
          request, respond,
          [server, commands, form = std::move(*form), base = request_base_path(request), local = client.local] {
            const sys::Platform& platform = server_platform(*server);
            // The card offers to open the folder only when the client is local and this platform
            // has a desktop.
            return setup_save_task(form, SetupSaveInputs{.base = base,
                                                         .open_here = local && platform.has_desktop(),
                                                         .commands = commands.get(),
                                                         .platform = &platform});
          });
    });
  };
}

}  // namespace quarrytide
