// Plays arbitrary bytes as a mail server's side of an SMTP conversation (a 0xFF byte ends one
// read) and reads the input as a "mailto" URL.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>

#include "services/_mail/email_config.hpp"
#include "services/_mail/smtp.hpp"
#include <corvanta/url.hpp>

namespace {

// Acts as the mail server over a script of reads. Every write, flush and TLS start succeeds
// without doing anything, so the conversation's course depends only on the fuzz input.
class ScriptedServer final : public corvanta::ExchangeTransport {
 public:
  explicit ScriptedServer(std::deque<std::string> reads) : reads_(std::move(reads)) {}
  std::expected<std::size_t, corvanta::IoFailure> read(std::span<char> buffer) override {
    // Once the script is used up, a read returns 0 bytes, as a closed connection would.
    if (reads_.empty()) return 0;
    std::string& next = reads_.front();
    // A scripted read longer than the buffer is handed out over several reads. The part not yet
    // returned stays at the front of the deque.
    const std::size_t count = std::min(buffer.size(), next.size());
    std::memcpy(buffer.data(), next.data(), count);
    next.erase(0, count);
    if (next.empty()) reads_.pop_front();
    return count;
  }
  std::expected<void, corvanta::IoFailure> write_all(std::string_view) override { return {}; }
  std::expected<void, corvanta::IoFailure> flush() override { return {}; }
  std::expected<void, corvanta::Error> start_tls() override { return {}; }
  std::optional<std::string> channel_binding(bool) const override { return std::nullopt; }

 private:
  std::deque<std::string> reads_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvanta;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::deque<std::string> reads;
  // Split on 0xFF: "a\xFFb" gives the reads "a" and "b", and an empty piece between two adjacent
  // 0xFF bytes is dropped. Because of <=, the loop also runs once on empty input. find then
  // returns npos, min clamps it to the size, and start = size + 1 ends the loop.
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find('\xFF', start), text.size());
    if (end > start) reads.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  ScriptedServer server(std::move(reads));
  // The settings give two recipients, a body beginning with a dot, a user with a password, and
  // StartTls mode, so the scripted replies meet more of the conversation's inputs.
  SmtpConversation conversation(SmtpSettings{.envelopes = {{"a@x.org", {"b@x.org", "c@x.org"}, ".hi\r\n."}},
                                             .user = "user",
                                             .password = "pw",
                                             .mode = SecureMode::StartTls});
  std::array<char, 4096> buffer{};
  (void)run_exchange(conversation, server, nullptr, buffer);

  // The same bytes are also read as a mailto URL. parse_email_url runs only when the common URL
  // options were read.
  if (const auto url = parse_common_url_options("mailto://" + std::string(text), false)) (void)parse_email_url(*url);
  return 0;
}
