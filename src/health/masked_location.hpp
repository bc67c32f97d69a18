// A repository location as users are shown it: the password of its user information replaced by
// three asterisks. Rustic's errors quote locations as configured, so texts bound for a page, the
// status document or a notification have every raw location of the collection replaced by this
// form first. Masking too much is acceptable; showing a password is not. Pure functions.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace quarrytide {

// "rest:https://u:p@h:8000/x" → "rest:https://u:***@h:8000/x". The user information runs to the
// last "@" after "://", so a password holding "/" or "@" is hidden too; a user name without a
// password gets ":***" as well. A location without "://" or without "@" after it is unchanged.
std::string mask_location(std::string_view location);

// The text with every occurrence of each location that masking changes replaced by its masked
// form, longest locations first; a URL after a backend prefix ("rest:") is replaced also where
// it is quoted without that prefix.
std::string mask_locations_in(std::string_view text, std::span<const std::string> locations);

}  // namespace quarrytide
