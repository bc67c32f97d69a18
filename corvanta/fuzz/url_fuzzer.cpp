// Reads arbitrary text as a URL, a redirect reference and a proxy value.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <corvanta/http1/url.hpp>
#include <corvanta/net/proxy.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvanta;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Only text that reads as an absolute URL reaches the proxy choice, where the same text also
  // serves as the NO_PROXY list, so its entries can match the URL's own host.
  if (const auto url = parse_absolute_url(text)) {
    (void)url_authority(*url);
    (void)proxy_for_url(ProxySettings{parse_no_proxy(text), parse_proxy_url("p:1"), parse_proxy_url("p:1")}, *url);
  }
  // Built once on the first call and kept for every later input, so each reference resolves
  // against the same https base.
  static const HttpUrl base = *parse_absolute_url("https://h/a/b?c");
  (void)resolve_url_reference(base, text);
  (void)parse_proxy_url(text);
  return 0;
}
