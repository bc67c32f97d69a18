// HTML escaping of text placed in an element or an attribute. Pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace quarrytide {

// Appends `text` with exactly five characters replaced by decimal references: `"` &#34;,
// `&` &#38;, `'` &#39;, `<` &#60;, `>` &#62;. Everything else passes unchanged.
void append_html_escaped(std::string& out, std::string_view text);
std::string html_escaped(std::string_view text);

}  // namespace quarrytide
