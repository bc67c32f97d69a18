/*
 * Builds the words that describe a run from its request: a kind word, a scope phrase chosen by the
 * request's variant, and, for a check of one repository, its reading text. The functions ending in
 * `words` return catalog references that `say_words` renders later, and the functions ending in
 * `text` render at once. `describe_request_words` joins the three parts for all of them.
 */
#include "state/run_text.hpp"

#include <optional>
#include <vector>

#include "base/i18n.hpp"

namespace quarrytide {

namespace {

// A restore dry run is worded as a test restore; its record keeps the kind restore.
std::string_view kind_word(const Request& request) {
  if (const auto* restore = std::get_if<request::Restore>(&request); restore != nullptr && restore->options.dry_run) {
    return run_kind_word(RunKind::TestRestore);
  }
  return run_kind_word(request_kind(request));
}

LabelWords one_or_collection(const std::vector<std::string>& names) {
  // One name is shown as it is; no names or several fall back to the collection phrase.
  if (names.size() == 1) return plain_words(names.front());
  return request_scope_words(scope_phrase::Collection{});
}

LabelWords scope_words(const Request& request, std::string_view collection) {
  using namespace request;
  return std::visit(
      [&](const auto& variant) -> LabelWords {
        using V = std::decay_t<decltype(variant)>;
        if constexpr (std::is_same_v<V, Backup>) {
          return request_scope_words(scope_phrase::Collection{});
        } else if constexpr (std::is_same_v<V, Copy>) {
          // A copy whose target equals the collection's own name is worded as a copy to every
          // target.
          if (variant.target == collection) return request_scope_words(scope_phrase::CopyToAll{});
          return request_scope_words(scope_phrase::CopyTo{variant.target});
        } else if constexpr (std::is_same_v<V, Prune>) {
          return one_or_collection(variant.repos);
        } else if constexpr (std::is_same_v<V, Check>) {
          // Only a check of a single repository names it; a check of several is worded as the
          // collection.
          if (variant.entries.size() == 1) return plain_words(variant.entries.front().repo);
          return request_scope_words(scope_phrase::Collection{});
        } else if constexpr (std::is_same_v<V, TestRestore>) {
          // A test restore with no repository gives empty words, which the description leaves out.
          if (!variant.repo) return {};
          return request_scope_words(scope_phrase::From{*variant.repo});
        } else if constexpr (std::is_same_v<V, Recreate>) {
          return plain_words(variant.repo);
        } else {
          return {};
        }
      },
      request);
}

std::string reading_text(const Request& request) {
  const auto* check = std::get_if<request::Check>(&request);
  // A reading is shown only for a check of exactly one entry that carries one.
  if (check == nullptr || check->entries.size() != 1 || !check->entries.front().reading) return {};
  return check_reading_text(*check->entries.front().reading);
}

}  // namespace

LabelWords request_scope_words(const ScopePhrase& phrase) {
  using namespace scope_phrase;
  return std::visit(
      [](const auto& variant) -> LabelWords {
        using V = std::decay_t<decltype(variant)>;
        if constexpr (std::is_same_v<V, CopyTo>) {
          return message_words("request-scope-copy-to", {{"target", plain_words(variant.target)}});
        } else if constexpr (std::is_same_v<V, CopyToAll>) {
          return message_words("request-scope-copy-to-all");
        } else if constexpr (std::is_same_v<V, From>) {
          return message_words("request-scope-from", {{"repo", plain_words(variant.repo)}});
        } else {
          return message_words("request-scope-collection");
        }
      },
      phrase);
}

std::string request_scope_text(const ScopePhrase& phrase) {
  const LabelWords words = request_scope_words(phrase);
  // `say_words` takes a span, so the single words value is passed as a span of one.
  return say_words(std::span(&words, 1));
}

std::vector<LabelWords> describe_request_words(const Request& request, std::string_view collection, LabelWords kind) {
  return {std::move(kind), scope_words(request, collection), plain_words(reading_text(request))};
}

std::string describe_request(const Request& request, std::string_view collection, std::string_view kind_text) {
  // The kind text is already in the current language, so it enters as plain words.
  return say_words(describe_request_words(request, collection, plain_words(std::string(kind_text))));
}

std::vector<LabelWords> run_kind_label_words(const Request& request, std::string_view collection) {
  // Nothing is rendered here: the kind enters as the label message with its word as an argument,
  // so the record can keep the words and render them later.
  return describe_request_words(
      request, collection,
      message_words("run-kind-label", {{"kind", plain_words(std::string(kind_word(request)))}}));
}

std::string run_kind_label_text(const Request& request, std::string_view collection) {
  return say_words(run_kind_label_words(request, collection));
}

std::string run_kind_doing_text(const Request& request, std::string_view collection) {
  // The progressive kind message is rendered first and then passed on as the kind text.
  return describe_request(request, collection, message_text_with_args("run-kind-doing", {{"kind", kind_word(request)}}));
}

std::string trigger_who_text(Trigger trigger) {
  return message_text_with_args("trigger-who", {{"trigger", trigger_word(trigger)}});
}

}  // namespace quarrytide
