#include "services/macosx.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>

#include <corvanta/redact.hpp>
#include "services/options.hpp"
#include <corvanta/url.hpp>
#include <corvanta/url_list.hpp>

namespace corvanta {

namespace {

struct MacOsxConfig {
  std::optional<std::string> sound;
  std::optional<std::string> click;
  std::optional<std::string> sender;
  std::optional<std::uint8_t> version;
  bool include_image = true;
};

class MacOsx final : public Service {
 public:
  explicit MacOsx(MacOsxConfig config) : config_(std::move(config)) {}

  std::string describe() const override {
    // The doubled braces are literal braces in the fmt pattern. The optional texts and the version
    // are written as Some(...) or None.
    return fmt::format("MacOSX {{ include_image: {}, sound: {}, click: {}, sender: {}, version: {} }}",
                       config_.include_image, debug_optional_text(config_.sound), debug_optional_text(config_.click),
                       debug_optional_text(config_.sender),
                       config_.version ? fmt::format("Some({})", *config_.version) : "None");
  }

  Plan send(SendContext& /*context*/, const PieceContext& /*piece*/) const override {
    return Plan::fail(Error::Unsupported{"macOS notifications are only available on macOS"});
  }

 private:
  MacOsxConfig config_;
};

}  // namespace

std::expected<std::unique_ptr<Service>, Error> parse_macosx_url(const NotifyUrl& url) {
  const ServiceDescriptor& descriptor = *find_builtin_service("macosx");
  MacOsxConfig config;
  // A missing option and an empty one both become nothing, and only a non-empty value is
  // percent-decoded, so "sound=" with no text leaves the sound unset.
  const auto text = [&](std::string_view key) -> std::optional<std::string> {
    const auto value = find_query_value(descriptor, url, key);
    if (!value || value->empty()) return std::nullopt;
    return percent_decode(*value);
  };
  if (const auto version = text("version")) {
    const auto number = parse_int_option(*version);
    // A non-numeric text and any number other than 2 or 3 both give the Config error. The
    // narrowing cast below therefore only ever sees 2 or 3.
    if (!number || (*number != 2 && *number != 3)) {
      return std::unexpected(
          Error::Config{std::string(descriptor.name), "the terminal-notifier version specified is invalid"});
    }
    config.version = static_cast<std::uint8_t>(*number);
  }
  config.include_image = option_flag(descriptor, url, "image");
  config.sound = text("sound");
  config.click = text("click");
  config.sender = text("sender");
  return std::make_unique<MacOsx>(std::move(config));
}

}  // namespace corvanta
