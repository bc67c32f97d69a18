#include "server/open_web_ui.hpp"

#include "server/health_probe.hpp"
#include "state/state_store.hpp"
#include "sys/listen_address.hpp"
#include "sys/listener.hpp"

namespace quarrytide {

std::expected<OpenedUi, ServeError> open_web_ui(std::string_view listen, const DesktopOpener& opener,
                                            const sys::TcpExchangeLimits& limits) {
  auto addresses = sys::resolve_listen_address(listen);
  if (!addresses) return std::unexpected(ServeError{addresses.error()});
  if (addresses->empty() || !health_probe(listen, limits)) return OpenedUi{};
  auto store = open_state_store();
  if (!store) return std::unexpected(ServeError{std::move(store.error())});
  auto first = sys::address_text(addresses->front());
  if (!first) return std::unexpected(ServeError{first.error()});
  OpenedUi running{.state = OpenedUi::State::Opened, .base_url = ui_base_url(first->address, first->port)};
  auto opened = open_login_page(running.base_url, *store, opener);
  if (!opened) return std::unexpected(ServeError{std::move(opened.error())});
  if (!*opened) running.state = OpenedUi::State::NotOpened;
  return running;
}

}  // namespace quarrytide
