#include "server/login_link.hpp"

#include <fmt/core.h>

#include "base/hex.hpp"
#include "runs/events.hpp"
#include "state/logins.hpp"

namespace quarrytide {

std::string ui_base_url(std::string_view address, std::uint16_t port) {
  if (address == "0.0.0.0") address = "127.0.0.1";
  if (address == "::") address = "::1";
  if (address.find(':') != std::string_view::npos) return fmt::format("http://[{}]:{}/", address, port);
  return fmt::format("http://{}:{}/", address, port);
}

std::expected<std::string, Fault> login_link(std::string_view base_url, const StateStore& store,
                                             const sys::RandomSource& random) {
  auto code = random_hex(random, 32);
  if (!code) return std::unexpected(code.error());
  const Timestamp expiry = store.clock->clock_now() + login_code_lifetime;
  if (auto kept = record_login_code(store, sha256_hex(*code), expiry); !kept) {
    return std::unexpected(Fault{Fault::NoLoginCode{std::move(kept.error())}});
  }
  return fmt::format("{}login#{}", base_url, *code);
}

std::expected<bool, StateError> take_login_link_code(const StateStore& store, std::string_view code) {
  if (code.empty()) return false;
  return take_login_code(store, sha256_hex(code));
}

void open_ui_logged_in(std::string_view base_url, const Tokens& tokens, bool open, const StateStore& store,
                       const DesktopOpener& opener, const sys::RandomSource& random) {
  if (open) {
    auto link = login_link(base_url, store, random);
    if (!link) {
      emit_server_event(std::nullopt, server_event::NotOpened{fault_chain_text(link.error())});
    } else if (opener(*link)) {
      emit_server_event(std::nullopt, server_event::ServingOpened{std::string(base_url)});
      return;
    }
  }
  emit_server_event(std::nullopt, serving_event(base_url, tokens));
}

}  // namespace quarrytide
