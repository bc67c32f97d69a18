/*
 * Runs the `serve` command. It first checks the settings; with `--open` it tries to open an
 * already running web UI and may end there. Otherwise it runs `run_server_for` inside the process
 * shell with a tray starter: the server first goes through its update step, then `serve_main` gets
 * the engine preparation, the web task starter and the reload fold. The web pages are bound with a
 * table of the subcommands' names. A failure is written to the system log only when running as a
 * service and not for a restart.
 */
#include "cli/serve_command.hpp"

#include <charconv>
#include <cstdlib>
#include <cstring>

#include "base/duration_text.hpp"
#include "cli/command_table.hpp"
#include "base/settings.hpp"
#include "base/try.hpp"
#include "server/desktop.hpp"
#include "server/open_web_ui.hpp"
#include "server/serve_main.hpp"
#include "server/tokens.hpp"
#include "sys/service_status.hpp"
#include "state/state_dir.hpp"
#include "state/state_store.hpp"
#include "sys/platform.hpp"
#include "tray/tray_starter.hpp"
#include "ui/login_form.hpp"
#include "ui/not_found.hpp"
#include "ui/page_routes.hpp"
#include "ui/setup_submit.hpp"
#include "update/self_update.hpp"
#include "update/update_error.hpp"
#include "web/serve_web.hpp"

