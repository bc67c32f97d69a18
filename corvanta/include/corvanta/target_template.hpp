// Target templates: notification URLs whose parts name variables known only at send time (a host,
// a token, a user). While held, each variable reference stands in the URL as an opaque placeholder
// token ("a" nonce "t" number "z") so that URL parsing leaves it alone; every send expands the
// template into a fresh target with the send's values, the template's defaults or
// CORVANTA_TEMPLATE_ settings. Also the path expansion of a storage-path override. Templates are
// read-only once made and may be expanded from any thread.
#pragma once

#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <corvanta/error.hpp>
#include <corvanta/tag.hpp>
#include <corvanta/target.hpp>
#include <corvanta/url.hpp>

namespace corvanta {

struct PlaceholderSet {
  std::string nonce;
  std::vector<std::string> names;  // token n stands for names[n]
};

using TemplateVariables = std::map<std::string, std::string, std::less<>>;

// Each token whose name has a value is replaced by it; anything else stays as written.
[[nodiscard]] std::string substitute_placeholders(const PlaceholderSet& set, std::string_view text,
                                                  const TemplateVariables& values);
// The name a whole token stands for.
[[nodiscard]] std::optional<std::string> placeholder_name(const PlaceholderSet& set, std::string_view token);
// The text of token number `index`.
[[nodiscard]] std::string placeholder_token(const PlaceholderSet& set, std::size_t index);

struct TemplateVariable {
  std::string name;  // lower case
  std::optional<std::string> default_value;
};

struct TemplateSpec {
  PlaceholderSet placeholders;
  std::vector<TemplateVariable> declarations;
};

struct TargetTemplate {
  NotifyUrl url;  // variable references stand as placeholder tokens
  std::optional<std::vector<std::string>> wanted;
  std::vector<Tag> tags;
  std::vector<AssetOverride> asset_overrides;
  const ServiceDescriptor* descriptor = nullptr;
  std::shared_ptr<const TemplateSpec> spec;
  std::shared_ptr<const CustomNotifyCallback> callback;
};

struct TemplateValues {
  std::optional<std::map<std::string, std::string, std::less<>>> environment;  // instead of the process's
  std::vector<std::pair<std::string, std::string>> values;
  bool allow_environment = true;
};

inline constexpr std::size_t template_value_max_characters = 1024;
inline constexpr std::size_t template_url_max_bytes = 8192;

// The variables by lower-case name, or the name of the first one that cannot be resolved.
[[nodiscard]] std::expected<TemplateVariables, std::string> load_template_variables(
    const TemplateValues& values, const std::vector<TemplateVariable>& declarations,
    const std::optional<std::vector<std::string>>& wanted);
// At most 1024 characters, none of U+0000..U+001F, U+007F, U+2028, U+2029; else the name.
[[nodiscard]] std::expected<std::string, std::string> check_template_value(std::string_view name,
                                                                           std::string value);

[[nodiscard]] std::expected<DeliveryTarget, Error> expand_target_templates(const TargetTemplate& target_template,
                                                                           const TemplateValues& values);

// Replaces %NAME%, ${NAME} and $NAME from the process environment ("$$" and "%%" escape, single
// quotes protect) and makes a relative result absolute.
[[nodiscard]] std::string expand_path_text(std::string_view text);

}  // namespace corvanta
