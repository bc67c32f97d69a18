/*
 * Expands a notification target template into a ready delivery target. Template text carries
 * placeholder tokens of the form "a", the set's nonce, "t", a decimal index, "z", and the index
 * picks a variable name from the placeholder set. load_template_variables fills those variables in
 * three steps: first given values, then declaration defaults, then "CORVANTA_TEMPLATE_" settings.
 * expand_target_templates then substitutes every URL part of a copy of the template URL, may split
 * credentials or a port out of substituted text, builds the service and adds the template's tags
 * and asset overrides. expand_path_text is separate: it expands environment references in a path
 * and anchors a relative result at the working directory.
 */
#include <corvanta/target_template.hpp>

#include <fmt/format.h>

#include <charconv>
#include <cstdlib>
#include <filesystem>

#include "custom_notify.hpp"
#include "text.hpp"

namespace corvanta {

namespace {

// The length of the token starting at `at`, or 0: "a" nonce "t", one to ten digits, "z".
std::size_t token_length_at(const PlaceholderSet& set, std::string_view text, std::size_t at) {
  // The prefix counts "a", the nonce and "t"; the size test also requires room for at least one
  // digit and the closing "z". With nonce "k9", "ak9t12z" gives prefix 4, two digits and a length
  // of 7.
  const std::size_t prefix = set.nonce.size() + 2;
  if (text.size() - at < prefix + 2 || text[at] != 'a' || text.compare(at + 1, set.nonce.size(), set.nonce) != 0 ||
      text[at + 1 + set.nonce.size()] != 't') {
    return 0;
  }
  std::size_t digits = 0;
  while (at + prefix + digits < text.size() && is_ascii_digit(text[at + prefix + digits])) ++digits;
  // A digit run that hits the text's end, is followed by anything but "z" or is longer than ten
  // digits makes the bytes plain text, not a token.
  if (digits == 0 || digits > 10 || at + prefix + digits >= text.size() || text[at + prefix + digits] != 'z') return 0;
  return prefix + digits + 1;
}

std::string substituted(const TargetTemplate& t, std::string_view text, const TemplateVariables& variables) {
  return substitute_placeholders(t.spec->placeholders, text, variables);
}

void substitute_optional(const TargetTemplate& t, std::optional<std::string>& part, const TemplateVariables& vars) {
  // An absent part stays absent; only a present one is substituted.
  if (part) part = substituted(t, *part, vars);
}

ArgMap substitute_args(const TargetTemplate& t, const ArgMap& args, const TemplateVariables& vars) {
  ArgMap rebuilt;
  // Keys are substituted as well as values, so a placeholder may also stand in an argument name.
  for (const auto& [key, value] : args) rebuilt.insert(substituted(t, key, vars), substituted(t, value, vars));
  return rebuilt;
}

bool is_one_token(const PlaceholderSet& set, std::string_view text) {
  // Holds only when the whole text is exactly one token: "ak9t0z" qualifies, but "ak9t0z:80" or
  // "/ak9t0z" do not.
  return !text.empty() && token_length_at(set, text, 0) == text.size();
}

std::optional<std::uint16_t> port_of(std::string_view text) {
  // from_chars for an unsigned type rejects a sign, so a leading '+' is stripped first. "+443"
  // gives 443, while "80x", "-1" and "70000" give nothing.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

std::optional<std::string> process_variable(std::string_view name) {
  // A variable whose value is not valid UTF-8 counts as unset.
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

Error template_error(const ServiceDescriptor& descriptor, std::string reason) {
  return Error::Config{std::string(descriptor.name), std::move(reason)};
}

}  // namespace

std::string placeholder_token(const PlaceholderSet& set, std::size_t index) {
  // The index is written in decimal, so token_length_at recognises it as long as it has at most
  // ten digits.
  return fmt::format("a{}t{}z", set.nonce, index);
}

std::optional<std::string> placeholder_name(const PlaceholderSet& set, std::string_view token) {
  const std::string prefix = "a" + set.nonce + "t";
  if (!token.starts_with(prefix) || !token.ends_with('z') || token.size() < prefix.size() + 1) return std::nullopt;
  const std::string_view digits = token.substr(prefix.size(), token.size() - prefix.size() - 1);
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // An empty digit run ("a<nonce>tz") passes the size test above and is rejected here. Leading
  // zeros are accepted, so "007" names index 7.
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  // An index past the end of the names list names nothing, so the token is left in the text.
  if (number >= set.names.size()) return std::nullopt;
  return set.names[number];
}

std::string substitute_placeholders(const PlaceholderSet& set, std::string_view text, const TemplateVariables& values) {
  // Without names, no token can resolve, so the scan is skipped.
  if (set.names.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t length = token_length_at(set, text, i);
    if (length == 0) {
      out += text[i++];
      continue;
    }
    const std::string_view token = text.substr(i, length);
    const std::optional<std::string> name = placeholder_name(set, token);
    const auto value = name ? values.find(*name) : values.end();
    // A token whose variable has no value is copied unchanged. Example: names[0] "room", values
    // {"room": "42"}, "x/ak9t0z" becomes "x/42".
    out += value != values.end() ? std::string_view(value->second) : token;
    i += length;
  }
  return out;
}

std::expected<std::string, std::string> check_template_value(std::string_view name, std::string value) {
  const std::u32string characters = utf8_characters(value);
  // The limit counts characters after lossy decoding, not bytes. On failure, the error carries the
  // variable's name rather than the value.
  if (characters.size() > template_value_max_characters) return std::unexpected(std::string(name));
  for (const char32_t c : characters) {
    if (c <= 0x1F || c == 0x7F || c == 0x2028 || c == 0x2029) return std::unexpected(std::string(name));
  }
  return value;
}

std::expected<TemplateVariables, std::string> load_template_variables(
    const TemplateValues& values, const std::vector<TemplateVariable>& declarations,
    const std::optional<std::vector<std::string>>& wanted) {
  TemplateVariables variables;
  for (const auto& [given_name, given_value] : values.values) {
    // Given names are ASCII-lowercased before being matched exactly against declared names. If two
    // given names lower to the same name, the one iterated later overwrites the earlier.
    const std::string name = ascii_lower(given_name);
    const bool declared = std::any_of(declarations.begin(), declarations.end(),
                                      [&](const TemplateVariable& d) { return d.name == name; });
    if (!declared) continue;
    const std::string_view trimmed = trim_unicode(given_value);
    // A value that is blank after trimming is ignored, so it falls through to the default or the
    // environment below.
    if (trimmed.empty()) continue;
    auto checked = check_template_value(name, std::string(trimmed));
    if (!checked) return std::unexpected(std::move(checked.error()));
    variables.insert_or_assign(name, std::move(*checked));
  }
  for (const TemplateVariable& declaration : declarations) {
    // With a wanted list, only listed declarations must be filled; given values for unlisted ones
    // from the first loop are still kept.
    if (wanted && std::find(wanted->begin(), wanted->end(), declaration.name) == wanted->end()) continue;
    if (variables.contains(declaration.name)) continue;
    if (declaration.default_value) {
      // A default is inserted as written, without trimming or checking.
      variables.emplace(declaration.name, *declaration.default_value);
      continue;
    }
    if (!values.allow_environment) return std::unexpected(declaration.name);
    std::string setting = "CORVANTA_TEMPLATE_";
    // ASCII letters are uppercased and other characters kept, so "room_id" looks up
    // "CORVANTA_TEMPLATE_ROOM_ID".
    for (const char c : declaration.name) setting += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    std::optional<std::string> text;
    // A supplied environment map replaces the process environment entirely: a name missing from it
    // is not looked up in the process.
    if (values.environment) {
      if (const auto found = values.environment->find(setting); found != values.environment->end()) text = found->second;
    } else {
      text = process_variable(setting);
    }
    const std::string_view trimmed = text ? trim_unicode(*text) : std::string_view();
    // An unset or blank setting fails the load with the declaration's name.
    if (trimmed.empty()) return std::unexpected(declaration.name);
    auto checked = check_template_value(declaration.name, std::string(trimmed));
    if (!checked) return std::unexpected(std::move(checked.error()));
    variables.emplace(declaration.name, std::move(*checked));
  }
  return variables;
}

std::expected<DeliveryTarget, Error> expand_target_templates(const TargetTemplate& t, const TemplateValues& values) {
  const ServiceDescriptor& descriptor = *t.descriptor;
  const PlaceholderSet& set = t.spec->placeholders;
  auto loaded = load_template_variables(values, t.spec->declarations, t.wanted);
  if (!loaded) {
    return std::unexpected(
        template_error(descriptor, fmt::format("template variable '{}' is not available; entry skipped", loaded.error())));
  }
  const TemplateVariables& vars = *loaded;
  // The copy is rewritten while t.url keeps the unsubstituted text, which the credential checks
  // below read.
  NotifyUrl url = t.url;
  substitute_optional(t, url.user, vars);
  substitute_optional(t, url.password, vars);
  url.host = substituted(t, url.host, vars);
  if (!url.port) {
    // With no explicit port, a substituted host may carry one. For example, "h.example:8080"
    // becomes port 8080 and host "h.example". The first colon is used, and text after it that is
    // not a port leaves the host whole.
    if (const std::size_t colon = url.host.find(':'); colon != std::string::npos) {
      if (const auto port = port_of(std::string_view(url.host).substr(colon + 1))) {
        url.port = port;
        url.host.resize(colon);
      }
    }
  }
  substitute_optional(t, url.port_text, vars);
  substitute_optional(t, url.full_path, vars);
  substitute_optional(t, url.path, vars);
  substitute_optional(t, url.last_segment, vars);
  url.url = substituted(t, url.url, vars);
  url.raw = substituted(t, url.raw, vars);
  url.args = substitute_args(t, url.args, vars);
  url.plus_args = substitute_args(t, url.plus_args, vars);
  url.minus_args = substitute_args(t, url.minus_args, vars);
  url.colon_args = substitute_args(t, url.colon_args, vars);
  // The "tz" argument is read after substitution, so a placeholder may supply the time zone.
  if (const std::string* zone = url.args.find("tz")) url.time_zone = *zone;

  // These test the template, not the result, so a credential typed in the template stops the
  // splitting below.
  const bool no_user = !t.url.user || t.url.user->empty();
  const bool no_password = !t.url.password || t.url.password->empty();
  if (is_one_token(set, t.url.host) && no_user && no_password) {
    const std::string host = substituted(t, t.url.host, vars);
    // Split at the last at sign, as a URL's authority is, so that a password may hold one.
    const std::size_t at = host.rfind('@');
    // An at sign at the very start or end leaves the host unsplit.
    if (at != std::string::npos && at != 0 && at + 1 != host.size()) {
      const std::string credentials = host.substr(0, at);
      if (const std::size_t colon = credentials.find(':'); colon != std::string::npos) {
        url.user = credentials.substr(0, colon);
        url.password = credentials.substr(colon + 1);
      } else {
        url.user = credentials;
      }
      url.host = host.substr(at + 1);
    }
  }
  // A user that was a single placeholder, with no template password, is split at its first colon.
  // "ann:secret" gives user "ann" and password "secret"; a value without a colon stays the user.
  if (t.url.user && is_one_token(set, *t.url.user) && no_password) {
    const std::string user = substituted(t, *t.url.user, vars);
    if (const std::size_t colon = user.find(':'); colon != std::string::npos) {
      url.user = user.substr(0, colon);
      url.password = user.substr(colon + 1);
    }
  }
  // The limit is applied to the raw URL after every substitution.
  if (url.raw.size() > template_url_max_bytes) {
    return std::unexpected(template_error(descriptor, "a template built an over-sized URL"));
  }

  std::unique_ptr<Service> service;
  // A callback takes precedence over the descriptor's parser. A null parser yields Unsupported,
  // and a parser's own error is passed on unchanged.
  if (t.callback) {
    service = custom_notify_service(url, t.callback);
  } else if (descriptor.parse_url == nullptr) {
    return std::unexpected(
        Error::Unsupported{fmt::format("the {} service is not available in this build", descriptor.name)});
  } else {
    auto parsed = descriptor.parse_url(url);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    service = std::move(*parsed);
  }
  DeliveryTarget target = make_target(descriptor, std::move(service), url);
  // Template tags are appended only if named and not already present by name, so a tag the service
  // set keeps its own value.
  for (const Tag& tag : t.tags) {
    const bool present = std::any_of(target.tags.begin(), target.tags.end(),
                                     [&](const Tag& own) { return own.name == tag.name; });
    if (!tag.name.empty() && !present) target.tags.push_back(tag);
  }
  if (!t.asset_overrides.empty()) set_asset_overrides(target, t.asset_overrides);
  return target;
}

// "$$" and "%%" give one literal sign. "%NAME%", "${NAME}" and "$NAME" (letters, digits, '_' and
// '-') take the process environment's value, and a reference to an unset variable stays as
// written. A single-quoted span is copied verbatim with its quotes, and an unclosed form copies
// the rest of the text. For example, with HOME "/h", "$HOME/'$x'" gives "/h/'$x'".
std::string expand_path_text(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  const auto replace = [&](std::string_view name, std::string_view written) {
    const std::optional<std::string> value = process_variable(name);
    out += value ? std::string_view(*value) : written;
  };
  while (i < text.size()) {
    const char c = text[i];
    // Doubled signs are checked first, so "%%" is never read as an empty name.
    if ((c == '$' || c == '%') && i + 1 < text.size() && text[i + 1] == c) {
      out += c;
      i += 2;
    } else if (c == '%') {
      const std::size_t close = text.find('%', i + 1);
      if (close == std::string_view::npos) {
        out += text.substr(i);
        break;
      }
      replace(text.substr(i + 1, close - i - 1), text.substr(i, close + 1 - i));
      i = close + 1;
    } else if (c == '$' && i + 1 < text.size() && text[i + 1] == '{') {
      const std::size_t close = text.find('}', i + 2);
      if (close == std::string_view::npos) {
        out += text.substr(i);
        break;
      }
      replace(text.substr(i + 2, close - i - 2), text.substr(i, close + 1 - i));
      i = close + 1;
    } else if (c == '$') {
      std::size_t end = i + 1;
      while (end < text.size() && (is_ascii_letter(text[end]) || is_ascii_digit(text[end]) || text[end] == '_' ||
                                   text[end] == '-')) {
        ++end;
      }
      // A '$' followed by no name character is kept, as in "$/".
      if (end == i + 1) {
        out += '$';
      } else {
        replace(text.substr(i + 1, end - i - 1), text.substr(i, end - i));
      }
      i = end;
    } else if (c == '\'') {
      const std::size_t close = text.find('\'', i + 1);
      if (close == std::string_view::npos) {
        out += text.substr(i);
        break;
      }
      out += text.substr(i, close + 1 - i);
      i = close + 1;
    } else {
      out += c;
      ++i;
    }
  }
  const std::filesystem::path path(out);
  if (path.is_absolute()) return out;
  std::error_code error;
  // The error_code overload keeps a failure from throwing; the relative text is then returned as
  // it is.
  const std::filesystem::path current = std::filesystem::current_path(error);
  if (error) return out;
  return (current / path).string();
}

}  // namespace corvanta
