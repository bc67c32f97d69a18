/*
 * Reads a notify URL into a HomeAssistantConfig and turns that config into a Plan for each message
 * piece. The token comes from the accesstoken or token argument, else from the first path segment
 * matching token_pattern, else from the last segment; the remaining segments and the "to" argument
 * become target entries that read_targets parses. With no targets named, send makes one
 * persistent_notification/create call; with targets, it makes one keyed call per service or per
 * device chunk and runs them in sequence. Every call carries the bearer token, plus HTTP basic
 * auth when a user is given.
 */
#include "services/homeassistant.hpp"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <map>
#include <utility>
#include <vector>

#include "blocking/request.hpp"
#include <corvanta/env.hpp>
#include "parse.hpp"
#include <corvanta/redact.hpp>
#include "regex.hpp"
#include "response_handlers.hpp"
#include "services/options.hpp"
#include "text.hpp"
#include <corvanta/url.hpp>
#include <corvanta/url_list.hpp>
#include "warnings.hpp"

namespace corvanta {

namespace {

constexpr std::string_view log_target = "corvanta::services::homeassistant";
// Devices per call when batching is on.
constexpr std::size_t batch_size = 10;

struct Target {
  std::string domain;
  std::string service;
  std::vector<std::string> devices;
};

struct HomeAssistantConfig {
  std::string base;
  std::string prefix;  // "" or "/" and the encoded path, without a trailing "/"
  std::string token;
  // Used only for persistent notifications; when absent, each send draws a fresh random UUID.
  std::optional<std::string> nid;
  bool batch = false;
  std::optional<std::string> user;
  std::optional<std::string> password;
  // nullopt means no targets were named and a persistent notification is created; an empty list
  // means targets were named but all were dropped, and send fails.
  std::optional<std::vector<Target>> targets;
};

Error config_error(std::string reason) { return Error::Config{"HomeAssistant", std::move(reason)}; }

const Regex& token_pattern() {
  // Either 8 hex digits, a dot and 64 hex digits, or three dot-separated runs of letters, digits,
  // "_" or "-"; only used to pick the token out of the path.
  static const Regex pattern =
      Regex::fixed("(?i)^(?:[0-9a-f]{8}\\.[0-9a-f]{64}|[a-z0-9_-]+\\.[a-z0-9_-]+\\.[a-z0-9_-]+)$");
  return pattern;
}

const Regex& target_pattern() {
  static const Regex pattern =
      Regex::fixed("(?i)^(?:(?P<domain>[a-z0-9_-]+)\\.)?(?P<service>[a-z0-9_-]+)(?::(?P<targets>[a-z0-9_,-]+))?$");
  return pattern;
}

// An empty user or password counts as absent, so no basic auth is added for an empty user.
std::optional<std::string> non_empty(std::string text) {
  if (text.empty()) return std::nullopt;
  return text;
}

// The "[domain.]service[:device,device]" entries of target texts, in their order: a device list
// that the URL's separators cut apart is joined again to the entry before it.
std::vector<std::string> join_entries(const std::vector<std::string>& texts) {
  std::vector<std::string> entries;
  for (const std::string& text : texts) {
    for (std::string& piece : split_list_items(text)) {
      // A piece with neither "." nor ":" after an entry holding ":" is a further device:
      // "notify.mobile:phone1" then "phone2" become "notify.mobile:phone1,phone2". After an entry
      // without ":", such a piece is a service of its own.
      const bool plain = piece.find_first_of(".:") == std::string::npos;
      if (plain && !entries.empty() && entries.back().find(':') != std::string::npos) {
        entries.back() += "," + piece;
      } else {
        entries.push_back(std::move(piece));
      }
    }
  }
  return entries;
}

std::vector<Target> read_targets(const std::vector<std::string>& entries) {
  const Regex& pattern = target_pattern();
  std::vector<Target> targets;
  for (const std::string& entry : entries) {
    const auto match = pattern.find(entry);
    // Invalid entries are dropped with a warning, which can leave the list empty.
    if (!match) {
      warn_and_record(log_target, "Home Assistant: dropped invalid [domain.]service[:target] entry");
      continue;
    }
    const auto group = [&](std::string_view name) { return match->group(pattern.group_index(name)); };
    // A missing domain defaults to "notify".
    targets.push_back({std::string(group("domain").value_or("notify")), std::string(*group("service")),
                       split_sorted_list(group("targets"))});
  }
  return targets;
}

class HomeAssistant final : public Service {
 public:
  explicit HomeAssistant(HomeAssistantConfig config) : config_(std::move(config)) {}

