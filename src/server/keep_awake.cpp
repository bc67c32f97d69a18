#include "server/keep_awake.hpp"

#include <string>

#include "base/i18n.hpp"
#include "base/settings.hpp"
#include "runs/events.hpp"

namespace quarrytide {

sys::KeepAwake keep_awake_for_run(std::string_view collection) {
  if (!read_bool_setting(setting::KEEP_AWAKE).value_or(true)) return {};
  auto request =
      sys::KeepAwake::request(message_text_with_args("server-keep-awake-why", {{"collection", std::string(collection)}}));
  if (request) return std::move(*request);
  // The event logs itself only the first time in the process.
  emit_server_event(collection, server_event::NotKeptAwake{request.error().message()});
  return {};
}

}  // namespace quarrytide
