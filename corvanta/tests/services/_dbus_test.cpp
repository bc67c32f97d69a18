#include "services/_dbus.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/fake_env.hpp"

namespace corvanta {
namespace {

TEST(SessionBusPath, FromTheAddressOrTheRuntimeFolder) {
  struct Case {
    std::optional<std::string> address;
    std::optional<std::string> runtime;
    std::string expected;  // the path, or the error's text
  };
  const std::string abstract = std::string(1, '\0') + "/tmp/dbus-x";
  const Case cases[] = {
      {"unix:path=/run/user/1000/bus", std::nullopt, "/run/user/1000/bus"},
      {"unix:abstract=/tmp/dbus-x,guid=1", std::nullopt, abstract},
      {"unix:guid=1,abstract=/tmp/dbus-x,path=/p", std::nullopt, "/p"},
      {"tcp:host=localhost,port=1;unix:path=/p", std::nullopt, "/p"},
      {"unix:path=%2Frun%2fbus", std::nullopt, "/run/bus"},
      {"unix:path=/bad%2,abstract=x", std::nullopt, std::string(1, '\0') + "x"},
      {"unix:path=/bad%ff", std::nullopt,
       "unsupported: no unix:path or unix:abstract D-Bus address in \"unix:path=/bad%ff\""},
      {"tcp:host=h,port=1\t\"x\"", "/run/user/1",
       "unsupported: no unix:path or unix:abstract D-Bus address in \"tcp:host=h,port=1\\t\\\"x\\\"\""},
      {"", "/run/user/1000/", "/run/user/1000/bus"},
      {std::nullopt, "/run/user/1000", "/run/user/1000/bus"},
      {std::nullopt, std::nullopt,
       "unsupported: no D-Bus session bus (DBUS_SESSION_BUS_ADDRESS and XDG_RUNTIME_DIR are unset)"},
  };
  for (const Case& c : cases) {
    testing::FakeEnv env;
    if (c.address) env.variables["DBUS_SESSION_BUS_ADDRESS"] = *c.address;
    if (c.runtime) env.variables["XDG_RUNTIME_DIR"] = *c.runtime;
    const auto path = session_bus_path(env);
    EXPECT_EQ(path ? *path : fmt_notify_error(path.error()), c.expected) << c.address.value_or("-");
  }
}

// A message as a bus writes it: `type` 2 (return), 3 (error) or 4 (signal).
std::string bus_message(std::uint8_t type, std::uint32_t serial, std::optional<std::uint32_t> reply_serial,
                        std::optional<std::string> error_name = std::nullopt, std::string signature = "",
                        std::string body = "") {
  std::string fields(16, '\0');
  const auto header = [&](char code, char kind) {
    dbus_align(fields, 8);
    fields += code;
    fields += '\x01';
    fields += kind;
    fields += '\0';
  };
  if (reply_serial) {
    header(5, 'u');
    write_dbus_u32(fields, *reply_serial);
  }
  if (error_name) {
    header(4, 's');
    write_dbus_string(fields, *error_name);
  }
  if (!signature.empty()) {
    header(8, 'g');
    write_dbus_signature(fields, signature);
  }
  std::string message = "l";
  message += static_cast<char>(type);
  message += std::string("\0\x01", 2);
  write_dbus_u32(message, static_cast<std::uint32_t>(body.size()));
  write_dbus_u32(message, serial);
  write_dbus_u32(message, static_cast<std::uint32_t>(fields.size() - 16));
  message.append(fields, 16);
  dbus_align(message, 8);
  return message + body;
}

const DbusCall notify_call{
    "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications", "Notify", "s",
    std::string("\x01\0\0\0a\0", 6)};

// Feeds the bus's bytes and gathers what the client wrote, until the exchange waits or ends.
struct Conversation {
  DbusExchange exchange{notify_call};
  std::string written;