  std::vector<std::string> private_values() const override {
    const auto& c = config_;
    // The token is always private; the password only when present.
    std::vector<std::string> values{c.token};
    if (c.password) values.push_back(*c.password);
    return values;
  }

  std::string describe() const override {
    const HomeAssistantConfig& c = config_;
    std::string targets = "None";
    if (c.targets) {
      std::string list;
      for (const Target& target : *c.targets) {
        list += fmt::format("{}Target {{ domain: \"{}\", service: \"{}\", devices: {} }}", list.empty() ? "" : ", ",
                            target.domain, target.service, debug_text_list(target.devices));
      }
      targets = "Some([" + list + "])";
    }
    return fmt::format(
        "HomeAssistant {{ base: \"{}\", prefix: \"{}\", token: \"***\", nid: {}, batch: {}, user: {}, password: {}, "
        "targets: {} }}",
        c.base, c.prefix, debug_optional_text(c.nid), c.batch, debug_optional_text(c.user),
        debug_secret(c.password.has_value()), targets);
  }

  Plan send(SendContext& context, const PieceContext& piece) const override {
    const nlohmann::json document{{"title", piece.title}, {"message", std::string(text_placeholder)}};
    const auto call = [&](const std::string& path, const nlohmann::json& object) {
      HttpRequest request{.method = Method::Post, .url = config_.base + config_.prefix + path};
      request = request_header(std::move(request), "User-Agent", context.asset.app_id);
      request = request_header(std::move(request), "Content-Type", "application/json");
      request = request_header(std::move(request), "Authorization", "Bearer " + config_.token);
      request = request_json_text_body(std::move(request), object, piece.body);
      // Basic auth is added on top of the bearer header; the password may be absent.
      if (config_.user) request = request_basic_auth(std::move(request), *config_.user, config_.password);
      return Plan::http(std::move(request), expect_status_in_list({200}));
    };
    if (!config_.targets) {
      nlohmann::json object = document;
      // context.env takes precedence over the system environment for drawing the UUID.
      object["notification_id"] =
          config_.nid ? *config_.nid : (context.env ? context.env : system_env())->random_uuid();
      return call("/api/services/persistent_notification/create", object);
    }
    if (config_.targets->empty())
      return Plan::fail(Error::Service{"no valid Home Assistant service targets to notify"});
    // Every call has a key of its own: a retry repeats only the calls that failed.
    std::map<std::string, unsigned> calls_made;
    std::vector<Plan> calls;
    for (const Target& target : *config_.targets) {
      const std::string name = target.domain + "." + target.service;
      const std::string path = "/api/services/" + target.domain + "/" + target.service;
      const auto keyed = [&](Plan plan) {
        // The counter is per service name, so two chunks of notify.mobile get "notify.mobile#1"
        // and "notify.mobile#2", and a service listed twice still gets distinct keys.
        return Plan::once(fmt::format("{}#{}", name, ++calls_made[name]), std::move(plan));
      };
      // Without devices, the document is posted without a "targets" field.
      if (target.devices.empty()) {
        calls.push_back(keyed(call(path, document)));
        continue;
      }
      // With 23 devices and batching, calls carry 10, 10 and 3 devices; without batching, 23 calls
      // carry one each.
      const std::size_t chunk = config_.batch ? batch_size : 1;
      for (std::size_t start = 0; start < target.devices.size(); start += chunk) {
        nlohmann::json object = document;
        const auto first = target.devices.begin() + static_cast<std::ptrdiff_t>(start);
        object["targets"] = std::vector<std::string>(
            first, first + static_cast<std::ptrdiff_t>(std::min(chunk, target.devices.size() - start)));
        calls.push_back(keyed(call(path, object)));
      }
    }
    return Plan::seq(std::move(calls));
  }

