/*
 * Picks message catalogs for the process and for web requests, and formats messages through a
 * bundle that chains the chosen language before English. The process chain comes from the first
 * usable locale variable, read once; each web request negotiates its Accept-Language header
 * against per-language bundles built once. Text lookups take, in order, this thread's override,
 * its task binding, then the process bundle, and the scoped guard types set and restore those
 * bindings. A key no bundle in the chain defines formats as the key itself.
 */
#include "base/i18n.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <utility>

#include "base/catalogs.hpp"
#include "base/fluent.hpp"

namespace quarrytide {
namespace {

constexpr std::string_view catalog_file_name = "quarrytide.ftl";

// The terms the catalogs use and do not define.
constexpr std::string_view terms_resource =
    "-name = quarrytide\n"
    "-app = Quarrytide\n"
    "-env = QUARRYTIDE_\n"
    "-description = Scheduled 3-2-1-1-0 backups for desktops and servers built on rustic profiles, "
    "with UI and notifications\n";

// Copies the embedded path and bytes pairs into CatalogFile records; being constexpr, the copy is
// made during compilation.
constexpr auto embedded_catalog_files = [] {
  std::array<CatalogFile, std::size(embedded::catalogs)> files{};
  for (std::size_t i = 0; i < files.size(); ++i) files[i] = {embedded::catalogs[i].first, embedded::catalogs[i].second};
  return files;
}();

// Accepts only well-formed UTF-8: the lead byte fixes the length, each continuation byte must be
// 10xxxxxx, and the decoded value must not be overlong, a surrogate or above U+10FFFF. C0 80
// decodes to 0, below the two-byte minimum 0x80, so it fails.
bool is_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto byte = static_cast<unsigned char>(text[i]);
    std::size_t length;
    std::uint32_t code_point;
    if (byte < 0x80) {
      ++i;
      continue;
    } else if ((byte & 0xE0) == 0xC0) {
      length = 2;
      code_point = byte & 0x1F;
    } else if ((byte & 0xF0) == 0xE0) {
      length = 3;
      code_point = byte & 0x0F;
    } else if ((byte & 0xF8) == 0xF0) {
      length = 4;
      code_point = byte & 0x07;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code_point = (code_point << 6) | (next & 0x3F);
    }
    static constexpr std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code_point < smallest[length] || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

// The catalogs live until the process ends, never destroyed: a run's thread that is still
// working while the program exits may format a text after the exit handlers have begun.
const LanguageIdentifier& english() {
  static const LanguageIdentifier& language = *new LanguageIdentifier(*LanguageIdentifier::parse("en"));
  return language;
}

const FluentResource& terms() {
  static const FluentResource& resource = *new FluentResource(FluentResource::parse(terms_resource));
  return resource;
}

std::optional<std::string> read_process_variable(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

struct ProcessLanguage {
  std::vector<LanguageIdentifier> requested;
  std::shared_ptr<const MessageBundle> bundle;
};

// Built on first use under the language's thread-safe static initialisation, so the locale
// variables are read once and later changes to them have no effect.
const ProcessLanguage& process_language() {
  static const ProcessLanguage& language = *[] {
    auto requested = requested_languages(read_process_variable);
    auto bundle = build_catalog_bundle(requested);
    return new ProcessLanguage{std::move(requested), std::move(bundle)};
  }();
  return language;
}

struct WebBundle {
  LanguageIdentifier language;
  std::shared_ptr<const MessageBundle> bundle;
};

const std::vector<WebBundle>& web_bundles() {
  // One bundle per available language, each with its own chain of that language then English.
  static const std::vector<WebBundle>& bundles = *[] {
    auto* out = new std::vector<WebBundle>;
    for (const auto& language : available_languages()) {
      out->push_back({language, build_catalog_bundle(std::span(&language, 1))});
    }
    return out;
  }();
  return bundles;
}

// An override outranks a task binding on the same thread; both start empty on each new thread.
thread_local std::shared_ptr<const MessageBundle> thread_override;
thread_local std::shared_ptr<const MessageBundle> task_binding;

// The bundle in force on this thread. The bindings outlive the lookup that reads them, and the
// process bundle lives until exit, so a plain reference will do.
const MessageBundle& bundle_in_force() {
  if (thread_override) return *thread_override;
  if (task_binding) return *task_binding;
  return *process_language().bundle;
}

// A header with any other byte, such as a control or non-ASCII character, is ignored and the
// request gets no requested languages.
bool is_visible_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c == '\t' || (c >= 0x20 && c < 0x7F); });
}

}  // namespace

MessageBundle::MessageBundle(std::vector<FluentBundle> bundles) : bundles_(std::move(bundles)) {}

MessageBundle::~MessageBundle() = default;

std::vector<LanguageIdentifier> MessageBundle::languages() const {
  std::vector<LanguageIdentifier> out;
  for (const auto& bundle : bundles_) out.push_back(bundle.language());
  return out;
}

std::string MessageBundle::content_language() const {
  // The bundle list is empty when no chain language had a matching, valid UTF-8 catalog.
  return bundles_.empty() ? "en" : bundles_.front().language().text();
}

