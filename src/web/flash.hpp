// The flash block: the short message that htmx puts into a page's flash holder ("#flash"), for
// an action's notice and for an error answer to an htmx request.
#pragma once

#include <string>
#include <string_view>

#include "server/notice.hpp"
#include "web/web_message.hpp"

namespace quarrytide {

struct Flash {
  std::string message;
  std::string_view level;  // "success", "warning" or "failure"
};

// `<div class="flash LEVEL">MESSAGE</div>`, level and message HTML-escaped.
std::string render_flash(const Flash& flash);

// The flash block of `flash` as an HTML answer of `status`, with "hx-retarget: #flash" and
// "hx-reswap: innerHTML" so that the block lands in the flash holder whatever element asked.
WebResponse flash_block_response(const Flash& flash, unsigned status = 200);

// The notice's block, in the current language, at its level.
WebResponse flash_response(const Notice& notice, unsigned status = 200);

}  // namespace quarrytide
