/*
 * Keeps one delivery's private values in every encoded spelling they may appear in, and masks
 * texts and errors against that list. `add` expands a value into its raw, percent-decoded, both
 * percent-encoded and Base64 forms plus Base64 fragments. `add_form` keeps the forms unique and
 * sorted longest first under the mutex, and `apply` replaces each form in that order. The
 * thread-local slot, installed and restored by `SecretMaskScope`, decides which mask the free
 * functions use; with an empty slot they pass text through unchanged.
 */
#include "secret_mask.hpp"

#include <algorithm>
#include <utility>

#include <corvanta/url.hpp>
#include "text/base64.hpp"

namespace corvanta {

namespace {

constexpr std::size_t shortest_value = 4;
// A Base64 piece shorter than this could stand for anything; it is not masked on its own.
constexpr std::size_t shortest_base64_piece = 8;

thread_local std::shared_ptr<SecretMask> current_mask;

// What a value looks like inside a longer Base64 text, for each of the three places it can start
// in a group: the characters that only its own bytes decide.
std::vector<std::string> base64_pieces(std::string_view value) {
  std::vector<std::string> pieces;
  // `lead` zero bytes shift the value to each of the three byte offsets in a Base64 group. `first`
  // skips the characters that mix in lead bits (rounded up) and `last` stops before characters
  // that mix in later bits (rounded down). For lead 1 and a 4-byte value, first is 2 and last is
  // 6, so characters 2 to 5 are kept.
  for (std::size_t lead = 0; lead < 3; ++lead) {
    const std::string encoded = base64_encode(std::string(lead, '\0') + std::string(value));
    const std::size_t first = (lead * 8 + 5) / 6;
    const std::size_t last = (lead + value.size()) * 8 / 6;
    if (last > first) pieces.push_back(encoded.substr(first, last - first));
  }
  return pieces;
}

template <typename Alternative>
Error masked_texts(Alternative alternative) {
  // Each `requires` test checks at compile time whether this error alternative has the field, so
  // one template masks every alternative's texts.
  if constexpr (requires { alternative.text; }) alternative.text = mask_private_values(alternative.text);
  if constexpr (requires { alternative.reason; }) alternative.reason = mask_private_values(alternative.reason);
  if constexpr (requires { alternative.scheme; }) alternative.scheme = mask_private_values(alternative.scheme);
  if constexpr (requires { alternative.context; }) {
    alternative.context = mask_private_values(alternative.context);
    // The source error is masked recursively into a new shared Error, leaving the original source
    // object untouched.
    if (alternative.source) alternative.source = std::make_shared<const Error>(mask_private_values(*alternative.source));
  }
  return Error(std::move(alternative));
}

}  // namespace

void SecretMask::add(std::string_view value) {
  if (value.size() < shortest_value) return;
  add_form(std::string(value));
  const std::string decoded = percent_decode(value);
  // The decoded spelling is added only when percent-decoding changed something, and the encodings
  // below start from it.
  if (decoded != value) add_form(decoded);
  // Both percent-encoded spellings are added, one with a space as %20 and one with it as '+'.
  for (const bool plus_for_space : {false, true}) {
    std::string encoded;
    percent_encode_into(encoded, decoded, "", plus_for_space);
    add_form(std::move(encoded));
  }
  add_form(base64_encode(decoded));
  for (std::string& piece : base64_pieces(decoded)) {
    if (piece.size() >= shortest_base64_piece) add_form(std::move(piece));
  }
}

void SecretMask::add_form(std::string form) {
  // Forms shorter than four bytes, and forms made only of '*', are never stored.
  if (form.size() < shortest_value || form.find_first_not_of('*') == std::string::npos) return;
  const std::lock_guard lock(mutex_);
  if (std::find(forms_.begin(), forms_.end(), form) != forms_.end()) return;
  // Inserting before the first shorter form keeps the list longest first, and forms of equal
  // length stay in the order they were added.
  const auto at = std::find_if(forms_.begin(), forms_.end(), [&](const std::string& each) { return each.size() < form.size(); });
  forms_.insert(at, std::move(form));
}

std::string SecretMask::apply(std::string_view text) const {
  std::string out(text);
  const std::lock_guard lock(mutex_);
  for (const std::string& form : forms_) {
    // After each replacement the search resumes just past the "***" mark, so the mark is not
    // searched again from its start. For example, "abcd" in "xabcdabcd" gives "x******".
    for (std::size_t at = out.find(form); at != std::string::npos; at = out.find(form, at + 3)) {
      out.replace(at, form.size(), "***");
    }
  }
  return out;
}

// The new mask is swapped into the slot and the previous one is kept, so nested scopes restore
// their outer mask in reverse order.
SecretMaskScope::SecretMaskScope(std::shared_ptr<SecretMask> mask) : previous_(std::exchange(current_mask, std::move(mask))) {}

SecretMaskScope::~SecretMaskScope() { current_mask = std::move(previous_); }

void add_private_value(std::string_view value) {
  if (current_mask) current_mask->add(value);
}

std::string mask_private_values(std::string_view text) {
  return current_mask ? current_mask->apply(text) : std::string(text);
}

Error mask_private_values(Error error) {
  // Outside a delivery the error comes back unchanged. Otherwise its alternative is copied out,
  // masked and wrapped into a new Error.
  if (!current_mask) return error;
  return std::visit([](auto alternative) { return masked_texts(std::move(alternative)); }, error.kind());
}

}  // namespace corvanta
