/*
 * Resolves the listen text and probes it; only when a server answers does it open the state store
 * and hand a login page for the first resolved address to the opener.
 */
#include "server/open_web_ui.hpp"

#include "base/try.hpp"
#include "server/health_probe.hpp"
#include "state/state_store.hpp"
#include "sys/listen_address.hpp"
#include "sys/listener.hpp"

namespace quarrytide {

std::expected<OpenedUi, ServeError> open_web_ui(std::string_view listen, const DesktopOpener& opener,
                                            const sys::TcpExchangeLimits& limits) {
  const auto addresses = QT_TRY_WITH(sys::resolve_listen_address(listen), wrap_error<ServeError>);
  // No resolved address or no answer yields the default `NoServer`, with no store opened.
  if (addresses.empty() || !health_probe(listen, limits)) return OpenedUi{};
  const auto store = QT_TRY_WITH(open_state_store(), wrap_error<ServeError>);
  const auto first = QT_TRY_WITH(sys::address_text(addresses.front()), wrap_error<ServeError>);
  // `Opened` is set first and downgraded when the opener refuses the page.
  OpenedUi running{.state = OpenedUi::State::Opened, .base_url = ui_base_url(first.address, first.port)};
  const bool opened = QT_TRY_WITH(open_login_page(running.base_url, store, opener), wrap_error<ServeError>);
  if (!opened) running.state = OpenedUi::State::NotOpened;
  return running;
}

}  // namespace quarrytide
