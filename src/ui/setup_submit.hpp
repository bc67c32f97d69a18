// POST /setup: the setup form's answers read into a `SetupForm`, written as new rustic profiles on
// the blocking pool, and answered with the saved card (or the flash that says why nothing was
// saved). The card's command lines come from the program's command table, which the command line
// hands in when it wires the server: the pages never read the command-line module themselves.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "setup/setup_form.hpp"
#include "sys/random.hpp"
#include "web/form_body.hpp"
#include "web/handlers.hpp"

namespace quarrytide {

namespace sys {
class Platform;
}
struct ServerContext;

// The names the saved card's command lines are made of: the program's name and, for each
// subcommand, its name, its aliases and the long names of its arguments by id.
struct CommandNames {
  struct Argument {
    std::string id;
    std::string long_name;
  };
  struct Subcommand {
    std::string name;
    std::vector<std::string> aliases;
    std::vector<Argument> arguments;
  };
  std::string program = "quarrytide";
  std::vector<Subcommand> subcommands;
  // Whether `install --auto-update` finds a release source and a key here; asked at each save.
  std::function<bool()> updates_set_up;
};

// The program's name, the subcommand that `name` names (by name or alias; `name` itself when none
// does) and "--" with the long name of each argument id (the id itself when the subcommand has no
// such argument), joined by blanks.
[[nodiscard]] std::string command_line_text(const CommandNames& names, std::string_view name,
                                            const std::vector<std::string>& argument_ids);

// The choice whose form value is exactly `text`, or `text` back.
[[nodiscard]] std::expected<ScheduleChoice, std::string> parse_every_choice(std::string_view text);
[[nodiscard]] std::expected<KeepChoice, std::string> parse_keep_choice(std::string_view text);
[[nodiscard]] std::expected<StorageKind, std::string> parse_storage_kind(std::string_view text);

// The posted pairs as a form: the eight known keys set their fields (one of them twice refuses the
// body with "duplicate field"; a choice that is not one refuses it with `setup-no-choice`), every
// other pair goes into the field map, the later of two equal keys winning. A known key that is
// missing takes the value of the default form of "Documents" (empty `notify`); a failing random
// source is an internal error, never an empty password.
[[nodiscard]] std::expected<SetupForm, WebResponse> read_setup_form(const FormPairs& pairs,
                                                                    const sys::Platform& platform,
                                                                    const sys::RandomSource& random);

// What a save needs besides the form.
struct SetupSaveInputs {
  std::string base;
  bool open_here = false;  // the request comes from this computer
  const CommandNames* commands = nullptr;
  const sys::Platform* platform = nullptr;  // the real one when null
};

// Writes the form's profiles into rustic's profiles folder and answers the saved card, or the
// `SetupNotSaved` notice carrying the refusal.
[[nodiscard]] TaskAnswer setup_save_task(const SetupForm& form, const SetupSaveInputs& inputs);

// What Save would write for the form: "Save writes photos-local.toml and photos-local-copy.toml in
// /etc/rustic"; empty while the name is not one a profile can have, or no folder is known.
[[nodiscard]] std::string setup_names_text(const SetupForm& form, const sys::Platform& platform);

// The handler of GET /setup/names: the text of `setup_names_text` for the form fields of its query
// (the setup form sends its name, its kinds of location and the rclone remotes, which name the files;
// never a location, which can hold credentials, nor a password), as escaped HTML.
Handler setup_names_get(std::shared_ptr<ServerContext> server);

// The handler of POST /setup.
Handler setup_post(std::shared_ptr<ServerContext> server, std::shared_ptr<const CommandNames> commands);

}  // namespace quarrytide
