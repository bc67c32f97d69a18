/*
 * Turns each `EngineError` variant into the current language's catalog message, passing the
 * variant's fields as named arguments; `Blocked` goes through `describe_blocked`, which the engine
 * can also call for a bare `Blocked` value.
 */
#include "profiles/engine_error.hpp"

#include "base/i18n.hpp"

namespace quarrytide {
namespace {

struct EngineErrorText {
  std::string operator()(const EngineError::NoCollection& error) const {
    return message_text_with_args("engine-error-no-collection", {{"name", error.name}, {"known", error.known}});
  }
  std::string operator()(const EngineError::NoCollections& error) const {
    return message_text_with_args("engine-error-no-collections", {{"dirs", error.dirs}});
  }
  std::string operator()(const EngineError::NoRepository& error) const {
    return message_text_with_args("engine-error-no-repository", {{"name", error.name}});
  }
  std::string operator()(const EngineError::NotARepository& error) const {
    return message_text_with_args("engine-error-not-a-repository",
                                  {{"name", error.name}, {"collection", error.collection}});
  }
  std::string operator()(const EngineError::BackupOfRepository&) const {
    return message_text("engine-error-backup-of-repository");
  }
  // The same text as `describe_blocked` gives, so both paths read alike.
  std::string operator()(const EngineError::Blocked& error) const { return describe_blocked(error.blocked); }
};

}  // namespace

std::string describe_blocked(Blocked blocked) {
  // Any value other than `NoTargets`, that is `PrimaryMissing`, gets the primary-missing message.
  return message_text(blocked == Blocked::NoTargets ? "blocked-no-targets" : "blocked-primary-missing");
}

std::string to_text(const EngineError& error) { return std::visit(EngineErrorText{}, error.reason); }

}  // namespace quarrytide
