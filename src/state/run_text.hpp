// The phrases that describe a run to users, made from its request and its collection's name:
// the label ("check main 3/10"), a noun phrase stored in the run's record, and the progressive
// form ("backing up collection") used while a run is asked for or goes on. Every word comes from
// the catalogs in the current language (the web request's or the process's), so a stored label
// keeps the language it was made in. Pure apart from the catalog lookups; any thread.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "runs/label_words.hpp"
#include "runs/run_vocabulary.hpp"
#include "state/request.hpp"

namespace quarrytide {

// What part of the collection a request covers.
namespace scope_phrase {
struct CopyTo {
  std::string target;
};
struct CopyToAll {};
struct From {
  std::string repo;
};
struct Collection {};
}  // namespace scope_phrase
using ScopePhrase =
    std::variant<scope_phrase::CopyTo, scope_phrase::CopyToAll, scope_phrase::From, scope_phrase::Collection>;

// "to nas", "to every target", "from nas", "collection".
std::string request_scope_text(const ScopePhrase& phrase);
LabelWords request_scope_words(const ScopePhrase& phrase);

// The kind text, the scope text and the reading text, each left out when empty, joined by one
// space.
std::string describe_request(const Request& request, std::string_view collection, std::string_view kind_text);

// "backup collection", "restore (dry-run) from nas".
std::string run_kind_label_text(const Request& request, std::string_view collection);
// The same words without their language, as the run's record keeps them.
std::vector<LabelWords> run_kind_label_words(const Request& request, std::string_view collection);

// "backing up collection", "restoring (dry-run) from nas".
std::string run_kind_doing_text(const Request& request, std::string_view collection);

// Who asked for a run: "a command", "the schedule", "the web UI".
std::string trigger_who_text(Trigger trigger);

}  // namespace quarrytide