  void run() {
    for (;;) {
      auto step = exchange.next_step();
      if (auto* write = std::get_if<exchange_step::Write>(&step))
        written += write->bytes;
      else
        return;
    }
  }
  void receive(std::string_view bytes) {
    exchange.handle(exchange_event::Received{bytes});
    run();
  }
  std::string result() {
    auto step = exchange.next_step();
    auto* done = std::get_if<exchange_step::Done<void>>(&step);
    if (done == nullptr) return "running";
    return done->result ? "ok" : fmt_notify_error(done->result.error());
  }
};

TEST(DbusExchange, AuthenticatesSaysHelloAndCalls) {
  Conversation bus;
  bus.run();
  EXPECT_EQ(bus.written, std::string("\0AUTH EXTERNAL\r\n", 16));
  bus.written.clear();
  bus.receive("DATA\r\n");
  EXPECT_EQ(bus.written, "DATA\r\n");
  bus.written.clear();
  bus.receive("OK 1234deadbeef\r\n");
  EXPECT_EQ(bus.written, "BEGIN\r\n" + marshal_method_call({"org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                            "org.freedesktop.DBus", "Hello", "", ""},
                                                           1));
  bus.written.clear();
  // NameAcquired comes first and is no reply.
  std::string hello = bus_message(4, 1, std::nullopt, std::nullopt, "s", std::string("\x02\0\0\0:1\0", 7)) +
                      bus_message(2, 2, 1, std::nullopt, "s", std::string("\x02\0\0\0:1\0", 7));
  bus.receive(std::string_view(hello).substr(0, 20));
  EXPECT_EQ(bus.written, "");
  bus.receive(std::string_view(hello).substr(20));
  EXPECT_EQ(bus.written, marshal_method_call(notify_call, 2));
  EXPECT_EQ(bus.result(), "running");
  bus.receive(bus_message(2, 3, 2, std::nullopt, "u", std::string("\x07\0\0\0", 4)));
  EXPECT_EQ(bus.result(), "ok");
}

TEST(DbusExchange, Failures) {
  const std::string ok_line = "OK 1\r\n";
  const std::string hello_reply = bus_message(2, 2, 1);
  struct Case {
    const char* label;
    std::vector<std::string> replies;
    std::string expected;
  };
  const Case cases[] = {
      {"rejected", {"REJECTED EXTERNAL\r\n"}, "service error: D-Bus authentication failed: REJECTED EXTERNAL"},
      {"data twice", {"DATA\r\n", "DATA\r\n"}, "service error: D-Bus authentication failed: DATA"},
      {"endless line",
       {std::string(dbus_longest_line + 1, 'x')},
       "transport error: D-Bus: authentication line of more than 16384 bytes"},
      {"closed", {ok_line, ""}, "transport error: D-Bus: connection closed by the bus"},
      {"hello refused",
       {ok_line, bus_message(3, 2, 1, "org.x.Denied", "s", std::string("\x03\0\0\0no!\0", 8))},
       "service error: D-Bus Hello failed: org.x.Denied: no!"},
      {"no error name",
       {ok_line, hello_reply, bus_message(3, 3, 2, std::nullopt, "u", std::string(4, '\0'))},
       "service error: D-Bus Notify failed: unknown error"},
      {"a flood of signals instead of the reply",
       {ok_line, [] {
          std::string flood;
          for (std::size_t i = 0; i <= dbus_most_skipped_messages; ++i) flood += bus_message(4, 5, std::nullopt);
          return flood;
        }()},
       "transport error: D-Bus: no reply among the first 1000 messages"},
      {"bad order", {ok_line, "X" + hello_reply.substr(1)}, "transport error: D-Bus: bad byte order 0x58"},
      {"too large",
       {ok_line, std::string("l\x02\0\x01\0\0\x20\0\x01\0\0\0\0\0\0\0", 16)},
       "transport error: D-Bus: message of 2097168 bytes"},
      {"bad field",
       {ok_line,
        [] {
          std::string message = bus_message(2, 2, 1);
          message[18] = 'x';  // the reply serial's type
          return message;
        }()},
       "transport error: D-Bus: malformed message header"},
  };
  for (const Case& c : cases) {
    Conversation bus;
    bus.run();
    for (const std::string& reply : c.replies) bus.receive(reply);
    EXPECT_EQ(bus.result(), c.expected) << c.label;
  }
}

TEST(DbusMarshal, MethodCallLayout) {
  const std::string message = marshal_method_call({"d.e", "/p", "i.f", "M", "", ""}, 7);
  EXPECT_EQ(message.substr(0, 4), std::string("l\x01\0\x01", 4));
  EXPECT_EQ(message.substr(4, 8), std::string("\0\0\0\0\x07\0\0\0", 8));
  EXPECT_EQ(message.size() % 8, 0U);
  // path at 16: code 1, signature "o", length 2, "/p", NUL
  EXPECT_EQ(message.substr(16, 11), std::string("\x01\x01o\0\x02\0\0\0/p\0", 11));
  EXPECT_EQ(message.find(std::string("\x08\x01g", 3)), std::string::npos) << "no signature field without a body";
}

}  // namespace
}  // namespace corvanta
