/*
 * Turns a `Fault` into text. `write_fault` picks the catalog message for the active variant and
 * fills its arguments from that variant's fields. `cause_text` renders the variant's underlying
 * error, where it has one, and `fault_chain_text` joins the two with ": ". `debug_text` maps the
 * variant's index to its name through a table that follows the variant's declaration order.
 */
#include "server/fault.hpp"

#include <type_traits>

#include "base/i18n.hpp"
#include "base/settings.hpp"

namespace quarrytide {

namespace {

// True when T is exactly one of the listed types; `cause_text` groups the variants by the type of
// their `source` with it.
template <typename T, typename... Variants>
constexpr bool is_one_of = (std::is_same_v<T, Variants> || ...);

// Both token-file messages take the file's path and the admin token setting's name, so the text
// can point to either way of setting the token.
std::string token_file_text(std::string_view key, const std::string& path) {
  return message_text_with_args(key, {{"path", path}, {"key", std::string(setting::ADMIN_TOKEN.name)}});
}

// The cause's text, empty for a variant without one.
std::string cause_text(const Fault& fault) {
  // Variants with a `std::error_code` source give its message, and those with a `StateError` give
  // its long text with causes. The rest, such as `NoDirectory` or `WeakToken`, give an empty
  // string, which `fault_chain_text` reads as no cause.
  return std::visit(
      [](const auto& r) -> std::string {
        using T = std::decay_t<decltype(r)>;
        if constexpr (is_one_of<T, Fault::CannotListen, Fault::NoSession, Fault::NoToken, Fault::CannotRunRustic,
                                Fault::TokenFileUnusable, Fault::NotRestarted>) {
          return r.source.message();
        } else if constexpr (is_one_of<T, Fault::SessionNotKept, Fault::NoLoginCode>) {
          return to_long_text(r.source);
        } else {
          return {};
        }
      },
      fault.reason);
}

}  // namespace

std::string write_fault(const Fault& fault) {
  // Each branch is discarded at compile time unless T matches, so the lambda built for one variant
  // holds only that variant's return.
  return std::visit(
      [](const auto& r) -> std::string {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, Fault::CannotListen>) {
          return message_text_with_args("fault-cannot-listen",
                                        {{"listen", r.listen}, {"key", std::string(setting::LISTEN.name)}});
        }
        if constexpr (std::is_same_v<T, Fault::NoSession>) return message_text("fault-no-session");
        if constexpr (std::is_same_v<T, Fault::NoToken>) return message_text("fault-no-token");
        if constexpr (std::is_same_v<T, Fault::SessionNotKept>) return message_text("fault-session-not-kept");
        if constexpr (std::is_same_v<T, Fault::NoDirectory>) {
          return message_text_with_args("fault-no-directory", {{"path", r.path}});
        }
        if constexpr (std::is_same_v<T, Fault::CannotRunRustic>) return message_text("fault-cannot-run-rustic");
        if constexpr (std::is_same_v<T, Fault::NotPiped>) return message_text("fault-not-piped");
        if constexpr (std::is_same_v<T, Fault::Stopping>) return message_text("fault-stopping");
        if constexpr (std::is_same_v<T, Fault::DumpFailed>) return message_text("fault-dump-failed");
        if constexpr (std::is_same_v<T, Fault::NoLongerConfigured>) return message_text("fault-no-longer-configured");
        if constexpr (std::is_same_v<T, Fault::TokenFileUnusable>) {
          return message_text_with_args("fault-token-file-unusable", {{"path", r.path}});
        }
        if constexpr (std::is_same_v<T, Fault::TokenFileBlank>) return token_file_text("fault-token-file-blank", r.path);
        if constexpr (std::is_same_v<T, Fault::TokenFileForeign>) {
          return token_file_text("fault-token-file-foreign", r.path);
        }
        if constexpr (std::is_same_v<T, Fault::NoLoginCode>) return message_text("fault-no-login-code");
        if constexpr (std::is_same_v<T, Fault::NoExecutable>) return message_text("fault-no-executable");
        if constexpr (std::is_same_v<T, Fault::NotRestarted>) {
          return message_text_with_args("fault-not-restarted", {{"path", r.path}});
        }
        if constexpr (std::is_same_v<T, Fault::WeakToken>) {
          // The message also gets a ready command that prints 32 random bytes as hex, to use as a
          // stronger token.
          return message_text_with_args("fault-weak-token", {{"key", r.key}, {"command", std::string("openssl rand -hex 32")}});
        }
        if constexpr (std::is_same_v<T, Fault::NoBrowser>) {
          if (r.token_file) return message_text_with_args("fault-no-browser", {{"url", r.url}, {"file", *r.token_file}});
          return message_text_with_args("fault-no-browser-set-token",
                                        {{"url", r.url}, {"key", std::string(setting::ADMIN_TOKEN.name)}});
        }
      },
      fault.reason);
}

std::string fault_chain_text(const Fault& fault) {
  std::string text = write_fault(fault);
  const std::string cause = cause_text(fault);
  // For example, a `NoToken` whose code reads "X" gives its own text and then ": X", while a
  // `NotPiped` gives its text alone.
  if (!cause.empty()) text += ": " + cause;
  return text;
}

std::string write_restarting(const Restarting&) { return message_text("fault-restarting"); }

std::string debug_text(const Fault& fault) {
  static constexpr const char* names[] = {"CannotListen",      "NoSession",         "NoToken",
                                          "SessionNotKept",    "NoDirectory",       "CannotRunRustic",
                                          "NotPiped",          "Stopping",          "DumpFailed",
                                          "NoLongerConfigured", "TokenFileUnusable", "TokenFileBlank",
                                          "TokenFileForeign",  "NoLoginCode",       "NoExecutable",
                                          "NotRestarted",      "WeakToken",         "NoBrowser"};
  // The table is indexed by `reason.index()`, so its order must match the alternatives one by one;
  // this assertion catches a differing count, not two swapped names.
  static_assert(std::size(names) == std::variant_size_v<decltype(Fault::reason)>);
  return names[fault.reason.index()];
}

}  // namespace quarrytide
