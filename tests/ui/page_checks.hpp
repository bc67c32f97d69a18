// Checks of rendered pages shared by the page tests: whether a text holds a part and how often,
// that a page parses without a single error in html5lib's strict mode, and that it holds nothing
// the content security policy ('self') would block.
#pragma once

#include <string>
#include <string_view>

#include "support/process.hpp"

namespace quarrytide {

inline bool has(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// What the page's `main` element holds.
inline std::string main_content(const std::string& page) {
  const auto open = page.find("<main");
  const auto begin = page.find('>', open) + 1;
  return page.substr(begin, page.find("</main>") - begin);
}

inline std::size_t count(const std::string& text, std::string_view part) {
  std::size_t found = 0;
  for (std::size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++found;
  return found;
}

// The parser's first error, or empty when the document parses cleanly.
inline std::string html5_parse_error(const std::string& document) {
  static constexpr const char* script =
      "import sys, html5lib\n"
      "try:\n"
      "    html5lib.HTMLParser(strict=True).parse(sys.stdin.buffer.read())\n"
      "except Exception as error:\n"
      "    print(repr(error)); sys.exit(1)\n";
  ProgramOptions options;
  options.input = document;
  const auto result = run_program({"/usr/bin/python3", "-c", script}, options);
  return result.exit_code == 0 ? std::string() : result.out + result.err;
}

// The same for a fragment that htmx swaps into a page: parsed inside a minimal document.
inline std::string html5_fragment_parse_error(const std::string& fragment) {
  return html5_parse_error("<!DOCTYPE html><html lang=\"en\"><title>t</title>" + fragment);
}

// What a page must not hold under a 'self' policy: inline script or style, an event handler
// attribute, a javascript: address. Empty when there is none.
inline std::string inline_code_in(const std::string& page) {
  for (std::size_t at = 0; (at = page.find("<script", at)) != std::string::npos; ++at) {
    const auto end = page.find('>', at);
    if (page.compare(end + 1, 9, "</script>") != 0 || page.substr(at, end - at).find(" src=") == std::string::npos) {
      return "inline script at " + std::to_string(at);
    }
  }
  for (const char* forbidden : {"<style", " style=", "javascript:"}) {
    if (const auto at = page.find(forbidden); at != std::string::npos) return std::string(forbidden) + " at " + std::to_string(at);
  }
  for (std::size_t at = 0; (at = page.find(" on", at)) != std::string::npos; ++at) {
    std::size_t end = at + 3;
    while (end < page.size() && page[end] >= 'a' && page[end] <= 'z') ++end;
    if (end > at + 3 && end < page.size() && page[end] == '=') return "handler attribute at " + std::to_string(at);
  }
  return {};
}

}  // namespace quarrytide
