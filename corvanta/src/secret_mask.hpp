// The private values one target's delivery knows — the URL's password, tokens, header values,
// secrets in a path, credentials sent to a server — and their masking: every text that leaves a
// delivery (a reply excerpt, an error, a warning, a log line) shows "***" wherever one of them, or
// its percent-encoded or Base64 form, appears, also when a peer echoes what it was sent.
//
// A delivery installs a mask in its thread's slot for its lifetime (`SecretMaskScope`, like the
// warning collector); the producers of texts mask through the slot, and senders add the values
// they learn on the way (`add_private_value`). Outside any delivery nothing is masked. A mask
// may be shared between threads and serialises its list.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <corvanta/error.hpp>

namespace corvanta {

class SecretMask {
 public:
  // Adds the value with its encoded forms; values shorter than four bytes are too common to mask.
  void add(std::string_view value);
  // The text with every known form replaced by "***".
  [[nodiscard]] std::string apply(std::string_view text) const;

 private:
  void add_form(std::string form);

  mutable std::mutex mutex_;
  std::vector<std::string> forms_;  // longest first, so that a longer form is masked whole
};

class SecretMaskScope {
 public:
  explicit SecretMaskScope(std::shared_ptr<SecretMask> mask);
  ~SecretMaskScope();
  SecretMaskScope(const SecretMaskScope&) = delete;
  SecretMaskScope& operator=(const SecretMaskScope&) = delete;

 private:
  std::shared_ptr<SecretMask> previous_;
};

// Adds a value to the current thread's mask; nothing outside a delivery.
void add_private_value(std::string_view value);
// The text masked with the current thread's mask; unchanged outside a delivery.
[[nodiscard]] std::string mask_private_values(std::string_view text);
// Every text the error holds, its sources' included, masked the same way.
[[nodiscard]] Error mask_private_values(Error error);

}  // namespace corvanta
