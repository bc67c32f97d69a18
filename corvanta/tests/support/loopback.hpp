// Real peers on loopback for the network tests: an HTTP/1.1 server (plain or TLS) whose handler
// scripts each connection, a test certificate authority made at run time with the openssl
// command, and child processes started by argument vector.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace corvanta::testing {

// Runs a program to its end; its exit status (-1 when it could not start).
int run_to_end(const std::vector<std::string>& arguments);

// A child that runs until the object is dropped; its standard output is readable line by line.
class ChildProcess {
 public:
  explicit ChildProcess(const std::vector<std::string>& arguments);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // The next line of its standard output; none at its end.
  std::optional<std::string> read_line();

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  std::string pending_;
};

// A CA and a server certificate for "localhost" and 127.0.0.1 signed by it, in a folder of
// their own (ca.pem, server.pem, server.key).
struct TestCertificates {
  std::filesystem::path folder;
  std::filesystem::path ca() const { return folder / "ca.pem"; }
  std::filesystem::path certificate() const { return folder / "server.pem"; }
  std::filesystem::path key() const { return folder / "server.key"; }
};
TestCertificates make_test_certificates(const std::filesystem::path& folder);

// The certificates of the process: made once, trusted through SSL_CERT_FILE (set before any
// test runs, as the roots are read once per process).
const TestCertificates& trusted_certificates();

struct ReceivedRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
  std::string body;
  std::optional<std::string> header(std::string_view name) const;
};

class ServerConnection {
 public:
  virtual ~ServerConnection() = default;
  // The next request (head and counted body); none when the client closed.
  virtual std::optional<ReceivedRequest> read_request() = 0;
  virtual std::string read_some() = 0;  // empty at the end
  virtual void write(std::string_view bytes) = 0;
  virtual int socket() const = 0;
  // Whether bytes already received wait to be read (decrypted TLS data).
  virtual bool pending() const { return false; }
  // TLS 1.3: sends a new session ticket now (nothing on a plain connection).
  virtual void send_session_ticket() {}
};

// "HTTP/1.1 {status} {reason}" with Content-Length and the extra header lines.
std::string http_response(int status, std::string_view body = "", std::string_view extra_headers = "");

class LoopbackServer {
 public:
  using Handler = std::function<void(ServerConnection&)>;
  // Serves each connection on its own thread with `handler`; TLS with `certificates` when given.
  explicit LoopbackServer(Handler handler, const TestCertificates* certificates = nullptr);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::uint16_t port() const { return port_; }
  int connections() const { return connections_.load(); }
  std::vector<ReceivedRequest> requests() const;
  void record(ReceivedRequest request);  // every request read is recorded

 private:
  void accept_loop();

  Handler handler_;
  void* tls_context_ = nullptr;
  int listener_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::vector<ReceivedRequest> requests_;
  std::set<int> open_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

// Answers every request on a connection with `response`, keeping the connection open.
LoopbackServer::Handler answer_all(std::string response);
// Answers each request with what `respond` makes of it, keeping the connection open. `respond`
// may run on several connection threads at once.
LoopbackServer::Handler answer_each(std::function<std::string(const ReceivedRequest&)> respond);

// Copies bytes both ways between a served connection and a socket until either side closes.
void relay(ServerConnection& connection, int socket);

// A socket connected to 127.0.0.1:port.
int connect_loopback(std::uint16_t port);

}  // namespace corvanta::testing
