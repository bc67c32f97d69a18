/*
 * Exercises the system machine against real loopback and Unix sockets, child processes and a
 * temporary folder per test. It covers TCP with and without TLS, datagrams, commands with large
 * input, the signal state a child starts with, timeouts, file operations and the ownership and
 * permission checks on private folders. Each test builds its own SystemMachine from a default
 * Agent. Errors are compared by their formatted text, so every expected string carries its
 * category prefix.
 */
#include <corvanta/system_machine.hpp>

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <pthread.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string_view>

#include "net/transport.hpp"
#include "support/loopback.hpp"
#include "support/temp_folder.hpp"

namespace corvanta {
namespace {

using testing::LoopbackServer;
using testing::ServerConnection;
using testing::TempFolder;

std::string text_of(const Error& error) { return fmt_notify_error(error); }

// A server that sends back each chunk it receives, upper-cased, until the client closes.
LoopbackServer::Handler shouting_echo() {
  return [](ServerConnection& connection) {
    // An empty read_some result is taken as the client closing, which ends the handler.
    for (auto bytes = connection.read_some(); !bytes.empty(); bytes = connection.read_some()) {
      // The cast to unsigned char keeps toupper defined for bytes with the high bit set.
      for (auto& c : bytes) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      connection.write(bytes);
    }
  };
}

// The echo returns as many bytes as it was sent, so the reply buffer is sized to the request and
// filled with read_exact.
std::string exchange(ExchangeTransport& transport, std::string_view text) {
  EXPECT_TRUE(transport.write_all(text));
  std::string reply(text.size(), '\0');
  EXPECT_TRUE(transport.read_exact(std::span<char>(reply.data(), reply.size())));
  return reply;
}

TEST(SystemMachineConnect, PlainThenUpgradedToTls) {
  SystemMachine machine(Agent{});
  LoopbackServer plain(shouting_echo());
  // A plain connection offers no channel binding.
  auto stream = machine.tcp_connect({.address = "127.0.0.1:" + std::to_string(plain.port())});
  ASSERT_TRUE(stream) << text_of(stream.error());
  EXPECT_EQ(exchange(**stream, "helo"), "HELO");
  EXPECT_FALSE((*stream)->channel_binding(true));

  LoopbackServer secure(shouting_echo(), &testing::trusted_certificates());
  // Here the connection is made by the name localhost, with TLS started before any bytes are
  // exchanged.
  auto tls = machine.tcp_connect({.address = "localhost:" + std::to_string(secure.port()), .tls_at_once = true});
  ASSERT_TRUE(tls) << text_of(tls.error());
  EXPECT_EQ(exchange(**tls, "ehlo"), "EHLO");
  EXPECT_EQ((*tls)->channel_binding(true)->size(), 32U) << "an ECDSA-SHA256 certificate binds with SHA-256";
  EXPECT_EQ((*tls)->channel_binding(false)->size(), 32U);
  // A second upgrade on a TLS stream is refused, and the exchange that follows shows the refusal
  // leaves the stream usable.
  EXPECT_EQ(text_of((*tls)->start_tls().error()), "transport error: connection already uses TLS");
  EXPECT_EQ(exchange(**tls, "still"), "STILL");
}

TEST(SystemMachineConnect, FailedUpgradeLeavesTheStreamUnavailable) {
  SystemMachine machine(Agent{});
  LoopbackServer plain(shouting_echo());
  // The short read timeout limits each read, so the handshake against a peer that only sends back
  // upper-cased bytes ends quickly.
  auto stream = machine.tcp_connect({.address = "127.0.0.1:" + std::to_string(plain.port()),
                                     .read_timeout = Duration::from_millis(300)});
  ASSERT_TRUE(stream);
  EXPECT_TRUE(text_of((*stream)->start_tls().error()).starts_with("transport error: TLS handshake: "));
  std::array<char, 4> buffer{};
  // After a failed handshake the stream refuses reads. A new start_tls reports TLS as already in
  // use and does not try again.
  EXPECT_EQ((*stream)->read(buffer).error().text, "connection unavailable");
  EXPECT_EQ(text_of((*stream)->start_tls().error()), "transport error: connection already uses TLS");
}

TEST(SystemMachineConnect, Errors) {
  SystemMachine machine(Agent{});
  // Binding to port 0 makes the kernel pick a free loopback port, and getsockname reads it back.
  // After the close, the connect below to that port is refused.
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK)}, .sin_zero = {}};
  ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);  // NOLINT
  socklen_t length = sizeof address;
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);  // NOLINT
  const auto port = std::to_string(ntohs(address.sin_port));
  ::close(probe);  // nobody listens there now

  EXPECT_EQ(text_of(machine.tcp_connect({.address = "127.0.0.1:" + port}).error()),
            "transport error: 127.0.0.1:" + port + ": Connection refused");
  // An address without a port is rejected as invalid.
  EXPECT_EQ(text_of(machine.tcp_connect({.address = "no-port"}).error()), "transport error: invalid address no-port");
  // With local_socket the address is a filesystem path, and the error carries the connect
  // failure's system text.
  EXPECT_EQ(text_of(machine.tcp_connect({.address = "/nonexistent/socket", .local_socket = true}).error()),
            "transport error: /nonexistent/socket: No such file or directory");
}

