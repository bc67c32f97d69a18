/*
 * Builds the bytes of outgoing request heads. validate_request_headers checks the caller's header
 * names and values. write_request_head writes the request line and a Host line unless the caller
 * gave one, then copies the caller's headers except Content-Length and Transfer-Encoding. After
 * those it adds the defaults the caller left out and a Content-Length taken from the body.
 * write_connect_request builds a tunnel head and brackets a host that contains a colon.
 */
#include "http1/request_head.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "text/base64.hpp"
#include "text.hpp"

namespace corvanta {
namespace {

// Token characters are letters, digits and the listed symbols; "X-Id" passes, and "X Id" fails on
// the space.
bool is_token_character(char c) {
  return is_ascii_letter(c) || is_ascii_digit(c) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Quotes a header name for an error message and escapes the quote, the backslash and control
// bytes, so the message stays on one printable line; byte 0x01 becomes \x01.
std::string quoted_for_message(std::string_view name) {
  std::string out = "'";
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\'' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (byte < 0x20 || byte == 0x7F) {
      out += fmt::format("\\x{:02x}", byte);
    } else {
      out.push_back(c);
    }
  }
  out.push_back('\'');
  return out;
}

bool has_header(const std::vector<Header>& headers, std::string_view name) {
  // The comparison ignores case, so a caller's "HOST" header suppresses the default Host line.
  return std::any_of(headers.begin(), headers.end(),
                     [&](const Header& header) { return equals_ignoring_ascii_case(header.name, name); });
}

void append_line(std::string& out, std::string_view name, std::string_view value) {
  out.append(name);
  out.append(": ");
  out.append(value);
  out.append("\r\n");
}

std::string bracketed_host(std::string_view host) {
  // A colon can only come from an IPv6 literal, which must be bracketed before ":port" is
  // appended.
  if (host.find(':') != std::string_view::npos) return fmt::format("[{}]", host);
  return std::string(host);
}

}  // namespace

std::optional<std::string> validate_request_headers(const std::vector<Header>& headers) {
  for (const auto& header : headers) {
    // Every name is checked before any value, so a bad name is reported even when an earlier
    // header has a bad value.
    if (header.name.empty() || !std::all_of(header.name.begin(), header.name.end(), is_token_character)) {
      return "invalid header name " + quoted_for_message(header.name);
    }
  }
  for (const auto& header : headers) {
    // The explicit length of 3 keeps the NUL in the set; without it the literal would end at that
    // NUL.
    if (header.value.find_first_of(std::string_view("\0\r\n", 3)) != std::string::npos) {
      return "invalid value for header " + header.name;
    }
  }
  return std::nullopt;
}

std::string write_request_head(std::string_view user_agent, Method method, const HttpUrl& url,
                               const std::vector<Header>& headers, std::string_view body,
                               const std::optional<ProxyEndpoint>& proxy) {
  constexpr std::size_t shared_write_limit = 16384;
  std::string out;
  // A body of 1,000 bytes reserves 1,256; a body of 100,000 bytes reserves only 16,640.
  out.reserve(body.size() < shared_write_limit ? body.size() + 256 : shared_write_limit + 256);

  const auto authority = url_authority(url);
  const std::string target = proxy ? fmt::format("http://{}{}", authority, url.path_and_query) : url.path_and_query;
  out += fmt::format("{} {} HTTP/1.1\r\n", method_name(method), target);
  if (!has_header(headers, "host")) append_line(out, "Host", authority);
  for (const auto& header : headers) {
    // These are dropped because the client sets Content-Length itself from the body and never
    // sends chunked.
    if (equals_ignoring_ascii_case(header.name, "content-length") ||
        equals_ignoring_ascii_case(header.name, "transfer-encoding")) {
      continue;
    }
    append_line(out, header.name, header.value);
  }
  if (!has_header(headers, "user-agent")) append_line(out, "User-Agent", user_agent);
  if (!has_header(headers, "accept")) append_line(out, "Accept", "*/*");
  if (url.credentials && !has_header(headers, "authorization")) {
    append_line(out, "Authorization",
                "Basic " + base64_encode(url.credentials->user + ":" + url.credentials->password));
  }
  if (proxy && proxy->authorization && !has_header(headers, "proxy-authorization")) {
    append_line(out, "Proxy-Authorization", *proxy->authorization);
  }
  // POST, PUT and PATCH get "Content-Length: 0" even with an empty body; a GET with no body gets
  // none.
  if (!body.empty() || method == Method::Post || method == Method::Put || method == Method::Patch) {
    append_line(out, "Content-Length", std::to_string(body.size()));
  }
  out.append("\r\n");
  return out;
}

std::string write_connect_request(const HttpUrl& target, const ProxyEndpoint& proxy) {
  const auto host_and_port = fmt::format("{}:{}", bracketed_host(target.host), target.port);
  // The Host line repeats the authority-form target, brackets and port included.
  auto out = fmt::format("CONNECT {} HTTP/1.1\r\nHost: {}\r\n", host_and_port, host_and_port);
  if (proxy.authorization) out += fmt::format("Proxy-Authorization: {}\r\n", *proxy.authorization);
  out += "\r\n";
  return out;
}

}  // namespace corvanta