 private:
  HomeAssistantConfig config_;
};

}  // namespace

std::expected<std::unique_ptr<Service>, Error> parse_homeassistant_url(const NotifyUrl& url) {
  if (has_invalid_port(url)) return std::unexpected(config_error("an invalid hostname or port was specified"));
  const ServiceDescriptor& descriptor = *find_builtin_service("hassio");
  HomeAssistantConfig config;
  std::optional<std::string> token;
  std::vector<std::string> entries;
  bool targets_named = false;
  std::vector<std::string> items = split_url_path(url.full_path.value_or(""));
  const std::string* given = url.args.find("accesstoken");
  // accesstoken wins; an empty one falls back to token.
  if (given == nullptr || given->empty()) given = url.args.find("token");
  if (given != nullptr && !given->empty()) {
    token = percent_decode(*given);
    // With a token argument, every path segment is a target entry.
    targets_named = !items.empty();
    entries = join_entries(items);
  } else if (!items.empty()) {
    const auto found =
        std::ranges::find_if(items, [](const std::string& item) { return token_pattern().is_match(item); });
    if (found == items.end()) {
      // When no segment matches, the last one is the token and targets_named stays false, so the
      // other segments are ignored.
      token = items.back();
    } else {
      token = *found;
      // The entries after the token from the last one back, then those before it. Entries are
      // joined in path order first, so that a device list keeps its service.
      targets_named = items.size() > 1;
      // Path a/TOKEN/b/c gives entries c, b, a.
      for (auto part : {join_entries({found + 1, items.end()}), join_entries({items.begin(), found})}) {
        entries.insert(entries.end(), part.rbegin(), part.rend());
      }
    }
  }
  if (const std::string* to = url.args.find("to"); to != nullptr && !to->empty()) {
    // The decoded "to" value is split like a path, and its entries follow those from the path.
    const std::vector<std::string> texts = split_url_path(percent_decode(*to));
    targets_named = targets_named || !texts.empty();
    for (std::string& entry : join_entries(texts)) entries.push_back(std::move(entry));
  }
  // The prefix is a path of its own, below the host: it cannot name another host or port.
  const std::string prefix = descriptor_option_lookup(descriptor, url, "prefix");
  const std::size_t first = prefix.find_first_not_of('/');
  if (first != std::string::npos) {
    // "//ha/api//" gives first 2 and last non-slash index 7, so the substring is "ha/api" and the
    // prefix becomes "/ha/api"; a prefix that is empty or all slashes leaves the prefix empty.
    const std::string_view path = std::string_view(prefix).substr(first, prefix.find_last_not_of('/') + 1 - first);
    config.prefix.push_back('/');
    percent_encode_into(config.prefix, path, "/", false);
  }
  config.batch = option_flag_or_default(descriptor, url, "batch");
  std::optional<std::string> nid;
  if (const auto value = find_query_value(descriptor, url, "nid"); value && !value->empty())
    nid = percent_decode(*value);

  std::optional<std::string> checked;
  // A missing token leaves checked empty and fails with the token error.
  if (token) checked = cached_regex_is_match(*token, "[^\\s]+");
  if (!checked) return std::unexpected(config_error("an invalid Home Assistant Long-Lived Access Token was specified"));
  config.token = std::move(*checked);
  if (nid) {
    // Anchored and case-sensitive, so "Alert-1" is rejected for its capital letter.
    config.nid = cached_regex_is_match(*nid, "^[a-z0-9_-]+$");
    if (!config.nid)
      return std::unexpected(config_error("an invalid Home Assistant Notification Identifier was specified"));
  }
  // Targets are set only when named, which keeps nullopt apart from an empty list.
  if (targets_named) config.targets = read_targets(entries);

  config.base = fmt::format("{}://{}", url.secure ? "https" : "http", percent_decode(url.host));
  if (url.port)
    config.base += fmt::format(":{}", *url.port);
  else if (!url.secure)
    config.base += ":8123";
  if (url.user) config.user = non_empty(percent_decode(*url.user));
  if (url.password) config.password = non_empty(percent_decode(*url.password));
  return std::make_unique<HomeAssistant>(std::move(config));
}

}  // namespace corvanta