TEST(SystemMachineConnect, LocalSocketsByPathAndAbstractName) {
  SystemMachine machine(Agent{});
  TempFolder folder;
  const std::string path = (folder.path / "bus").string();
  // A leading '@' marks an abstract socket name, and the pid keeps it apart from concurrent test
  // runs.
  const std::string abstract = "@corvanta-test-" + std::to_string(::getpid());
  for (const std::string& name : {path, abstract}) {
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.data(), name.size());
    // For the abstract name, the '@' is overwritten with the NUL byte that selects the abstract
    // namespace.
    if (name.front() == '@') address.sun_path[0] = '\0';
    // The length counts the name and, for a filesystem path only, its terminating NUL. An abstract
    // name is delimited by the length alone: "@corvanta-test-42" gives the offset plus 17 bytes.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() + (name.front() == '@' ? 0 : 1));
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0) << name;  // NOLINT
    ASSERT_EQ(::listen(listener, 1), 0);
    auto stream = machine.tcp_connect({.address = name, .local_socket = true});
    ASSERT_TRUE(stream) << text_of(stream.error());
    // With a backlog of 1, the connection made above waits until it is accepted here.
    const int peer = ::accept(listener, nullptr, nullptr);
    ASSERT_TRUE((*stream)->write_all("AUTH\r\n"));
    std::array<char, 6> got{};
    // MSG_WAITALL makes recv wait for all 6 bytes of "AUTH\r\n".
    EXPECT_EQ(::recv(peer, got.data(), got.size(), MSG_WAITALL), 6);
    EXPECT_EQ(std::string(got.data(), 6), "AUTH\r\n");
    ::close(peer);
    ::close(listener);
  }
}

TEST(SystemMachineDatagram, UdpAndLocal) {
  SystemMachine machine(Agent{});
  // The receiving UDP socket binds port 0 on loopback, and the chosen port is read back for the
  // send below.
  const int udp = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK)}, .sin_zero = {}};
  ::bind(udp, reinterpret_cast<sockaddr*>(&address), sizeof address);  // NOLINT
  socklen_t length = sizeof address;
  ::getsockname(udp, reinterpret_cast<sockaddr*>(&address), &length);  // NOLINT
  ASSERT_TRUE(machine.send_datagram({.data = "<14>hello", .address = "127.0.0.1:" + std::to_string(ntohs(address.sin_port))}));
  std::array<char, 64> got{};
  // recv returns one whole datagram, and its return value gives the string length.
  EXPECT_EQ(std::string(got.data(), static_cast<std::size_t>(::recv(udp, got.data(), got.size(), 0))), "<14>hello");
  ::close(udp);

  TempFolder folder;
  const std::string path = (folder.path / "log").string();
  const int local = ::socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un unix_address{};
  unix_address.sun_family = AF_UNIX;
  // Copying at most the size minus one leaves the last byte of sun_path zero, so the path stays
  // terminated.
  std::strncpy(unix_address.sun_path, path.c_str(), sizeof unix_address.sun_path - 1);
  ::bind(local, reinterpret_cast<sockaddr*>(&unix_address), sizeof unix_address);  // NOLINT
  // With local_socket the datagram goes to the bound filesystem socket. The got buffer is reused
  // from the UDP check.
  ASSERT_TRUE(machine.send_datagram({.data = "local", .address = path, .local_socket = true}));
  EXPECT_EQ(std::string(got.data(), static_cast<std::size_t>(::recv(local, got.data(), got.size(), 0))), "local");
  ::close(local);
}

