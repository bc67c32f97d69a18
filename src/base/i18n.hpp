// The message catalogs: every text the program shows a user is a catalog message looked up by
// key, with named arguments. The catalogs (English and Italian, in the Fluent syntax) are
// embedded in the executable. Lookups are safe from any thread; the process language is fixed
// at the first lookup. A lookup uses the calling thread's override when one is set, else the
// bundle bound to the task in hand (a web request), else the process bundle.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/language.hpp"

namespace quarrytide {

// One argument value of a message: a text, or a number (numbers select plural variants).
class MessageValue {
 public:
  MessageValue(std::string_view text) : value_(std::string(text)) {}
  MessageValue(const char* text) : value_(std::string(text)) {}
  MessageValue(std::string text) : value_(std::move(text)) {}
  template <typename N>
    requires(std::is_integral_v<N> && !std::is_same_v<N, bool> && !std::is_same_v<N, char>)
  MessageValue(N number) : value_(static_cast<std::int64_t>(number)) {}
  template <typename N>
    requires std::is_floating_point_v<N>
  MessageValue(N number) : value_(static_cast<double>(number)) {}

  const std::variant<std::string, std::int64_t, double>& value() const { return value_; }

 private:
  std::variant<std::string, std::int64_t, double> value_;
};

struct MessageArg {
  std::string_view name;
  MessageValue value;
};

class FluentBundle;

// The language bundles of one language choice, in order: the chosen language, then English when
// the chosen one is not English. Immutable once built; shared by reference.
class MessageBundle {
 public:
  explicit MessageBundle(std::vector<FluentBundle> bundles);
  ~MessageBundle();
  MessageBundle(const MessageBundle&) = delete;
  MessageBundle& operator=(const MessageBundle&) = delete;

  // The languages of the bundles, in order.
  std::vector<LanguageIdentifier> languages() const;

  // The first language as `content-language` shows it; "en" when the bundle holds none.
  std::string content_language() const;

  // The message of `key` from the first bundle that has it, formatted with `args`; nothing when
  // none has it.
  [[nodiscard]] std::optional<std::string> format(std::string_view key, std::span<const MessageArg> args = {}) const;

 private:
  std::vector<FluentBundle> bundles_;
};

// One catalog file: its path (the language, "/", the file name) and its bytes.
struct CatalogFile {
  std::string_view path;
  std::string_view bytes;
};

// The catalogs embedded in the executable: "en/quarrytide.ftl", then "it/quarrytide.ftl".
std::span<const CatalogFile> embedded_catalogs();

// The languages of the catalogs: each path's first segment, in path order, repeats removed.
std::vector<LanguageIdentifier> available_languages(std::span<const CatalogFile> catalogs = embedded_catalogs());

// The bundle of the best available language for the requested ones (filtering negotiation,
// English by default), each language's catalog followed by the terms the program defines. A
// catalog that is not UTF-8 is skipped; entries that do not parse are left out.
std::shared_ptr<const MessageBundle> build_catalog_bundle(std::span<const LanguageIdentifier> requested,
                                                          std::span<const CatalogFile> catalogs = embedded_catalogs());

// Reads an environment variable: nothing when it is unset.
using EnvironmentReader = std::function<std::optional<std::string>(std::string_view name)>;

// The requested languages of a process whose environment `read` gives: the first of LANGUAGE,
// LC_ALL, LC_MESSAGES and LANG that is set, UTF-8 and not empty decides, through
// `normalise_language_tag`; none when none decides (Linux has no list of preferred languages
// beyond these variables).
std::vector<LanguageIdentifier> requested_languages(const EnvironmentReader& read);

// The requested languages of this process, read once; the first call also builds the process
// bundle from them.
const std::vector<LanguageIdentifier>& detect_language();

// The bundle of this process's language, built at the first call.
std::shared_ptr<const MessageBundle> process_bundle();

// The bundle that lookups on this thread use now (override, task binding or process bundle), for
// work that is handed to another thread and must keep the language.
std::shared_ptr<const MessageBundle> current_message_bundle();

// The calling thread's override, or null.
std::shared_ptr<const MessageBundle> current_language_override();

// Sets the calling thread's override for its lifetime and puts the previous one back after.
class CurrentLanguageOverride {
 public:
  explicit CurrentLanguageOverride(std::shared_ptr<const MessageBundle> bundle);
  ~CurrentLanguageOverride();
  CurrentLanguageOverride(const CurrentLanguageOverride&) = delete;
  CurrentLanguageOverride& operator=(const CurrentLanguageOverride&) = delete;

 private:
  std::shared_ptr<const MessageBundle> previous_;
};

// Binds a request's bundle to the task that handles it. Requests share the server's event-loop
// thread, so the web core enters a binding each time it runs a piece of a request's work (every
// resumption of its handler) and leaves it when that piece yields; the previous binding is put
// back after. The thread override, when set, still comes first.
class TaskLanguageBinding {
 public:
  explicit TaskLanguageBinding(std::shared_ptr<const MessageBundle> bundle);
  ~TaskLanguageBinding();
  TaskLanguageBinding(const TaskLanguageBinding&) = delete;
  TaskLanguageBinding& operator=(const TaskLanguageBinding&) = delete;

 private:
  std::shared_ptr<const MessageBundle> previous_;
};

// The language of one web request: the bundle its work binds, and the `content-language` of its
// response.
struct RequestLanguage {
  std::shared_ptr<const MessageBundle> bundle;
  std::string content_language;
};

// The language of a request with this `accept-language` value (nothing when the header is
// absent): lookup negotiation against the available languages, English by default. A value
// that is not visible ASCII (tab allowed) counts as absent. The bundles are built once for each
// available language.
RequestLanguage request_language(std::optional<std::string_view> accept_language);

// The formatted message of `key` in the current language; the key itself when no catalog has it.
std::string message_text(std::string_view key);

// The same, formatted with named arguments.
std::string message_text_with_args(std::string_view key, std::initializer_list<MessageArg> args);

// The formatted message when some catalog of the current language has `key`, else nothing.
[[nodiscard]] std::optional<std::string> message_text_if_any(std::string_view key);

}  // namespace quarrytide
