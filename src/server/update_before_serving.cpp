#include "server/update_before_serving.hpp"

#include "sys/child_process.hpp"
#include "sys/platform.hpp"

namespace quarrytide {

UpdateBeforeServing with_system_restart(UpdateBeforeServing update) {
  update.executable_path = [] { return sys::running_executable(); };
  update.spawn = [](const std::filesystem::path& program, const std::vector<std::string>& arguments) {
    return sys::spawn_detached(program, arguments);
  };
  return update;
}

std::expected<AfterUpdate, std::variant<Fault, Restarting>> update_before_serving(const UpdateBeforeServing& update) {
  using Failure = std::variant<Fault, Restarting>;
  const auto executable = update.executable_path();
  if (!executable) return std::unexpected(Failure(Fault{Fault::NoExecutable{}}));

  auto outcome = update.self_update();
  if (!outcome) {
    emit_update_event(update_event::NotUpdated{outcome.error()});
  } else {
    emit_update_event(*outcome);
    if (std::holds_alternative<update_event::Updated>(*outcome)) {
      if (update.is_service) return std::unexpected(Failure(Restarting{}));
      if (update.release_stop_socket) update.release_stop_socket();
      if (auto started = update.spawn(*executable, update.arguments); !started) {
        return std::unexpected(Failure(Fault{Fault::NotRestarted{executable->string(), started.error()}}));
      }
      return AfterUpdate::Restarted;
    }
  }
  if (auto downloaded = update.download_rustic(); !downloaded) {
    emit_update_event(update_event::NotUpdated{downloaded.error()});
  }
  return AfterUpdate::Serve;
}

}  // namespace quarrytide