TEST(SystemMachineCommand, InputAndOutputsArePumpedTogether) {
  SystemMachine machine(Agent{});
  // More than a pipe holds both ways: writing all input before reading would never finish.
  std::string input(4 * 1024 * 1024, 'x');
  // The output size matching the 4 MiB input shows that every byte made the round trip through
  // cat.
  const auto echoed = machine.run_command({.program = "cat", .input = input});
  ASSERT_TRUE(echoed) << text_of(echoed.error());
  EXPECT_EQ(echoed->standard_output.size(), input.size());
  EXPECT_EQ(echoed->exit_status, 0);

  // A child that reads none of its input: the write fails, the process lives on.
  const auto ignoring = machine.run_command({.program = "true", .input = input});
  // The broken pipe comes back as an error value, not as a result with an exit status.
  EXPECT_EQ(text_of(ignoring.error()), "transport error: Broken pipe");

  // A nonzero exit is still a successful run, with the two output streams kept apart.
  const auto failing = machine.run_command({.program = "sh", .arguments = {"-c", "echo out; echo err >&2; exit 3"}});
  ASSERT_TRUE(failing);
  EXPECT_EQ(failing->standard_output, "out\n");
  EXPECT_EQ(failing->standard_error, "err\n");
  EXPECT_EQ(failing->exit_status, 3);
}

TEST(SystemMachineCommand, StartsWithNothingBlockedOrIgnored) {
  // An ignored signal and a blocked one of ours must not reach the command.
  auto* previous_term = std::signal(SIGTERM, SIG_IGN);
  sigset_t block;
  sigset_t previous_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR2);
  pthread_sigmask(SIG_BLOCK, &block, &previous_mask);
  SystemMachine machine(Agent{});
  // cat reads /proc/self/status for its own process, so the SigBlk and SigIgn lines show the mask
  // and dispositions the child began with.
  const auto status = machine.run_command({.program = "cat", .arguments = {"/proc/self/status"}});
  std::signal(SIGTERM, previous_term);
  pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
  ASSERT_TRUE(status) << text_of(status.error());
  // An all-zero SigBlk shows that no signal, SIGUSR2 included, stayed blocked in the child.
  EXPECT_NE(status->standard_output.find("SigBlk:\t0000000000000000\n"), std::string::npos) << status->standard_output;
  // The C library keeps two real-time signals of its own (32 and 33, bits 31 and 32) out of every
  // program's reach.
  const auto ignored_at = status->standard_output.find("SigIgn:\t");
  ASSERT_NE(ignored_at, std::string::npos);
  // The 16 hex digits follow the 8-character label "SigIgn:\t". The mask keeps bits 0 to 30, which
  // are signals 1 to 31, so SIGTERM's bit must be clear.
  const auto ignored = std::stoull(status->standard_output.substr(ignored_at + 8, 16), nullptr, 16);
  EXPECT_EQ(ignored & 0x7fffffffULL, 0u) << status->standard_output;
}

TEST(SystemMachineCommand, PlacedFilesTimeOutAndStartFailure) {
  SystemMachine machine(Agent{});
  TempFolder folder;
  const auto icon = folder.path / "icons" / "logo.png";
  // files writes the given bytes to the path before the program runs, creating the missing icons
  // folder on the way. cat then prints them.
  const auto shown = machine.run_command({.program = "cat", .arguments = {icon.string()}, .files = {{icon.string(), "PNG"}}});
  ASSERT_TRUE(shown) << text_of(shown.error());
  EXPECT_EQ(shown->standard_output, "PNG");

  // The 200 ms timeout is reported in seconds, as "0.2 s", with the program's name.
  const auto slow = machine.run_command({.program = "sleep", .arguments = {"30"}, .timeout = Duration::from_millis(200)});
  EXPECT_EQ(text_of(slow.error()), "transport error: sleep: timed out after 0.2 s");

  // A program that cannot be started fails with the system's error text, not with an exit status.
  EXPECT_EQ(text_of(machine.run_command({.program = "no-such-program-here"}).error()),
            "transport error: no-such-program-here: No such file or directory");
}

