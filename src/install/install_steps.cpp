/*
 * Carries out `install` and `uninstall` as steps shown on the step board, ending at the first step
 * that fails. Install checks rustic and may turn on auto-update. It then chooses where the
 * executable stays, stops any running server, and copies the executable there. Next it writes the
 * boot unit (elevated), the desktop entries (graphical session) or a user unit, and for a user
 * with no profiles it opens the web UI. Uninstall removes the matching entries, stops the server,
 * and can delete the state folder. All outside effects go through `InstallContext`, which
 * `process_install_context` fills for this process.
 */
#include "install/install_steps.hpp"

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "base/i18n.hpp"
#include "base/json.hpp"
#include "base/log_sink.hpp"
#include "base/settings.hpp"
#include "base/settings_file.hpp"
#include "base/try.hpp"
#include "base/version.hpp"
#include "install/state_removal.hpp"
#include "profiles/profile_folders.hpp"
#include "runs/events.hpp"
#include "runs/step_board.hpp"
#include "rustic/bin.hpp"
#include "server/desktop.hpp"
#include "server/health_probe.hpp"
#include "server/open_web_ui.hpp"
#include "state/state_dir.hpp"
#include "sys/child_process.hpp"
#include "sys/files.hpp"
#include "sys/running_instances.hpp"
#include "sys/stop_socket.hpp"
#include "update/release_download.hpp"
#include "web/assets.hpp"

