// The command `serve [--open]`: with `--open` and a server already answering at the listen
// address, that server's UI opens in the browser and nothing more happens; otherwise the process
// shell runs the server until it is stopped.
#pragma once

#include <expected>

#include "cli/cli_error.hpp"
#include "cli/parsed_command.hpp"
#include "runs/run_vocabulary.hpp"
#include "server/web_task.hpp"
#include "sys/system_log.hpp"
#include "sys/tcp_exchange.hpp"
#include "update/rustic_download.hpp"

namespace quarrytide {

// The web task the server runs.
WebTaskStarter web_task_starter();

// A service (started by systemd) that fails leaves one entry in the system log, the error with
// its causes; an end by `Restarting` after an update is no failure.
[[nodiscard]] std::expected<ResultLevel, CliError> serve_command(const command::Serve& command,
                                                                 const AddToPath& add_to_path,
                                                                 const sys::TcpExchangeLimits& probe_limits);

// The same without the system log's entry.
[[nodiscard]] std::expected<ResultLevel, CliError> serve_until_stopped(const command::Serve& command,
                                                                       const AddToPath& add_to_path,
                                                                       const sys::TcpExchangeLimits& probe_limits);

// The entry of a failed service run: one, unless the process is no service or it is restarting.
void log_failed_service(const CliError& error, bool is_service, sys::SystemLog& log);

}  // namespace quarrytide
