#include "server/open_web_ui.hpp"

#include "server/health_probe.hpp"
#include "state/state_store.hpp"
#include "sys/listen_address.hpp"
#include "sys/listener.hpp"

namespace quarrytide {

std::expected<bool, ServeError> open_web_ui(std::string_view listen, const DesktopOpener& opener,
                                            const sys::TcpExchangeLimits& limits) {
  auto addresses = sys::resolve_listen_address(listen);
  if (!addresses) return std::unexpected(ServeError{addresses.error()});
  if (addresses->empty()) return false;
  if (!health_probe(listen, limits)) return false;
  auto store = open_state_store();
  if (!store) return std::unexpected(ServeError{std::move(store.error())});
  auto first = sys::address_text(addresses->front());
  if (!first) return std::unexpected(ServeError{first.error()});
  auto link = login_link(ui_base_url(first->address, first->port), *store);
  if (!link) return std::unexpected(ServeError{std::move(link.error())});
  (void)opener(*link);
  return true;
}

}  // namespace quarrytide
