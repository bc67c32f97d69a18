/*
 * Logs in to a running test server and scrapes the results with regexes: log_in_to_serve posts the
 * token through curl and picks out the session cookie, and link_in_login_page reads the target of
 * a page's meta refresh.
 */
#include "support/web_login.hpp"

#include <regex>

#include "support/process.hpp"
#include "support/temporary_folder.hpp"

namespace quarrytide {

std::optional<std::string> log_in_to_serve(std::string_view base_url, std::string_view token) {
  // -i puts the response headers into out for the regex, and --data-urlencode sends the token as a
  // POST form.
  const auto answer = run_program({"/usr/bin/curl", "-s", "-i", "--max-time", "10", "--data-urlencode",
                                   "token=" + std::string(token), std::string(base_url) + "login"});
  // Needs the header at the start of a line and a quarrytide cookie, optionally with the __Host-
  // prefix, whose value is 64 hex digits followed by ";". The capture group is the "name=value"
  // text.
  const std::regex cookie("\r\nset-cookie:[ \t]*((?:__Host-)?quarrytide=[0-9a-f]{64});", std::regex::icase);
  std::smatch found;
  if (!std::regex_search(answer.out, found, cookie)) return std::nullopt;
  return found[1].str();
}

std::string link_in_login_page(const std::string& page_path) {
  const std::string page = read_text_file(page_path);
  std::smatch found;
  // Matches only this exact attribute order, quoting and "0;url=" spelling.
  if (!std::regex_search(page, found, std::regex("<meta http-equiv=\"refresh\" content=\"0;url=([^\"]+)\">"))) {
    return {};
  }
  return found[1].str();
}

}  // namespace quarrytide
