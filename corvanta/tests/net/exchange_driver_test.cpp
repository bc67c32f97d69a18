#include "net/exchange_driver.hpp"

#include <gtest/gtest.h>

#include "support/loopback.hpp"
#include <corvanta/system_machine.hpp>

namespace corvanta {
namespace {

// A tiny mail-like conversation: greets, reads one reply line, upgrades, asks for a binding,
// pauses, and ends with what it saw.
class Conversation final : public ExchangeMachine<std::string> {
 public:
  ExchangeStep<std::string> next_step() override {
    switch (state_++) {
      case 0: return exchange_step::Write{"hello\n"};
      case 1: return exchange_step::Read{};
      case 2: return exchange_step::StartTls{};
      case 3: return exchange_step::ChannelBinding{true};
      case 4: return exchange_step::Sleep{Duration::from_millis(1)};
      default: return exchange_step::Done<std::string>{seen_};
    }
  }
  void handle(const ExchangeEvent& event) override {
    if (const auto* received = std::get_if<exchange_event::Received>(&event)) seen_ += std::string(received->bytes) + "|";
    if (const auto* tls = std::get_if<exchange_event::TlsStarted>(&event)) seen_ += tls->result ? "tls|" : fmt_notify_error(tls->result.error()) + "|";
    if (const auto* binding = std::get_if<exchange_event::ChannelBinding>(&event)) seen_ += binding->value ? "bound" : "unbound";
  }

 private:
  int state_ = 0;
  std::string seen_;
};

TEST(ExchangeDriver, RunsAConversationOverTheSystemMachine) {
  // The peer answers the greeting, then speaks TLS: the test's TLS peer starts the handshake
  // only after its plain reply, so it is driven by hand here.
  testing::LoopbackServer plain([](testing::ServerConnection& connection) {
    if (!connection.read_some().empty()) connection.write("ready\n");
    (void)connection.read_some();
  });
  SystemMachine machine(Agent{});
  auto transport = machine.tcp_connect({.address = "127.0.0.1:" + std::to_string(plain.port()),
                                        .read_timeout = Duration::from_millis(500)});
  ASSERT_TRUE(transport);
  Conversation conversation;
  const auto seen = drive_smtp_exchange(**transport, conversation, machine);
  ASSERT_TRUE(seen) << fmt_notify_error(seen.error());
  EXPECT_TRUE(seen->starts_with("ready\n|transport error: TLS handshake: ")) << *seen;
  EXPECT_TRUE(seen->ends_with("|unbound")) << *seen;
}

TEST(ExchangeDriver, PauseWithoutASleeperIsUnsupported) {
  class Pausing final : public ExchangeMachine<int> {
   public:
    ExchangeStep<int> next_step() override { return exchange_step::Sleep{Duration::from_seconds(1)}; }
    void handle(const ExchangeEvent&) override {}
  } pausing;
  TransportStream unused(nullptr, "", true);
  std::array<char, 16> buffer{};
  EXPECT_EQ(fmt_notify_error(run_exchange(pausing, unused, nullptr, buffer).error()),
            "unsupported: waiting inside this exchange");
}

}  // namespace
}  // namespace corvanta