namespace quarrytide {

namespace {

// The file an update replaced stays beside the new one until the new one serves.
void remove_replaced_executable() {
  // Runs as `on_ready`; with no known executable nothing is removed.
  if (const auto executable = sys::running_executable()) remove_old_executable(*executable);
}

// The wait that folds a burst of profile changes into one reload; the end-to-end tests lengthen
// it so that saves they make one after the other surely fall into one reload.
std::chrono::milliseconds reload_fold() {
  const char* value = std::getenv("QUARRYTIDE_TEST_RELOAD_FOLD_MS");
  unsigned milliseconds = 0;
  // An unset variable or one that does not start with digits gives the default; only the parse
  // error is checked, so "250ms" gives 250 ms, while "-5" fails for an unsigned parse.
  if (value == nullptr || std::from_chars(value, value + std::strlen(value), milliseconds).ec != std::errc{}) {
    return default_reload_fold;
  }
  return std::chrono::milliseconds(milliseconds);
}

std::expected<void, ServeError> run_server_for(const ServeArgs& args, std::optional<TrayLink> tray,
                                               const AddToPath& add_to_path) {
  // Both reads wrap their errors as ServeError and end the function early.
  const auto stall_timeout = QT_TRY_WITH(read_stall_timeout(), wrap_error<ServeError>);
  auto store = QT_TRY_WITH(open_state_store(StateCheck::Always), wrap_error<ServeError>);
  // Store and timeout are captured by value, so the preparation can be called with any services it
  // is given.
  PrepareEngine prepare = [store, stall = stall_timeout](std::shared_ptr<Services> services) {
    return prepare_rustic_and_profiles(PrepareInput{.stall_timeout = stall, .store = store}, std::move(services));
  };
  const sys::ServiceManager service_manager = sys::ServiceManager::from_environment();
  UpdateBeforeServing update{
      .self_update = []() -> std::expected<UpdateEvent, std::string> {
        // Updating errors are reduced to their long text for the update step.
        return QT_TRY_WITH(self_update(false), to_long_text);
      },
      .download_rustic = [&add_to_path]() -> std::expected<void, std::string> {
        QT_TRY_VOID_WITH(download_rustic(false, add_to_path), to_long_text);
        return {};
      },
      .arguments = sys::running_arguments(),
      .is_service = service_manager.is_service,
      .release_stop_socket = args.release_stop_socket,
  };
  ServerRunOptions options{
      .update = with_system_restart(std::move(update)),
      .serve = [&](const ServerRuntime& runtime, std::function<void(std::expected<void, ServeError>)> done) {
        serve_main(runtime,
                   ServeMainInputs{.tray = std::move(tray),
                                   .prepare = prepare,
                                   .listen = args.listen,
                                   .open = args.open,
                                   .start_web_task = web_task_starter(),
                                   .opener = [](std::string_view url) { return open_on_desktop(url); },
                                   .service_manager = service_manager,
                                   .on_ready = remove_replaced_executable,
                                   .reload_fold = reload_fold()},
                   std::move(done));
      },
  };
  return run_server(options);
}

// The subcommands' names and argument names, for the command lines the pages show.
std::shared_ptr<const CommandNames> command_names() {
  // Only the names and the arguments' long names of the subcommand table are kept.
  const CommandDef table = define_subcommands(CommandDef{.name = "quarrytide"});
  auto names = std::make_shared<CommandNames>();
  names->program = table.name;
  for (const auto& sub : table.commands) {
    CommandNames::Subcommand named{.name = sub.name};
    for (const auto& arg : sub.args) named.arguments.push_back({.id = arg.id, .long_name = arg.long_name()});
    names->subcommands.push_back(std::move(named));
  }
  // Read each time it is asked: true only with a release source that has at least one key.
  names->updates_set_up = [] {
    const auto source = release_source_from_settings();
    return source && !source->keys.empty();
  };
  return names;
}

}  // namespace

WebTaskStarter web_task_starter() {
  // Each start builds the pages' command-names table once and shares it with every page binding of
  // that start.
  return [](WebTaskStart start) {
    const PageChrome& chrome = process_page_chrome();
    serve_web(std::move(start), {},
              WebHooks{.pages = [commands = command_names()](std::shared_ptr<ServerContext> server) {
                         return page_route_bindings(std::move(server), commands);
                       },
                       .login_page = login_page_renderer(chrome),
                       .not_found_page = not_found_page(chrome)});
  };
}

void log_failed_service(const CliError& error, bool is_service, sys::SystemLog& log) {
  // Outside a service nothing is logged; a ServeError that is a restart is not logged either.
  if (!is_service) return;
  if (const auto* serve = std::get_if<ServeError>(&error.reason); serve && std::holds_alternative<Restarting>(serve->reason)) {
    return;
  }
  log.write_error(to_long_text(error));
}

std::expected<ResultLevel, CliError> serve_command(const command::Serve& command, const AddToPath& add_to_path,
                                                   const sys::TcpExchangeLimits& probe_limits) {
  auto served = serve_until_stopped(command, add_to_path, probe_limits);
  // Whether this is a service is read from the environment only when serving failed; the error is
  // still returned.
  if (!served) log_failed_service(served.error(), sys::ServiceManager::from_environment().is_service, sys::system_log());
  return served;
}

std::expected<ResultLevel, CliError> serve_until_stopped(const command::Serve& command, const AddToPath& add_to_path,
                                                         const sys::TcpExchangeLimits& probe_limits) {
  QT_TRY_VOID_WITH(check_settings(), wrap_error<CliError>);
  // Without a listen setting the setting's default value is used.
  const std::string listen = read_setting(setting::LISTEN).value_or(std::string(*setting::LISTEN.default_value));
  if (command.open) {
    const auto opened = QT_TRY_WITH(open_web_ui(listen, [](std::string_view url) { return open_on_desktop(url); },
                                                probe_limits),
                                    wrap_error<CliError>);
    // An opened UI ends the command without serving; a NotOpened state becomes an error, and any
    // other state falls through to serving.
    if (opened.state == OpenedUi::State::Opened) return ResultLevel::Success;
    if (opened.state == OpenedUi::State::NotOpened) {
      // The code went nowhere; the token is what logs in, and its file is named, never shown.
      std::optional<std::string> file;
      // The token file is named only when no admin token is set in the settings.
      if (!read_setting(setting::ADMIN_TOKEN)) {
        const auto folder = QT_TRY_WITH(state_dir(), wrap_error<CliError>);
        file = (folder / admin_token_file_name).string();
      }
      return std::unexpected(CliError{ServeError{Fault{Fault::NoBrowser{opened.base_url, std::move(file)}}}});
    }
  }
  const auto folder = QT_TRY_WITH(state_dir(), wrap_error<CliError>);
  ProcessShellOptions shell = process_shell_options(folder);
  shell.tray = tray_starter(TrayOptions{.write_autostart = autostart_entry_writer(),
                                        .opener = [](std::string_view url) { return open_on_desktop(url); }});
  // The shell calls `run_server_for` with the tray link it started; its error becomes the
  // command's error.
  QT_TRY_VOID_WITH(
      process_shell(
          ServeArgs{.listen = listen, .open = command.open},
          [&](const ServeArgs& args, std::optional<TrayLink> tray) { return run_server_for(args, std::move(tray), add_to_path); },
          shell),
      wrap_error<CliError>);
  return ResultLevel::Success;
}

}  // namespace quarrytide
