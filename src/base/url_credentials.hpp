// The password in a URL's user information, found once for every use: hidden behind three
// asterisks where a location is shown, dropped where a location becomes a key. The user
// information runs to the last "@" after "://", so a password holding "/" or "@" is found whole;
// taking too much is acceptable, leaving a password is not. Pure functions.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quarrytide {

// "rest:https://u:p@h:8000/x" → "rest:https://u:***@h:8000/x". A user name without a password gets
// ":***" as well. A location without "://" or without "@" after it is unchanged.
std::string mask_location(std::string_view location);

// "rest:https://u:p@h/x" → "rest:https://u@h/x": the user stays, since it can decide which
// repository is reached. A location without a password is unchanged.
std::string without_url_password(std::string_view location);

// The text with every occurrence of each location that masking changes replaced by its masked
// form, longest locations first; a URL after a backend prefix ("rest:") is replaced also where
// it is quoted without that prefix. Any other URL is then masked as by `mask_url_passwords`, so
// that a location the text quotes but the list no longer holds is not shown either.
std::string mask_locations_in(std::string_view text, std::span<const std::string> locations);

// The text with the user information of every URL in it ("scheme://user:password@") masked as by
// `mask_location`, for free text such as another program's messages, where the locations are not
// known. A URL runs from its "://" to the next white space, quote or backtick; a password holding
// one of these may be cut there and partly left in the text.
std::string mask_url_passwords(std::string_view text);

}  // namespace quarrytide