namespace quarrytide {

namespace {

namespace fs = std::filesystem;
using Result = std::expected<void, InstallError>;
using sys::ServiceScope;

// The pause between health probes in every wait loop of this file.
constexpr std::chrono::milliseconds probe_period{200};

// Runs one step of the board: its doing text while `work` runs, then its done text or error.
template <typename Work>
Result run_step(std::string doing, std::string_view done, Work&& work) {
  // The doing text is shown before `work` starts. The result is returned unchanged, so callers can
  // stop on it.
  change_step_board([&](StepBoard& board) { begin_board_step(board, std::move(doing)); });
  Result result = work();
  // The error text is built outside the board callback, which only receives a view of it.
  const std::optional<std::string> error = result ? std::nullopt : std::optional(to_long_text(result.error()));
  change_step_board([&](StepBoard& board) {
    finish_board_step(board, error ? std::optional<std::string_view>(*error) : std::nullopt, done);
  });
  return result;
}

// What the current step shows when it ends.
void set_step_result(std::string text) {
  change_step_board([&](StepBoard& board) {
    // Without a current step the text is dropped.
    if (board.current) board.current->result = std::move(text);
  });
}

// The message key follows elevation: the boot service for root, the login entry for anyone else.
std::string service_word(bool elevated) { return message_text(elevated ? "cli-boot" : "cli-login"); }

// An error of the update layer (its release source, a staged copy) as the install's.
constexpr auto update_failure = [](auto error) { return InstallError{UpdateError{std::move(error)}}; };

// Whether something is at `path`; a link counts as itself.
bool entry_exists(const fs::path& path) {
  std::error_code error;
  // Uses `symlink_status`, so a dangling link still counts as present; a status error counts as
  // absent.
  return fs::exists(fs::symlink_status(path, error));
}

Result call(const InstallContext& context, ServiceScope scope, std::vector<std::string> arguments) {
  // The service call's error is kept whole inside `InstallError`.
  QT_TRY_VOID_WITH(context.services->run(scope, arguments), wrap_error<InstallError>);
  return {};
}

// A server answers at `listen`, healthy or not.
bool answering(std::string_view listen, const sys::TcpExchangeLimits& limits) {
  // Any reply counts, even an unhealthy one or one from another program on that address; only
  // `NotAnswering` means silence.
  auto probed = health_probe(listen, limits);
  return probed || !std::holds_alternative<HealthError::NotAnswering>(probed.error().reason);
}

Result turn_on_auto_update(const fs::path& executable, const InstallContext& context) {
  // For a package-managed executable no settings are written; only the event is sent.
  if (detect_package_manager(executable, context.package_facts)) {
    emit_autostart_event(autostart_event::AutoUpdateManaged{});
    return {};
  }
  // Updates need a release source and a key to check against before they can be turned on.
  auto source = QT_TRY_WITH(release_source_from_settings(), update_failure);
  // A release source without keys is refused with `NoKey` before anything is written.
  if (source.keys.empty()) return std::unexpected(InstallError{UpdateError{SelfUpdateError{SelfUpdateError::NoKey{}}}});
  // The server reads its settings from the settings file, not from this shell: the release
  // source checked here goes there with the switch, the key file by its full path.
  std::vector<DotenvEntry> values{{std::string(setting::AUTO_UPDATE.name), "true"},
                                  {std::string(setting::RELEASE_URL.name), source.base}};
  // Only when `RELEASE_KEYS` is set. The path is made absolute and normalized, since a relative
  // path would be read against the server's own working folder; if that fails, the value is kept
  // as given.
  if (const auto keys = read_setting(setting::RELEASE_KEYS)) {
    std::error_code error;
    const fs::path absolute = fs::absolute(*keys, error).lexically_normal();
    values.push_back({std::string(setting::RELEASE_KEYS.name), error ? *keys : absolute.string()});
  }
  // Writes the values into the settings file and returns that file's path for the event.
  auto file = QT_TRY_WITH(set_env_file_values(values, *context.platform), wrap_error<InstallError>);
  emit_autostart_event(autostart_event::AutoUpdate{file.string()});
  return {};
}

// Where the executable stays: see the header. A package manager's executable is never copied.
std::expected<fs::path, InstallError> choose_placed_path(const fs::path& executable, const InstallContext& context,
                                                         bool elevated) {
  // A package-managed executable stays where it is. The loop prefers a PATH folder holding a file
  // that resolves to the same target, for example /usr/bin/name when that is a link to it. If
  // resolving fails or the name is empty, the path is kept as given.
  const std::vector<std::string> folders = sys::path_folders();
  const fs::path name = executable.filename();
  if (detect_package_manager(executable, context.package_facts)) {
    std::error_code error;
    const fs::path resolved = fs::canonical(executable, error);
    if (error || name.empty()) return executable;
    for (const fs::path folder : folders) {
      // Relative PATH entries are skipped.
      if (!folder.is_absolute()) continue;
      std::error_code other;
      if (fs::canonical(folder / name, other) == resolved && !other) return folder / name;
    }
    return executable;
  }
  const fs::path folder = executable.parent_path();
  const auto bin_dir = install_bin_dir();
  // The executable stays when its folder is an absolute PATH entry, and `in_bin_dir` also lets it
  // stay in the install bin folder.
  const bool on_path = std::ranges::any_of(folders, [&](const std::string& entry) {
    return !entry.empty() && fs::path(entry).is_absolute() && sys::same_folder(entry, folder);
  });
  const bool in_bin_dir = bin_dir && sys::same_folder(*bin_dir, folder);
  // Root runs the service from this file at every boot: none that another user could replace.
  if ((on_path || in_bin_dir) && !(elevated && replaceable_by_others(executable))) return executable;
  // Otherwise it is copied under the same file name into the install target folder. Without that
  // folder the result is `NoInstallFolder`.
  const auto target = install_target_dir();
  if (!target) return std::unexpected(InstallError{InstallError::NoInstallFolder{}});
  return *target / name;
}

// Sends the stop datagram to this user's server, started at login or by hand; true when one
// held the socket. No server is no error.
bool ask_user_server_to_stop(const InstallContext& context) {
  const auto state = state_dir(*context.platform);
  // false selects this user's socket; a missing state folder passes an empty path.
  const auto socket = sys::stop_socket_path(false, sys::runtime_folder(), state ? *state : fs::path());
  // True only when a socket path is known and the request was sent.
  return socket && sys::send_stop_request(*socket).has_value();
}

// Waits until nothing answers at `listen`, or until `deadline`.
void wait_until_quiet(std::string_view listen, const InstallContext& context,
                      std::chrono::steady_clock::time_point deadline) {
  // Probes before each pause, so the loop ends as soon as nothing answers or the deadline passes.
  while (answering(listen, context.probe_limits) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(probe_period);
  }
}

Result stop_running_server(const fs::path& placed, std::string_view listen, const InstallContext& context,
                           bool elevated) {
  // Root stops the system unit only if its file exists. A user first asks over the socket, then
  // stops the user unit only if its file exists and the manager runs. A failed stop ends the step.
  if (elevated) {
    if (entry_exists(context.places.system_unit)) {
      if (auto stopped = call(context, ServiceScope::System, {"stop", std::string(service_unit_name)}); !stopped) {
        return stopped;
      }
    }
  } else {
    ask_user_server_to_stop(context);
    if (context.places.user_unit && entry_exists(*context.places.user_unit) && context.user_manager_running()) {
      if (auto stopped = call(context, ServiceScope::User, {"stop", std::string(service_unit_name)}); !stopped) {
        return stopped;
      }
    }
  }
  // The deadline is taken before the process wait, which gets the full `stop_wait`; the quiet wait
  // then only gets whatever time is left.
  const auto deadline = std::chrono::steady_clock::now() + context.stop_wait;
  (void)sys::wait_for_processes(sys::processes_running(placed), context.stop_wait);
  // A server started from another file stops too, within its grace: nothing starts while it answers.
  wait_until_quiet(listen, context, deadline);
  return {};
}

void write_copied_event(const fs::path& placed) {
  const std::string version(program_version);
  // The same facts go to the log as translated text and as a JSON record.
  Json event = {{"event", {{"kind", "copied"}, {"version", version}, {"to", placed.string()}}}};
  write_log_record(log_target::quarrytide, LogLevel::Info, std::nullopt,
                   message_text_with_args("place-copied", {{"version", version}, {"to", placed.string()}}),
                   write_json(event));
}

Result place_executable(const fs::path& placed, const InstallContext& context) {
  const auto executable = sys::running_executable();
  if (!executable) return std::unexpected(InstallError{InstallError::NoExecutable{}});
  std::error_code placed_error, running_error;
  const fs::path placed_resolved = fs::canonical(placed, placed_error);
  const fs::path running_resolved = fs::canonical(*executable, running_error);
  // When both paths resolve to one file, nothing is copied. If either path fails to resolve, for
  // example because the placed file does not exist yet, a copy is made.
  if (!placed_error && !running_error && placed_resolved == running_resolved) {
    set_step_result(message_text_with_args("place-in-place",
                                           {{"path", placed.string()}, {"version", std::string(program_version)}}));
  } else {
    // The copy is staged and then swapped in over `placed`, and its errors become `UpdateError`.
    auto staged = QT_TRY_WITH(stage_copy(placed, *executable), update_failure);
    if (auto replaced = replace_with_staged(staged, placed, std::nullopt); !replaced) {
      return std::unexpected(InstallError{UpdateError{std::move(replaced.error())}});
    }
    write_copied_event(placed);
  }
  // PATH is changed only for an executable that no package manager owns; the failure text is kept
  // as `NotOnPath`.
  if (!detect_package_manager(placed, context.package_facts)) {
    if (auto added = context.add_to_path(placed.parent_path()); !added) {
      return std::unexpected(InstallError{InstallError::NotOnPath{std::move(added.error())}});
    }
  }
  return {};
}

Result write_entry(const fs::path& path, const std::expected<std::string, EntryError>& text) {
  // A refused text, such as one with a control character, returns before anything is written.
  if (!text) return std::unexpected(InstallError{text.error()});
  QT_TRY_VOID_WITH(write_entry_file(path, *text), wrap_error<InstallError>);
  return {};
}

Result install_boot_service(const fs::path& placed, const InstallContext& context) {
  // The unit's PATH is the fixed `service_path`.
  UnitFile unit{.executable = placed, .arguments = serve_arguments(), .scope = UnitScope::System,
                .environment = {{"PATH", std::string(service_path)}}};
  // The service's PATH is fixed: the rustic found here goes along, when no other user can replace it.
  if (auto rustic = locate_rustic(*context.platform); rustic && rustic->is_absolute() && !replaceable_by_others(*rustic)) {
    unit.environment.emplace_back("QUARRYTIDE_RUSTIC_BIN", rustic->string());
  }
  const fs::path& file = context.places.system_unit;
  if (auto written = write_entry(file, unit_file_text(unit)); !written) return written;
  const std::string name(service_unit_name);
  // The calls run in order: reload so systemd reads the new file, enable for boot, then restart so
  // the service runs the placed executable. The first failing call ends the step.
  for (std::vector<std::string> arguments : {std::vector<std::string>{"daemon-reload"}, {"enable", name}, {"restart", name}}) {
    if (auto called = call(context, ServiceScope::System, std::move(arguments)); !called) return called;
  }
  emit_autostart_event(autostart_event::Installed{file.string()});
  return {};
}

// The program's icon, the web UI's: a 512-pixel PNG.
std::string_view program_icon_png() {
  // Searches the embedded assets by name; without "icon.png" the view is empty and an empty file
  // is written.
  for (const auto& asset : embedded_assets()) {
    if (asset.name == "icon.png") return asset.bytes;
  }
  return {};
}

Result install_desktop_entries(const fs::path& placed, std::string_view listen, const InstallContext& context) {
  const auto& places = context.places;
  // Both paths are needed before anything is written; the error names the desktop entry.
  if (!places.autostart || !places.shortcut) {
    return std::unexpected(InstallError{EntryError{EntryError::NoFolder{"quarrytide.desktop"}}});
  }
  if (auto written = write_entry(*places.autostart, desktop_entry_text(DesktopEntry{placed, serve_arguments()}));
      !written) {
    return written;
  }
  // The menu shortcut adds "--open" to the autostart command.
  if (auto written = write_entry(*places.shortcut, desktop_entry_text(DesktopEntry{placed, {"serve", "--open"}}));
      !written) {
    return written;
  }
  // The entries name their icon; the menus look for it in the user's icon folder.
  if (places.icon) {
    if (auto written = write_entry_file(*places.icon, program_icon_png()); !written) {
      return std::unexpected(InstallError{written.error()});
    }
  }
  // The autostart entry takes effect only at the next login, so a server is started now, detached
  // with null streams, unless something already answers.
  if (!answering(listen, context.probe_limits)) {
    if (auto started = sys::spawn_detached(placed, serve_arguments(), sys::DetachedStreams::Null); !started) {
      return std::unexpected(InstallError{InstallError::NotStarted{placed.string(), started.error()}});
    }
  }
  // The event names the autostart path even though the shortcut was also written.
  emit_autostart_event(autostart_event::InstalledAtLogin{places.autostart->string()});
  return {};
}

Result install_user_unit(const fs::path& placed, const InstallContext& context) {
  // Both checks run before writing, so with no manager running no unit file is left behind.
  if (!context.places.user_unit) return std::unexpected(InstallError{EntryError{EntryError::NoFolder{std::string(service_unit_name)}}});
  if (!context.user_manager_running()) return std::unexpected(InstallError{InstallError::NoUserManager{placed.string()}});
  const fs::path& file = *context.places.user_unit;
  UnitFile unit{.executable = placed, .arguments = serve_arguments(), .scope = UnitScope::User};
  if (auto written = write_entry(file, unit_file_text(unit)); !written) return written;
  const std::string name(service_unit_name);
  // "enable --now" both enables and starts the unit. The old server was already stopped while the
  // executable was placed.
  for (std::vector<std::string> arguments : {std::vector<std::string>{"daemon-reload"}, {"enable", "--now", name}}) {
    if (auto called = call(context, ServiceScope::User, std::move(arguments)); !called) return called;
  }
  emit_autostart_event(autostart_event::InstalledAtLogin{file.string()});
  return {};
}

Result open_for_a_new_user(std::string_view listen, const InstallContext& context) {
  // A failure to scan the profiles fails the install.
  auto profiles = QT_TRY_WITH(scan_profile_files(*context.platform), wrap_error<InstallError>);
  // The web UI opens only when there are no profiles and the server becomes healthy within
  // `health_wait`. Otherwise this returns success without a step.
  if (!profiles.empty() || !wait_for_server_health(listen, context.health_wait, context.probe_limits)) return {};
  return run_step(message_text("cli-step-open"), message_text("cli-step-opened"), [&]() -> Result {
    QT_TRY_VOID_WITH(open_web_ui(listen, context.opener, context.probe_limits), wrap_error<InstallError>);
    return {};
  });
}

Result install(const InstallCommand& command, std::string_view listen, const InstallContext& context) {
  if (auto checked = run_step(message_text("cli-step-check-rustic"), message_text("cli-step-checked-rustic"),
                              [&]() -> Result {
                                // The ask flag is true only when auto-update is not being turned
                                // on.
                                QT_TRY_VOID_WITH(context.check_rustic(!command.auto_update), wrap_error<InstallError>);
                                return {};
                              });
      !checked) {
    return checked;
  }
  const bool elevated = context.platform->is_process_elevated();
  const auto executable = sys::running_executable();
  // Auto-update is set up before placing, so its failure ends the install before anything is
  // copied.
  if (command.auto_update) {
    auto turned_on = run_step(message_text("cli-step-auto-update"), message_text("cli-step-auto-updated"), [&]() -> Result {
      if (!executable) return std::unexpected(InstallError{InstallError::NoExecutable{}});
      return turn_on_auto_update(*executable, context);
    });
    if (!turned_on) return turned_on;
  }
  fs::path placed;
  // `placed` is filled inside the step. The server is stopped before the copy, so the file it runs
  // can be replaced.
  auto placed_step = run_step(message_text("cli-step-place"), message_text("cli-step-placed"), [&]() -> Result {
    if (!executable) return std::unexpected(InstallError{InstallError::NoExecutable{}});
    placed = QT_TRY(choose_placed_path(*executable, context, elevated));
    if (auto stopped = stop_running_server(placed, listen, context, elevated); !stopped) return stopped;
    return place_executable(placed, context);
  });
  if (!placed_step) return placed_step;
  auto installed = run_step(message_text_with_args("cli-step-install", {{"service", service_word(elevated)}}), "",
                            [&]() -> Result {
                              // Elevated installs the boot unit, a graphical session gets desktop
                              // entries, and anything else gets a user unit.
                              if (elevated) return install_boot_service(placed, context);
                              if (context.graphical) return install_desktop_entries(placed, listen, context);
                              return install_user_unit(placed, context);
                            });
  // An elevated install ends here; a user install goes on to the first-run web UI.
  if (!installed || elevated) return installed;
  return open_for_a_new_user(listen, context);
}

Result remove_entry(const fs::path& path) {
  std::error_code error;
  // Removing a missing file sets no error, so an absent entry counts as removed.
  fs::remove(path, error);
  if (error) return std::unexpected(InstallError{InstallError::NotRemoved{path.string(), error}});
  return {};
}

// Says the server was stopped once it no longer answers (or the wait is over).
void report_stopped(std::string_view listen, const InstallContext& context) {
  // Starts a fresh `stop_wait` deadline. The stop is logged even if the server still answers when
  // the wait ends.
  wait_until_quiet(listen, context, std::chrono::steady_clock::now() + context.stop_wait);
  Json event = {{"event", {{"kind", "stopped"}}}};
  write_log_record(log_target::quarrytide, LogLevel::Info, std::nullopt, message_text("autostart-stopped"),
                   write_json(event));
}

Result uninstall_boot_service(std::string_view listen, const InstallContext& context) {
  const fs::path& file = context.places.system_unit;
  // Without a unit file nothing is called and no stop is reported.
  if (!entry_exists(file)) {
    emit_autostart_event(autostart_event::NotInstalled{});
    return {};
  }
  // Disable and stop come first, then the file is removed, then a reload so systemd drops the
  // unit, and last the wait for quiet.
  if (auto disabled = call(context, ServiceScope::System, {"disable", "--now", std::string(service_unit_name)}); !disabled) {
    return disabled;
  }
  if (auto removed = remove_entry(file); !removed) return removed;
  if (auto reloaded = call(context, ServiceScope::System, {"daemon-reload"}); !reloaded) return reloaded;
  emit_autostart_event(autostart_event::Uninstalled{file.string()});
  report_stopped(listen, context);
  return {};
}

Result uninstall_login_entries(std::string_view listen, const InstallContext& context) {
  const auto& places = context.places;
  // The shortcut only starts the server by hand, and the icon only shows the entries: a failure
  // to remove them is no reason to stop.
  for (const auto& path : {places.shortcut, places.icon}) {
    std::error_code ignored;
    if (path) fs::remove(*path, ignored);
  }
  std::optional<fs::path> removed;
  // A failure to remove the autostart entry ends the step. `removed` remembers the first path
  // removed for the event.
  if (places.autostart && entry_exists(*places.autostart)) {
    if (auto gone = remove_entry(*places.autostart); !gone) return gone;
    removed = places.autostart;
  }
  bool stopped = false;
  if (places.user_unit && entry_exists(*places.user_unit)) {
    // `stopped` is set only when the manager stopped the unit.
    if (context.user_manager_running()) {
      if (auto disabled = call(context, ServiceScope::User, {"disable", "--now", std::string(service_unit_name)});
          !disabled) {
        return disabled;
      }
      stopped = true;
    } else {
      // What `disable` removes, without a manager to ask.
      std::error_code ignored;
      // Removes the link that installing under default.target creates, ignoring any error.
      fs::remove(places.user_unit->parent_path() / "default.target.wants" / service_unit_name, ignored);
    }
    if (auto gone = remove_entry(*places.user_unit); !gone) return gone;
    // The event keeps the autostart path when both entries were removed.
    if (!removed) removed = places.user_unit;
  }
  if (removed) {
    emit_autostart_event(autostart_event::UninstalledRunning{removed->string()});
  } else {
    emit_autostart_event(autostart_event::NotInstalled{});
  }
  // The server of the login entry, or one started by hand, holds the stop socket.
  if (ask_user_server_to_stop(context)) stopped = true;
  if (stopped) report_stopped(listen, context);
  return {};
}

Result uninstall(const InstallCommand& command, std::string_view listen, const InstallContext& context) {
  const bool elevated = context.platform->is_process_elevated();
  auto removed = run_step(message_text_with_args("cli-step-uninstall", {{"service", service_word(elevated)}}), "",
                          [&] {
                            return elevated ? uninstall_boot_service(listen, context)
                                            : uninstall_login_entries(listen, context);
                          });
  // The state folder is deleted only on request and only after the entries were removed.
  if (!removed || !command.delete_state) return removed;
  return run_step(message_text("cli-step-delete"), message_text("cli-step-deleted"), [&]() -> Result {
    auto folder = QT_TRY_WITH(state_dir(*context.platform), wrap_error<InstallError>);
    // false means nothing was deleted: no event, yet still success.
    const bool deleted = QT_TRY(remove_state_folder(folder));
    if (deleted) emit_autostart_event(autostart_event::Deleted{folder.string()});
    return {};
  });
}

bool set_and_not_empty(const char* name) {
  // An unset variable and an empty one both read as false.
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

}  // namespace

InstallContext process_install_context(sys::ServiceControl& services, AddToPath add_to_path) {
  InstallContext context;
  context.services = &services;
  context.places = entry_places();
  // A session counts as graphical when any one of the three variables is set and non-empty.
  context.graphical =
      set_and_not_empty("WAYLAND_DISPLAY") || set_and_not_empty("DISPLAY") || set_and_not_empty("XDG_CURRENT_DESKTOP");
  context.user_manager_running = [] { return sys::user_service_manager_running(); };
  // The lambda captures its own copy of `add_to_path` here, before the next line moves the
  // original into the context.
  context.check_rustic = [add_to_path](bool ask) { return download_rustic(ask, add_to_path); };
  context.add_to_path = std::move(add_to_path);
  context.opener = [](std::string_view url) { return open_on_desktop(url); };
  return context;
}

std::expected<void, InstallError> install_steps(const InstallCommand& command, std::string_view listen,
                                                const InstallContext& context) {
  // Any action other than `Install` runs the uninstall.
  if (command.action == InstallCommand::Action::Install) return install(command, listen, context);
  return uninstall(command, listen, context);
}

bool wait_for_server_health(std::string_view listen, std::chrono::milliseconds limit,
                            const sys::TcpExchangeLimits& probe_limits) {
  // Probes at least once, even with a zero limit. Returns true on the first healthy reply and
  // false once a failed probe finds the deadline passed.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    if (health_probe(listen, probe_limits)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(probe_period);
  }
}

}  // namespace quarrytide
