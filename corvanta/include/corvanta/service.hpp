// A notification service: the `Service` interface that one parsed URL's configuration offers the
// core, and the static `ServiceDescriptor` that says what the service is (id, display name,
// schemes, URL forms, options, limits, pacing). Descriptors never change at run time and may be
// read from any thread; a `Service` object is owned by its target and shared read-only by the
// threads of one send.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <corvanta/duration.hpp>
#include <corvanta/error.hpp>
#include <corvanta/notify_message.hpp>
#include <corvanta/plan.hpp>
#include <corvanta/send_context.hpp>

namespace corvanta {

struct NotifyUrl;

// What a service answers when asked which account stands behind its URL: the texts that name it,
// explicitly no identity (no private state), or no answer (the key is then made of the URL's
// own parts).
struct AccountIdentity {
  enum class Kind : std::uint8_t { NoAnswer, NoIdentity, Texts };
  Kind kind = Kind::NoAnswer;
  std::vector<std::string> texts;

  static AccountIdentity no_answer() { return {}; }
  static AccountIdentity none() { return {Kind::NoIdentity, {}}; }
  static AccountIdentity of(std::vector<std::string> texts) { return {Kind::Texts, std::move(texts)}; }
};

class Store;

// The parsed configuration of one notification URL.
class Service {
 public:
  virtual ~Service() = default;

  // A diagnostic description of the configuration; never holds secrets.
  virtual std::string describe() const = 0;
  // The plan that delivers one piece of a message.
  [[nodiscard]] virtual Plan send(SendContext& context, const PieceContext& piece) const = 0;
  // Limits computed from the texts; nothing means the descriptor's apply.
  virtual std::optional<MessageLimits> message_limits(std::string_view title, std::string_view body,
                                                      BodyFormat format, const SendContext& context) const;
  // The text rendered in the service's own dialect, or nothing to send it as it is.
  virtual std::optional<std::string> render_body(std::string_view text, BodyFormat format) const;
  // Whether rendered text is cut to size (yes) or the source is cut so that each rendered
  // chunk fits (no).
  virtual bool split_after_render() const;
  // Asked once when the target is built; names the target's persistent state.
  virtual AccountIdentity account_identity() const;
  // Files to read before sending each piece; their results reach `send` in the context.
  virtual std::vector<FileOp> local_resources(const SendContext& context) const;
  // Web resources to fetch before sending, asked once the local results are in the context.
  virtual std::vector<HttpRequest> remote_resources(const SendContext& context) const;
  // Stores the service keeps state in besides the target's own.
  virtual std::vector<std::shared_ptr<Store>> stores(const SendContext& context) const;
  // A last plan, run when the target is closed.
  virtual std::optional<Plan> closing_plan(SendContext& context) const;
  // The secrets of the configuration (tokens, passwords, secret parts of an address), masked in
  // every text a delivery to the target produces, replies the server echoes included.
  virtual std::vector<std::string> private_values() const;
};

// Reads a parsed URL into the service's configuration, or says why it cannot.
using ParseUrlFunction = std::expected<std::unique_ptr<Service>, Error> (*)(const NotifyUrl& url);
// Turns a service's own web address into this library's URL text, or answers nothing.
using ParseNativeUrlFunction = std::optional<std::string> (*)(std::string_view text);

// The kind of an option's value. Value 2 is not used; 4 is only the Slack token `target_email`.
enum class OptionKind : std::uint8_t { Text = 0, Integer = 1, YesNo = 3, SlackEmail = 4, Choice = 5, List = 6 };

// One named part of a URL (a token) or one query option (an argument).
struct OptionSpec {
  std::string_view key{};
  std::string_view name{};
  std::string_view default_value{};  // empty: none
  std::span<const std::string_view> values{};    // the choices of a choice option
  std::span<const std::string_view> alt_keys{};  // further query names, tried after `key`
  std::span<const std::string_view> alias_of{};  // the token keys an argument fills
  std::string_view separator{};
  std::string_view regex{};
  std::string_view prefix{};
  std::span<const std::string_view> group{};
  std::string_view notes{};
  std::optional<std::int64_t> min{};
  std::optional<std::int64_t> max{};
  bool required = false;
  bool is_private = false;  // a secret: never shown in logs or outcomes
  bool flagged = false;
  OptionKind kind = OptionKind::Text;
};

struct ServiceDescriptor {
  Duration min_interval{};  // least time between deliveries to this service; zero for none
  std::string_view id{};    // lower case, unique; the registry is sorted by it
  std::string_view name{};  // display name
  std::span<const std::string_view> schemes{};
  std::string_view homepage{};
  // Null while the service is not part of this build: its URLs are refused as unavailable.
  ParseUrlFunction parse_url = nullptr;
  std::span<const BodyFormat> body_formats{};  // most preferred first
  std::span<const std::string_view> url_templates{};
  std::span<const OptionSpec> tokens{};
  std::span<const OptionSpec> args{};
  ParseNativeUrlFunction parse_native_url = nullptr;
  std::uint64_t title_max = 0;  // 0: the service has no title
  std::uint64_t body_max = 0;
  std::uint64_t max_lines = 0;  // 0: no limit
  bool attachments = false;
};

// The seventeen built-in services, sorted by id.
std::span<const ServiceDescriptor> builtin_services();

}  // namespace corvanta
