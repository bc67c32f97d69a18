/*
 * Builds the flash block as escaped HTML and wraps it in an htmx answer; flash_response first
 * turns a notice into a Flash, then takes the same path.
 */
#include "web/flash.hpp"

#include "base/html_escape.hpp"

namespace quarrytide {

std::string render_flash(const Flash& flash) {
  std::string out = "<div class=\"flash ";
  // The level lands inside the class attribute, so it is escaped just like the message.
  append_html_escaped(out, flash.level);
  out += "\">";
  append_html_escaped(out, flash.message);
  out += "</div>";
  return out;
}

WebResponse flash_block_response(const Flash& flash, unsigned status) {
  WebResponse response;
  response.status = status;
  response.headers.set("content-type", "text/html; charset=utf-8");
  response.headers.set("hx-retarget", "#flash");
  response.headers.set("hx-reswap", "innerHTML");
  response.body = render_flash(flash);
  return response;
}

WebResponse flash_response(const Notice& notice, unsigned status) {
  return flash_block_response(Flash{notice_message(notice), notice_level(notice)}, status);
}

}  // namespace quarrytide
