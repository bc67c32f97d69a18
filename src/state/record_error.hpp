// Why a stored record (a run document or one of its records, a run request, a cached listing, a
// notification record, a path list) does not read, in the terms of the JSON reader: the field,
// the JSON value found and what was expected there. Readers stop at the first problem and return
// one of these; the run document readers drop it.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "rustic/snapshot.hpp"

namespace quarrytide {

namespace record_error {
// The text is not JSON at all.
struct NotJson {};
struct MissingField {
  std::string field;
};
// `found` describes the JSON value ("map", "integer `-1`", "unit variant").
struct InvalidType {
  std::string found;
  std::string expected;
};
struct InvalidValue {
  std::string found;
  std::string expected;
};
struct InvalidLength {
  std::uint64_t length = 0;
  std::string expected;
};
// `expected` lists the names in their order, each in backquotes, joined by ", ".
struct UnknownVariant {
  std::string variant;
  std::string expected;
};
// A snapshot record that rustic's snapshot reader refuses; `reason` is that reader's message.
struct InvalidSnapshot {
  std::string reason;
};
// A restore folder whose name is not UTF-8 cannot be written into a document.
struct NotUnicodePath {};
// A collection name that is not UTF-8 cannot key a document: repaired, it could stand for another.
struct NotUnicodeName {};
}  // namespace record_error

using RecordError =
    std::variant<record_error::NotJson, record_error::MissingField, record_error::InvalidType,
                 record_error::InvalidValue, record_error::InvalidLength, record_error::UnknownVariant,
                 NotASnapshotId, record_error::InvalidSnapshot, record_error::NotUnicodePath,
                 record_error::NotUnicodeName>;

// The catalog text: `record-error-` and the variant in kebab case, or the snapshot id's own text.
std::string to_text(const RecordError& error);

}  // namespace quarrytide
