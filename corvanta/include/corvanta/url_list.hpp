// Notification URL lists: one text holding several URLs separated by blanks, commas, semicolons
// or line breaks, cut into single URLs, each turned into a delivery target of the service its
// scheme names (built-in services first, then the caller's registrations, then the services'
// readers of their own web addresses). The scheme index is built once and read-only after.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <corvanta/error.hpp>
#include <corvanta/service.hpp>
#include <corvanta/target.hpp>

namespace corvanta {

// The URL texts of a list, in order.
[[nodiscard]] std::vector<std::string> split_url_list(std::string_view text);

// Appends a target per usable URL to `targets` and returns one error per unusable one, each
// under the URL's redacted form.
[[nodiscard]] std::vector<Error> parse_url_list(std::vector<DeliveryTarget>& targets,
                                                std::span<const CustomScheme> custom_schemes, std::string_view text);

// What reading one URL of a list found: the error that makes it unusable, else the warnings of
// the options that its reading dropped (an unknown "format", a recipient the service refuses).
struct UrlCheck {
  std::optional<Error> error;
  std::vector<std::string> warnings;
};

// Reads every URL of the list as `parse_url_list` does and keeps no target: one check per URL,
// in the list's order. Sends nothing.
[[nodiscard]] std::vector<UrlCheck> check_url_list(std::span<const CustomScheme> custom_schemes, std::string_view text);

[[nodiscard]] std::expected<DeliveryTarget, Error> build_target_from_text(std::string_view text,
                                                                          std::span<const CustomScheme> custom_schemes);

// The scheme in ASCII lower case: 1 to 32 ASCII letters or digits directly followed by "://".
[[nodiscard]] std::optional<std::string> url_scheme_of(std::string_view text);

[[nodiscard]] const ServiceDescriptor* find_service_for_scheme(std::string_view scheme,
                                                               std::span<const CustomScheme> custom_schemes);
// The built-in service of a scheme, compared without regard to ASCII case.
[[nodiscard]] const ServiceDescriptor* find_builtin_service(std::string_view scheme);

}  // namespace corvanta
