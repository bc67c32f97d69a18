/*
 * Turns a ProfileError into its display text: std::visit sends the reason variant to the
 * ProfileErrorText overload for its alternative, and that overload formats the matching catalog
 * message with the alternative's fields.
 */
#include "profiles/profile_error.hpp"

#include "base/i18n.hpp"

namespace quarrytide {

namespace {

struct ProfileErrorText {
  std::string operator()(const ProfileError::NotFound& error) const {
    return message_text_with_args("profile-error-not-found", {{"name", error.name}, {"dirs", error.dirs}});
  }
  std::string operator()(const ProfileError::DryRun&) const { return message_text("profile-error-dry-run"); }
  std::string operator()(const ProfileError::DryRunWarmup&) const {
    return message_text("profile-error-dry-run-warmup");
  }
  std::string operator()(const ProfileError::InvalidName& error) const {
    return message_text_with_args("profile-error-invalid-name", {{"name", error.name}});
  }
  std::string operator()(const ProfileError::NotToml& error) const {
    return message_text_with_args("profile-error-not-toml", {{"line", error.line}, {"column", error.column}});
  }
  std::string operator()(const ProfileError::OpenToOthers& error) const {
    // A cause means the ownership check itself failed. The unchecked message then carries the
    // system error, in place of the open-to-others message.
    if (error.cause) {
      return message_text_with_args("profile-error-unchecked",
                                    {{"file", error.file}, {"path", error.path}, {"error", *error.cause}});
    }
    return message_text_with_args("profile-error-open-to-others", {{"file", error.file}, {"path", error.path}});
  }
  std::string operator()(const ProfileError::NameNotUtf8& error) const {
    return message_text_with_args("profile-error-name-not-utf8", {{"file", error.file}});
  }
};

}  // namespace

// ProfileErrorText needs an overload for every alternative of reason, or this visit does not
// compile.
std::string to_text(const ProfileError& error) { return std::visit(ProfileErrorText{}, error.reason); }

}  // namespace quarrytide
