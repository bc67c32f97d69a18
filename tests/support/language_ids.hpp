// Short forms for tests of language identifiers: a list from texts, and a list as one text.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "base/language.hpp"

namespace quarrytide {

inline std::vector<LanguageIdentifier> ids(std::initializer_list<const char*> texts) {
  std::vector<LanguageIdentifier> out;
  for (const char* text : texts) out.push_back(*LanguageIdentifier::parse(text));
  return out;
}

inline std::string texts(const std::vector<LanguageIdentifier>& languages) {
  std::string out;
  for (const auto& language : languages) out += (out.empty() ? "" : " ") + language.text();
  return out;
}

}  // namespace quarrytide
