// Delivery targets: one notification URL made ready to send to — the service object its scheme
// selected, the options read from the URL, its tags and its identity (the key that names its
// persistent state). `build_target` makes one from a URL text; `make_target` from a URL already
// read by the service. A notifier owns its targets; a target owns its service object and its
// identity, which stays at a fixed address for the target's life. Targets are not changed by a
// send, so the threads of one send may read a target at once.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <corvanta/asset.hpp>
#include <corvanta/duration.hpp>
#include <corvanta/error.hpp>
#include <corvanta/service.hpp>
#include <corvanta/tag.hpp>
#include <corvanta/url.hpp>

namespace corvanta {

class Store;
class CustomNotifyCallback;

// The identity and persistent state of a target.
struct TargetIdentity {
  // The account or endpoint behind the URL; absent: the target has no private namespace.
  std::optional<std::string> key;
  // Filled once, by the target's first delivery, with its store.
  std::once_flag store_once;
  std::shared_ptr<Store> store;
  // The URL's "store" option: whether the store may be kept in the storage folder.
  bool store_enabled = true;
};

// One per-URL change to the app identity (template targets only).
struct AssetOverride {
  std::string key;
  std::variant<std::string, bool> value;
};

// A scheme the caller registered on a notifier, searched after the built-in services.
struct CustomScheme {
  std::shared_ptr<const ServiceDescriptor> descriptor;
  std::shared_ptr<const CustomNotifyCallback> callback;  // may be empty
};

// The longest connect or read time-out a URL's "cto" and "rto" may ask for; larger values are
// cut to it, so that no deadline computed from them leaves the clock's range.
inline constexpr Duration max_url_timeout = Duration::from_seconds(3600);

struct DeliveryTarget {
  std::string schema;  // lower case, shown in outcome labels
  std::vector<Tag> tags;  // no two with one name, none with an empty name
  std::string raw_url;
  Duration min_interval;
  std::optional<Duration> connect_timeout;
  std::optional<Duration> read_timeout;
  bool verify = true;
  bool redirect = true;  // applies only when `redirect_given`; else the Asset's
  Duration retry_delay = Duration::from_millis(500);  // 0 to 20 s
  const ServiceDescriptor* descriptor = nullptr;
  std::unique_ptr<Service> service;
  std::unique_ptr<TargetIdentity> identity;
  std::shared_ptr<const std::vector<AssetOverride>> asset_overrides;
  std::uint32_t retry = 0;  // 0 to 10: at most retry + 1 attempts
  bool redirect_given = false;
  bool time_zone = false;  // the URL named a time zone (only UTC is accepted)
  OverflowMode overflow = OverflowMode::Upstream;
  // The URL named its overflow mode; a caller may choose one for the targets whose URL did not.
  bool overflow_given = false;
  std::optional<bool> emojis;
  std::optional<BodyFormat> format;
  // The URL's "optional" option: a failure of this target does not fail the send's summary.
  bool optional = false;
};

// Turns a storage-path override into a folder; the default keeps the text as it is.
using PathExpander = std::function<std::string(std::string_view)>;

// A copy of `asset` with the overrides applied in order (later ones win); keys and values of
// the wrong kind are ignored.
[[nodiscard]] Asset asset_with_overrides(const Asset& asset, std::span<const AssetOverride> overrides,
                                         const PathExpander& expand_path = {});
// A non-empty list becomes the target's shared overrides; an empty one removes them.
void set_asset_overrides(DeliveryTarget& target, std::vector<AssetOverride> overrides);

// The target's short stable identifier (and store namespace): leading hexadecimal digits of
// SHA-256 of the salt and the identity key; nothing without a key.
[[nodiscard]] std::optional<std::string> target_uid(const DeliveryTarget& target, const Asset& asset);

// The URL's "tz" option, when given, must name UTC; every road to a target checks it.
[[nodiscard]] std::expected<void, Error> check_target_time_zone(const NotifyUrl& url,
                                                                const ServiceDescriptor& descriptor);

// Reads the URL text for the chosen service and makes the target.
[[nodiscard]] std::expected<DeliveryTarget, Error> build_target(std::string_view text,
                                                                const ServiceDescriptor& descriptor,
                                                                std::span<const CustomScheme> custom_schemes);
// Fills a target from a URL the service has read. Does not fail.
[[nodiscard]] DeliveryTarget make_target(const ServiceDescriptor& descriptor, std::unique_ptr<Service> service,
                                         const NotifyUrl& url);

// The key built from the URL's own parts, for services that give no answer of their own.
[[nodiscard]] std::string url_identity_key(const NotifyUrl& url);

}  // namespace corvanta
