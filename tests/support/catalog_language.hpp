// Runs a test's lookups in one language of the embedded catalogs, whatever the process chose.
#pragma once

#include "base/i18n.hpp"
#include "base/language.hpp"

namespace quarrytide {

// The embedded catalogs' bundle of one language.
inline std::shared_ptr<const MessageBundle> catalog_bundle(const char* tag) {
  return build_catalog_bundle(std::vector<LanguageIdentifier>{*LanguageIdentifier::parse(tag)});
}

class InLanguage {
 public:
  explicit InLanguage(const char* tag) : override_(catalog_bundle(tag)) {}

 private:
  CurrentLanguageOverride override_;
};

}  // namespace quarrytide