TEST(SystemMachineFiles, AtomicWriteReadAndTheOtherKinds) {
  SystemMachine machine(Agent{});
  TempFolder folder;
  const std::string target = (folder.path / "state" / "store.json").string();
  // The state folder is created first. write_atomic runs twice, so the second call replaces an
  // existing file.
  ASSERT_TRUE(machine.file_operation(FileOp::create_dir((folder.path / "state").string(), FileAccess::Private)));
  ASSERT_TRUE(machine.file_operation(FileOp::write_atomic(target, "{}", FileAccess::Private)));
  ASSERT_TRUE(machine.file_operation(FileOp::write_atomic(target, "{\"a\":1}", FileAccess::Private)));
  EXPECT_EQ(testing::file_text(target), "{\"a\":1}");
  struct stat status {};
  ASSERT_EQ(::stat(target.c_str(), &status), 0);
  // Private access gives the file mode 0600 and the folder 0700; only the permission bits are
  // compared.
  EXPECT_EQ(status.st_mode & 0777, 0600U);
  ASSERT_EQ(::stat((folder.path / "state").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700U);
  // is_empty needs the tmp folder inside the state folder to exist, and it must be empty after the
  // writes.
  EXPECT_TRUE(std::filesystem::is_empty(folder.path / "state" / "tmp")) << "no temporary file stays behind";

  // The size limit is inclusive: the 7-byte file is read with a limit of 7 and refused with 6. A
  // folder is refused even with a limit of 0, because it is not a file.
  const auto read = machine.file_operation(FileOp::read(target, 7));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->bytes, "{\"a\":1}");
  EXPECT_EQ(text_of(machine.file_operation(FileOp::read(target, 6)).error()),
            "invalid message: " + target + ": not a file of at most 6 bytes");
  EXPECT_EQ(text_of(machine.file_operation(FileOp::read(folder.path.string(), 0)).error()),
            "invalid message: " + folder.path.string() + ": not a file of at most 0 bytes");

  // stat reports on the path itself: a symlink to a regular file is not regular, and a missing
  // path is not present.
  const auto stat = machine.file_operation(FileOp::stat(target));
  EXPECT_TRUE(stat->status.present && stat->status.regular);
  EXPECT_EQ(stat->status.size, 7U);
  std::filesystem::create_symlink(target, folder.path / "link");
  EXPECT_FALSE(machine.file_operation(FileOp::stat((folder.path / "link").string()))->status.regular);
  EXPECT_FALSE(machine.file_operation(FileOp::stat((folder.path / "missing").string()))->status.present);

  const std::string log = (folder.path / "log").string();
  // The Append operation is built from its fields (kind, path, a 0 limit, the bytes). Each append
  // adds to the end, giving "ab".
  ASSERT_TRUE(machine.file_operation({FileOp::Kind::Append, log, 0, "a"}));
  ASSERT_TRUE(machine.file_operation({FileOp::Kind::Append, log, 0, "b"}));
  EXPECT_EQ(testing::file_text(log), "ab");
  EXPECT_TRUE(machine.file_operation(FileOp::touch(log)));
  EXPECT_TRUE(machine.file_operation(FileOp::remove(log)));
  EXPECT_TRUE(machine.file_operation(FileOp::remove(log))) << "a missing file counts as removed";
  // touch does not create a missing file; on the removed path it fails with the system's error
  // text.
  EXPECT_TRUE(text_of(machine.file_operation(FileOp::touch(log)).error()).ends_with("No such file or directory"));
}

TEST(SystemMachineFiles, PrivateFoldersAreOwnedAndWritableByThisUserAlone) {
  SystemMachine machine(Agent{});
  TempFolder folder;
  const auto private_folder = [&](const std::filesystem::path& path) {
    return machine.file_operation(FileOp::create_dir(path.string(), FileAccess::Private));
  };
  const std::filesystem::path shared = folder.path / "shared";
  // A folder anyone may write to is refused for private use but accepted for shared use. Once only
  // its owner may write to it, private use passes.
  std::filesystem::create_directory(shared);
  ::chmod(shared.c_str(), 0777);
  EXPECT_EQ(text_of(private_folder(shared).error()),
            "transport error: " + shared.string() + ": not a private folder (another user owns it or may write to it)");
  EXPECT_TRUE(machine.file_operation(FileOp::create_dir(shared.string(), FileAccess::Shared)));
  ::chmod(shared.c_str(), 0755);
  EXPECT_TRUE(private_folder(shared)) << "readable by others is fine";

  std::filesystem::create_directory_symlink(shared, folder.path / "link");
  // A symlink to a folder that passes is still refused.
  EXPECT_FALSE(private_folder(folder.path / "link")) << "a link to a folder is no private folder";
  // Giving the folder to another uid needs root, so this check runs only as root.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(shared.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(private_folder(shared)) << "another user's folder";
  }
}

