// The login page: a form that asks for the admin token and says where to find it. The web core
// checks the token; this renders the form and the page around it.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "server/tokens.hpp"
#include "ui/page_frame.hpp"
#include "ui/template.hpp"
#include "web/login.hpp"

namespace quarrytide {

// The setting that holds the admin token when it does not come from the token file.
inline constexpr std::string_view admin_token_setting = "QUARRYTIDE_ADMIN_TOKEN";

struct LoginForm {
  std::string host;                       // the computer's name; empty when unknown
  std::optional<std::string> token_file;  // the generated token's file; none when the setting holds it
  bool wrong = false;                     // the previous attempt gave a wrong token
};

// Appends the form to `out`.
[[nodiscard]] std::expected<void, TemplateError> render_login_form(const LoginForm& form, std::string_view base,
                                                                   std::string& out);

// The whole login page: the form in the base page, titled "Log in | Quarrytide", without live
// updates or the logout button.
[[nodiscard]] std::expected<std::string, TemplateError> render_login_page(const PageChrome& chrome,
                                                                          const LoginForm& form,
                                                                          std::string_view base);

// The web layer's login page drawn by these pages: the form of the tokens' hint in the base page of
// `chrome`; a page that fails to render gives the failure's text.
LoginPageRenderer login_page_renderer(PageChrome chrome);

}  // namespace quarrytide
