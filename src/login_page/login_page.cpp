/*
 * Builds the login page by hand, HTML-escaping the link for both the refresh target and the
 * anchor, and also escaping the localized button text.
 */
#include "login_page/login_page.hpp"

#include "base/html_escape.hpp"
#include "base/i18n.hpp"

namespace quarrytide {

std::string login_page_html(std::string_view link) {
  std::string page = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><meta http-equiv=\"refresh\" content=\"0;url=";
  append_html_escaped(page, link);
  page += "\"><meta name=\"referrer\" content=\"no-referrer\"><title>Quarrytide</title></head>\n<body><a href=\"";
  append_html_escaped(page, link);
  page += "\">";
  append_html_escaped(page, message_text("button-log-in"));
  page += "</a></body></html>\n";
  return page;
}

}  // namespace quarrytide
