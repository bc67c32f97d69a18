// The login page: the small file that sends a browser on this computer on to its login link. It is
// written outside the web UI (by the server, the installer and the tray), so it lives in a module
// of its own that they all can use.
#pragma once

#include <string>
#include <string_view>

namespace quarrytide {

// The login page's content for a login link: a meta refresh to the link (no script, so that the
// security policy of the pages holds) and the link itself for a browser that does not follow it.
std::string login_page_html(std::string_view link);

}  // namespace quarrytide
