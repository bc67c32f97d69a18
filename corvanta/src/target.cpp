/*
 * Builds delivery targets from notification URL text. The text is parsed, its time zone is
 * checked, and a service comes from a matching custom callback or else from the descriptor's
 * parse_url. make_target then derives the identity key, tags, time-outs, retry settings and flags
 * from the parsed URL. Helpers apply per-target asset overrides and derive a storage id from the
 * identity key.
 */
#include <corvanta/target.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "crypto.hpp"
#include "custom_notify.hpp"
#include "parse.hpp"
#include "time.hpp"

namespace corvanta {

namespace {

constexpr double max_retry_delay_seconds = 20.0;

// Callers pass a finite number from 0 to a few hours, which a Duration holds exactly enough.
Duration duration_from_seconds(double seconds) {
  // Whole seconds and nanoseconds are split apart, and a fraction that rounds up to a full second
  // carries over. For example, 1.9999999999 rounds to 1e9 ns and becomes 2 s and 0 ns.
  const double whole = std::floor(seconds);
  auto nanoseconds = static_cast<std::uint32_t>(std::llround((seconds - whole) * 1e9));
  auto integral = static_cast<std::uint64_t>(whole);
  if (nanoseconds >= 1'000'000'000) {
    ++integral;
    nanoseconds -= 1'000'000'000;
  }
  return {integral, nanoseconds};
}

// A positive, finite number of seconds, at most `max_url_timeout`; anything else gives no time-out.
std::optional<Duration> timeout_from(std::optional<double> seconds) {
  // NaN, infinity, zero and negative values give no time-out. Larger values are cut to
  // max_url_timeout.
  if (!seconds || !std::isfinite(*seconds) || *seconds <= 0) return std::nullopt;
  return duration_from_seconds(std::min(*seconds, max_url_timeout.as_seconds_f64()));
}

Duration retry_delay_from(std::optional<double> wait) {
  // A missing or NaN wait gives 0.5 s. The clamp then maps negatives to 0 and anything above 20,
  // infinity included, to 20 s.
  double seconds = (wait && !std::isnan(*wait)) ? *wait : 0.5;
  seconds = std::clamp(seconds, 0.0, max_retry_delay_seconds);
  return duration_from_seconds(seconds);
}

// An absent part adds a NUL while an empty one adds nothing, so the key tells "absent" from
// "empty".
void append_or_zero(std::string& key, const std::optional<std::string>& part) {
  if (part) {
    key += percent_decode(*part);
  } else {
    key += '\0';
  }
}

std::vector<Tag> tags_from(const NotifyUrl& url) {
  std::vector<Tag> tags;
  const std::string* text = url.args.find("tag");
  if (text == nullptr) return tags;
  for (const std::string& item : split_list_items(*text)) {
    Tag tag = parse_tag(item);
    // Tags are compared by parsed name, and the first item with a name wins. Later items with the
    // same name are dropped along with their numbers, and so are items with empty names.
    const bool known = std::any_of(tags.begin(), tags.end(), [&](const Tag& t) { return t.name == tag.name; });
    if (!tag.name.empty() && !known) tags.push_back(std::move(tag));
  }
  return tags;
}

}  // namespace

Asset asset_with_overrides(const Asset& asset, std::span<const AssetOverride> overrides,
                           const PathExpander& expand_path) {
  Asset out = asset;
  // Overrides apply in order, so a later entry for the same key wins. A bool value only affects
  // pgp_autogen, and unknown keys are ignored.
  for (const AssetOverride& entry : overrides) {
    if (const bool* flag = std::get_if<bool>(&entry.value)) {
      if (entry.key == "pgp_autogen") out.pgp_autogen = *flag;
      continue;
    }
    const std::string& text = std::get<std::string>(entry.value);
    const std::string& key = entry.key;
    if (key == "app_id") {
      out.app_id = text;
    } else if (key == "app_desc") {
      out.app_desc = text;
    } else if (key == "app_url") {
      out.app_url = text;
    } else if (key == "theme") {
      out.theme = text;
    } else if (key == "default_extension") {
      out.default_extension = text;
    } else if (key == "default_html_color") {
      out.default_html_color = text;
    } else if (key == "default_ascii_chars") {
      out.default_ascii_chars = text;
    } else if (key == "image_url_mask") {
      // An empty text unsets the optional image URL instead of storing "".
      out.image_url_mask = text.empty() ? std::nullopt : std::optional(text);
    } else if (key == "image_url_logo") {
      out.image_url_logo = text.empty() ? std::nullopt : std::optional(text);
    } else if (key == "image_path_mask") {
      out.image_path_mask = text;
    } else if (key == "timezone") {
      out.timezone = text;
    } else if (key == "storage_path") {
      // The path is expanded only when an expander is given. If the result is empty, the storage
      // path is unset.
      std::string folder = text.empty() ? std::string() : (expand_path ? expand_path(text) : text);
      out.storage_path = folder.empty() ? std::nullopt : std::optional(std::move(folder));
    }
  }
  return out;
}

void set_asset_overrides(DeliveryTarget& target, std::vector<AssetOverride> overrides) {
  // An empty list leaves no shared vector, so a target without overrides carries a null pointer.
  if (overrides.empty()) {
    target.asset_overrides.reset();
  } else {
    target.asset_overrides = std::make_shared<const std::vector<AssetOverride>>(std::move(overrides));
  }
}

std::optional<std::string> target_uid(const DeliveryTarget& target, const Asset& asset) {
  if (!target.identity || !target.identity->key) return std::nullopt;
  // The SHA-256 hex digest has 64 characters. A nonzero storage_id_length below that keeps only
  // that many; for example, 8 keeps the first 8.
  std::string digest = hex_encode(sha256_digest(asset.storage_salt + *target.identity->key));
  if (asset.storage_id_length != 0 && asset.storage_id_length < digest.size()) {
    digest.resize(static_cast<std::size_t>(asset.storage_id_length));
  }
  return digest;
}

std::string url_identity_key(const NotifyUrl& url) {
  std::string key = url.schema;
  append_or_zero(key, url.password);
  append_or_zero(key, url.user);
  if (url.host.empty()) {
    key += '\0';
  } else {
    key += percent_decode(url.host);
  }
  if (url.port) {
    key += fmt::format("{}", *url.port);
  } else {
    key += '\0';
  }
  // A missing or empty path counts as "/". Trailing slashes are then stripped, so "/a/" and "/a"
  // give the same key, and so do "/" and no path.
  std::string path = url.full_path && !url.full_path->empty() ? percent_decode(*url.full_path) : "/";
  while (path.ends_with('/')) path.pop_back();
  key += path;
  key += url.secure ? 's' : 'i';
  return key;
}

std::expected<void, Error> check_target_time_zone(const NotifyUrl& url, const ServiceDescriptor& descriptor) {
  if (url.time_zone && !parse_time_zone_option(*url.time_zone)) {
    return std::unexpected(Error::Config{
        std::string(descriptor.name),
        fmt::format("An invalid notification timezone ({}) was specified.", *url.time_zone)});
  }
  return {};
}

std::expected<DeliveryTarget, Error> build_target(std::string_view text, const ServiceDescriptor& descriptor,
                                                  std::span<const CustomScheme> custom_schemes) {
  const auto url = parse_common_url_options(text, false);
  if (!url) {
    const std::string_view scheme = descriptor.schemes.empty() ? descriptor.id : descriptor.schemes.front();
    return std::unexpected(Error::InvalidUrl{fmt::format("{}://...", scheme)});
  }
  if (auto zone = check_target_time_zone(*url, descriptor); !zone) return std::unexpected(std::move(zone).error());
  for (const CustomScheme& custom : custom_schemes) {
    // A custom scheme matches by descriptor address and takes precedence over the built-in
    // parse_url.
    if (custom.descriptor.get() == &descriptor && custom.callback) {
      return make_target(descriptor, custom_notify_service(*url, custom.callback), *url);
    }
  }
  if (descriptor.parse_url == nullptr) {
    return std::unexpected(
        Error::Unsupported{fmt::format("the {} service is not available in this build", descriptor.name)});
  }
  auto service = descriptor.parse_url(*url);
  if (!service) return std::unexpected(std::move(service).error());
  return make_target(descriptor, std::move(*service), *url);
}

DeliveryTarget make_target(const ServiceDescriptor& descriptor, std::unique_ptr<Service> service,
                           const NotifyUrl& url) {
  auto identity = std::make_unique<TargetIdentity>();
  const AccountIdentity answer = service->account_identity();
  // Texts are joined into the key. NoIdentity leaves no key, so target_uid gives none. NoAnswer
  // falls back to the key built from the URL.
  switch (answer.kind) {
    case AccountIdentity::Kind::Texts: {
      std::string key;
      for (const std::string& text : answer.texts) key += text;
      identity->key = std::move(key);
      break;
    }
    case AccountIdentity::Kind::NoIdentity: break;
    case AccountIdentity::Kind::NoAnswer: identity->key = url_identity_key(url); break;
  }
  if (const std::string* store = url.args.find("store")) identity->store_enabled = parse_bool_text(*store, true);

  DeliveryTarget target;
  target.schema = url.schema;
  target.tags = tags_from(url);
  target.raw_url = url.raw;
  target.min_interval = descriptor.min_interval;
  target.connect_timeout = timeout_from(url.cto);
  target.read_timeout = timeout_from(url.rto);
  target.verify = url.verify;
  target.redirect = url.redirect;
  target.retry_delay = retry_delay_from(url.wait);
  target.descriptor = &descriptor;
  target.service = std::move(service);
  target.identity = std::move(identity);
  // An absent retry count gives 0, and larger counts are capped at 10.
  target.retry = std::min<std::uint32_t>(url.retry.value_or(0), 10);
  target.redirect_given = url.args.contains("redirect");
  // This only records whether a valid time zone was given. build_target has already rejected an
  // invalid one.
  target.time_zone = url.time_zone && parse_time_zone_option(*url.time_zone);
  target.overflow = url.overflow.value_or(OverflowMode::Upstream);
  target.overflow_given = url.overflow.has_value();
  if (const std::string* emojis = url.args.find("emojis")) target.emojis = parse_bool_text(*emojis, false);
  target.format = url.format;
  target.optional = url.optional.value_or(false);
  return target;
}

}  // namespace corvanta
