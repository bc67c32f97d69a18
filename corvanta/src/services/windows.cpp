#include "services/windows.hpp"

#include <fmt/format.h>

#include "services/options.hpp"
#include <corvanta/url.hpp>
#include <corvanta/url_list.hpp>

namespace corvanta {

namespace {

class Windows final : public Service {
 public:
  // Duration and image flag are kept only for describe; send never reads them.
  Windows(std::uint64_t duration, bool include_image) : duration_(duration), include_image_(include_image) {}

  std::string describe() const override {
    return fmt::format("Windows {{ duration: {}, include_image: {} }}", duration_, include_image_);
  }

  Plan send(SendContext& /*context*/, const PieceContext& /*piece*/) const override {
    return Plan::fail(Error::Unsupported{"Windows notifications are only available on Windows"});
  }

 private:
  std::uint64_t duration_;
  bool include_image_;
};

}  // namespace

std::expected<std::unique_ptr<Service>, Error> parse_windows_url(const NotifyUrl& url) {
  // The built-in "windows" descriptor must be registered: the lookup result is dereferenced
  // without a check.
  const ServiceDescriptor& descriptor = *find_builtin_service("windows");
  std::int64_t duration = 12;
  if (const auto value = find_query_value(descriptor, url, "duration"); value && !value->empty()) {
    if (const auto number = parse_int_option(*value); number && *number > 0) duration = *number;
  }
  // The duration is at least 1 here, so the cast to unsigned keeps its value.
  return std::make_unique<Windows>(static_cast<std::uint64_t>(duration), option_flag(descriptor, url, "image"));
}

}  // namespace corvanta