TEST(SystemMachineFiles, PrivateReadsAndWritesRefuseFoldersOthersControl) {
  namespace fs = std::filesystem;
  SystemMachine machine(Agent{});
  // Each row plants the store folder, then the same create, atomic write and read run against it.
  // refusal is the refused path relative to the test folder.
  struct Case {
    const char* label;
    std::function<void(const fs::path& store)> plant;  // prepares the store folder "store"
    const char* refusal;  // none: accepted
  };
  const Case cases[] = {
      {"own folder, group may read", [](const fs::path& store) { fs::create_directory(store); ::chmod(store.c_str(), 0750); },
       nullptr},
      {"a link to a folder", [](const fs::path& store) {
         fs::create_directory(store.parent_path() / "elsewhere");
         fs::create_directory_symlink(store.parent_path() / "elsewhere", store);
       }, "store: not a private folder (a symbolic link)"},
      {"open to everyone", [](const fs::path& store) { fs::create_directory(store); ::chmod(store.c_str(), 0777); },
       "store: not a private folder (another user owns it or may write to it)"},
      {"open to the group", [](const fs::path& store) { fs::create_directory(store); ::chmod(store.c_str(), 0770); },
       "store: not a private folder (another user owns it or may write to it)"},
      {"a link as its tmp", [](const fs::path& store) {
         fs::create_directory(store);
         ::chmod(store.c_str(), 0700);
         fs::create_directory(store.parent_path() / "elsewhere");
         fs::create_directory_symlink(store.parent_path() / "elsewhere", store / "tmp");
       }, "store/tmp: not a private folder (a symbolic link)"},
      {"another user's", [](const fs::path& store) {
         fs::create_directory(store);
         ::chmod(store.c_str(), 0700);
         // Only a privileged test run can give a folder away; otherwise this row is the first.
         if (::geteuid() == 0) (void)!::chown(store.c_str(), 65534, 65534);
       }, ::geteuid() == 0 ? "store: not a private folder (another user owns it or may write to it)" : nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempFolder folder;
    const fs::path store = folder.path / "store";
    c.plant(store);
    const std::string file = (store / "cache.json").string();
    const auto created = machine.file_operation(FileOp::create_dir(store.string(), FileAccess::Private));
    const auto written = machine.file_operation(FileOp::write_atomic(file, "{}", FileAccess::Private));
    const auto read = machine.file_operation(FileOp::read(file, 0, FileAccess::Private));
    if (c.refusal == nullptr) {
      EXPECT_TRUE(created && written && read);
      continue;
    }
    // The expected text is the absolute path of the refused folder after the transport error
    // prefix.
    const std::string expected = "transport error: " + (folder.path / c.refusal).string();
    // A linked tmp passes the store check, so create succeeds and only the atomic write, which
    // goes through tmp, is refused. The read is checked only in the other refused rows.
    if (std::string_view(c.refusal).starts_with("store/tmp")) {
      EXPECT_TRUE(created);
    } else {
      ASSERT_FALSE(created);
      EXPECT_EQ(text_of(created.error()), expected);
      ASSERT_FALSE(read);
      EXPECT_EQ(text_of(read.error()), expected);
    }
    ASSERT_FALSE(written);
    EXPECT_EQ(text_of(written.error()), expected);
    // Nothing may land through a link: a planted "elsewhere" folder stays empty.
    EXPECT_FALSE(fs::exists(folder.path / "elsewhere" / "cache.json"));
    EXPECT_TRUE(!fs::exists(folder.path / "elsewhere") || fs::is_empty(folder.path / "elsewhere"));
  }
}

TEST(SystemMachine, ToastIsWindowsOnlyAndTheSharedHandleIsOne) {
  SystemMachine machine(Agent{});
  // show_toast returns an Unsupported error even for an empty request, and shared_handle returns
  // the same pointer on each call.
  EXPECT_TRUE(machine.show_toast({}).error().as<Error::Unsupported>());
  EXPECT_EQ(machine.shared_handle(), machine.shared_handle());
}

}  // namespace
}  // namespace corvanta
