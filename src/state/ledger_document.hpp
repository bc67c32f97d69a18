// The ledger's stored text: one compact JSON object with the members of every object in byte
// order of their keys, and its reader. The reader takes objects or arrays of fields as records,
// keeps the last of a repeated key, and refuses anything else (a wrong type, an integer out of
// its field's range, a time without an offset, an unreadable step key): an unreadable document
// reads as nothing, without a reason. Pure functions; callers hold the locks.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "state/ledger.hpp"

namespace quarrytide {

// The failure of `parse_step_key`: the whole text.
struct NotAStep {
  std::string step;
};

// "snapshot:home", "copy:home/usb-disk", "forget:home/nas", "prune:nas", "check:nas".
std::string step_key_text(const StepKey& key);
[[nodiscard]] std::expected<StepKey, NotAStep> parse_step_key(std::string_view text);

// Whether the key's text reads back as the same key: a name holding "/" may not, nor one that is
// not UTF-8.
bool is_storable_step_key(const StepKey& key);

std::string write_ledger_document(const Ledger& ledger);

// A ledger text with the ledger read from it.
using LedgerText = std::pair<std::string, Ledger>;

// `cached` is returned unchanged when its text equals `text` byte for byte; otherwise the text is
// parsed. Nothing when it is not a ledger document.
[[nodiscard]] std::optional<LedgerText> parse_ledger(const std::optional<LedgerText>& cached, std::string_view text);

}  // namespace quarrytide