std::optional<std::string> MessageBundle::format(std::string_view key, std::span<const MessageArg> args) const {
  // The first bundle in the chain with a value for the key wins; a message with only attributes
  // falls through to the next language.
  for (const auto& bundle : bundles_) {
    if (bundle.has_message(key)) return bundle.format_message(key, args);
  }
  return std::nullopt;
}

std::span<const CatalogFile> embedded_catalogs() { return embedded_catalog_files; }

std::vector<LanguageIdentifier> available_languages(std::span<const CatalogFile> catalogs) {
  std::vector<LanguageIdentifier> out;
  for (const auto& catalog : catalogs) {
    // The language is the path up to its first '/': "de/quarrytide.ftl" gives "de". Paths that do
    // not parse are skipped and repeats keep their first place.
    auto language = LanguageIdentifier::parse(catalog.path.substr(0, catalog.path.find('/')));
    if (language && std::find(out.begin(), out.end(), *language) == out.end()) out.push_back(std::move(*language));
  }
  return out;
}

std::shared_ptr<const MessageBundle> build_catalog_bundle(std::span<const LanguageIdentifier> requested,
                                                          std::span<const CatalogFile> catalogs) {
  auto available = available_languages(catalogs);
  auto negotiated = negotiate_languages(requested, available, english(), NegotiationStrategy::Filtering);
  // The chain is at most two languages: the best negotiated one, or English when none, followed by
  // English unless that is already first.
  std::vector<LanguageIdentifier> chain{negotiated.empty() ? english() : negotiated.front()};
  if (chain.front() != english()) chain.push_back(english());

  std::vector<FluentBundle> bundles;
  for (const auto& language : chain) {
    std::string path = language.text() + "/" + std::string(catalog_file_name);
    auto catalog = std::find_if(catalogs.begin(), catalogs.end(), [&](const CatalogFile& file) {
      std::string file_path(file.path);
      std::replace(file_path.begin(), file_path.end(), '\\', '/');
      return file_path == path;
    });
    // A missing or non-UTF-8 catalog drops that language from the chain instead of failing.
    if (catalog == catalogs.end() || !is_utf8(catalog->bytes)) continue;
    FluentBundle bundle(language);
    bundle.add_resource(FluentResource::parse(catalog->bytes));
    // Added after the catalog, so a term the catalog defines itself keeps the catalog's
    // definition.
    bundle.add_resource(terms());
    bundles.push_back(std::move(bundle));
  }
  return std::make_shared<const MessageBundle>(std::move(bundles));
}

std::vector<LanguageIdentifier> requested_languages(const EnvironmentReader& read) {
  for (std::string_view name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    auto value = read(name);
    // The first variable that is set, non-empty and valid UTF-8 decides alone, even when its tag
    // yields no languages.
    if (value && !value->empty() && is_utf8(*value)) return normalise_language_tag(*value);
  }
  return {};
}

const std::vector<LanguageIdentifier>& detect_language() { return process_language().requested; }

std::shared_ptr<const MessageBundle> process_bundle() { return process_language().bundle; }

std::shared_ptr<const MessageBundle> current_message_bundle() {
  // Returns shared ownership, so a caller may keep the bundle after the binding ends.
  if (thread_override) return thread_override;
  if (task_binding) return task_binding;
  return process_bundle();
}

std::shared_ptr<const MessageBundle> current_language_override() { return thread_override; }

CurrentLanguageOverride::CurrentLanguageOverride(std::shared_ptr<const MessageBundle> bundle)
    : previous_(std::exchange(thread_override, std::move(bundle))) {}

CurrentLanguageOverride::~CurrentLanguageOverride() { thread_override = std::move(previous_); }

TaskLanguageBinding::TaskLanguageBinding(std::shared_ptr<const MessageBundle> bundle)
    : previous_(std::exchange(task_binding, std::move(bundle))) {}

TaskLanguageBinding::~TaskLanguageBinding() { task_binding = std::move(previous_); }

RequestLanguage request_language(std::optional<std::string_view> accept_language) {
  std::vector<LanguageIdentifier> requested;
  if (accept_language && is_visible_ascii(*accept_language)) requested = parse_accept_language(*accept_language);
  auto available = available_languages();
  auto chosen = negotiate_languages(requested, available, english(), NegotiationStrategy::Lookup);
  // The process bundle serves when negotiation chooses nothing or the choice has no web bundle.
  std::shared_ptr<const MessageBundle> bundle = process_bundle();
  for (const auto& web : web_bundles()) {
    if (!chosen.empty() && web.language == chosen.front()) bundle = web.bundle;
  }
  // The header language is the bundle's first language, which may differ from the negotiated one
  // when its catalog was dropped.
  return {bundle, bundle->content_language()};
}

std::string message_text(std::string_view key) {
  // An unknown key comes back as its own text; the if_any form below returns nothing instead.
  return bundle_in_force().format(key).value_or(std::string(key));
}

std::string message_text_with_args(std::string_view key, std::initializer_list<MessageArg> args) {
  return bundle_in_force().format(key, std::span(args.begin(), args.size())).value_or(std::string(key));
}

std::optional<std::string> message_text_if_any(std::string_view key) { return bundle_in_force().format(key); }

}  // namespace quarrytide
