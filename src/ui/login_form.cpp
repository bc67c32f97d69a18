/*
 * Renders the admin-token login form and its full page, and builds the renderer that the web layer
 * calls to draw the login page. The hint says where the token lives: the named file when there is
 * one, else the setting. The renderer fills the host and token file from its captured chrome and
 * the current tokens, then turns any template failure into text.
 */
#include "ui/login_form.hpp"

#include "base/i18n.hpp"
#include "base/try.hpp"
#include "server/route.hpp"
#include "ui/page_templates.hpp"
#include "ui/page_texts.hpp"

namespace quarrytide {

std::expected<void, TemplateError> render_login_form(const LoginForm& form, std::string_view base,
                                                     std::string& out) {
  // A token file takes precedence over the setting in the hint.
  const std::string hint = form.token_file
                               ? hint_text(HintText::TokenIn, {{"host", form.host}, {"file", *form.token_file}})
                               : hint_text(HintText::TokenSet, {{"host", form.host}, {"key", admin_token_setting}});
  RenderValues values;
  values.set("base", base)
      .set("login_link", page_link_path(Route{.kind = RouteKind::Login}))
      .set("hint", hint)
      .set("wrong", form.wrong);
  return render_page_template("login_form.html", values, out);
}

std::expected<std::string, TemplateError> render_login_page(const PageChrome& chrome, const LoginForm& form,
                                                            std::string_view base) {
  std::string content;
  QT_TRY_VOID(render_login_form(form, base, content));
  // The page is drawn without live updates and as logged out, so it has no events link and no
  // logout button.
  return wrap_in_layout(chrome, button_text(ButtonText::LogIn), std::nullopt, false, base, std::move(content));
}

LoginPageRenderer login_page_renderer(PageChrome chrome) {
  return [chrome = std::move(chrome)](const Tokens& tokens, bool wrong,
                                      std::string_view base) -> std::expected<std::string, std::string> {
    // An unknown host is shown with the catalog's label for this computer.
    LoginForm form{.host = chrome.host.empty() ? message_text("label-this-computer") : chrome.host, .wrong = wrong};
    if (tokens.admin_token_file) form.token_file = tokens.admin_token_file->string();
    // A template error becomes its text, which is the renderer's failure type.
    return QT_TRY_WITH(render_login_page(chrome, form, base), to_text);
  };
}

}  // namespace quarrytide
