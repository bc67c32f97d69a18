#include "i18n.hpp"

// Placeholder until the catalog reader lands: every lookup shows its key.
namespace quarrytide {

std::string message_text(std::string_view key) { return std::string(key); }

std::string message_text_with_args(std::string_view key, std::initializer_list<MessageArg>) {
  return std::string(key);
}

std::optional<std::string> message_text_if_any(std::string_view) { return std::nullopt; }

}  // namespace quarrytide
