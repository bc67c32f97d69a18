/*
 * Turns a `RecordError` into catalog text by visiting its alternative: each one picks its own
 * message key and passes its fields as named arguments, except the snapshot id's error, which has
 * a display of its own. The last `else` takes whatever is left, which among the variant's ten
 * alternatives is `NotUnicodePath`; an alternative added to `RecordError` without its own branch
 * would fall into it and show that text.
 */
#include "state/record_error.hpp"

#include "base/i18n.hpp"

namespace quarrytide {

std::string to_text(const RecordError& error) {
  using namespace record_error;
  return std::visit(
      [](const auto& variant) -> std::string {
        using V = std::decay_t<decltype(variant)>;
        if constexpr (std::is_same_v<V, NotJson>) {
          return message_text("record-error-not-json");
        } else if constexpr (std::is_same_v<V, MissingField>) {
          return message_text_with_args("record-error-missing-field", {{"field", variant.field}});
        } else if constexpr (std::is_same_v<V, InvalidType>) {
          return message_text_with_args("record-error-invalid-type",
                                        {{"found", variant.found}, {"expected", variant.expected}});
        } else if constexpr (std::is_same_v<V, InvalidValue>) {
          return message_text_with_args("record-error-invalid-value",
                                        {{"found", variant.found}, {"expected", variant.expected}});
        } else if constexpr (std::is_same_v<V, InvalidLength>) {
          // The length is passed as a number, not as preformatted text.
          return message_text_with_args("record-error-invalid-length",
                                        {{"length", variant.length}, {"expected", variant.expected}});
        } else if constexpr (std::is_same_v<V, UnknownVariant>) {
          return message_text_with_args("record-error-unknown-variant",
                                        {{"variant", variant.variant}, {"expected", variant.expected}});
        } else if constexpr (std::is_same_v<V, NotASnapshotId>) {
          // This one has no `record-error-` key: its text comes from the snapshot id's own
          // display.
          return display_not_a_snapshot_id(variant);
        } else if constexpr (std::is_same_v<V, InvalidSnapshot>) {
          return message_text_with_args("record-error-invalid-snapshot", {{"reason", variant.reason}});
        } else if constexpr (std::is_same_v<V, NotUnicodeName>) {
          return message_text("record-error-not-unicode-name");
        } else {
          return message_text("record-error-not-unicode-path");
        }
      },
      error);
}

}  // namespace quarrytide
