// Catalog resources in the Fluent syntax and the bundle that formats their messages for one
// language. A resource keeps every entry that parses and silently leaves out the others; a
// bundle formats with the plural rules of its language and never fails: a placeable that cannot
// be resolved shows its reference in braces. Both are immutable once built and may be read from
// any thread.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/i18n.hpp"
#include "base/language.hpp"

namespace quarrytide {

namespace detail {
struct FluentEntry;
struct FluentEntries;
}  // namespace detail

class FluentResource {
 public:
  // Reads the entries of `text`; comments are skipped, and so is every entry with a syntax
  // error, up to the next line that can start an entry.
  static FluentResource parse(std::string_view text);

  // The ids of the messages read, in file order.
  std::vector<std::string> message_ids() const;

  // How many entries were left out for their syntax errors.
  std::size_t skipped_entries() const;

 private:
  friend class FluentBundle;
  std::shared_ptr<const detail::FluentEntries> entries_;
};

class FluentBundle {
 public:
  explicit FluentBundle(LanguageIdentifier language);

  // Adds the resource's messages and terms; an id defined already (here or by an earlier
  // resource) keeps its first definition.
  void add_resource(const FluentResource& resource);

  const LanguageIdentifier& language() const { return language_; }

  // Whether the bundle has a message of `id` with a value (not only attributes).
  bool has_message(std::string_view id) const;

  // The message's value formatted with `args`; nothing when `has_message` is false.
  [[nodiscard]] std::optional<std::string> format_message(std::string_view id, std::span<const MessageArg> args) const;

 private:
  class Resolver;
  LanguageIdentifier language_;
  std::vector<std::shared_ptr<const detail::FluentEntries>> resources_;
  std::unordered_map<std::string_view, const detail::FluentEntry*> messages_;
  std::unordered_map<std::string_view, const detail::FluentEntry*> terms_;
};

}  // namespace quarrytide
