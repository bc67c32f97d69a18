// Runs a test's lookups in one language of the embedded catalogs, whatever the process chose.
#pragma once

#include "base/i18n.hpp"
#include "base/language.hpp"

namespace quarrytide {

class InLanguage {
 public:
  explicit InLanguage(const char* tag)
      : override_(build_catalog_bundle(std::vector<LanguageIdentifier>{*LanguageIdentifier::parse(tag)})) {}

 private:
  CurrentLanguageOverride override_;
};

}  // namespace quarrytide
