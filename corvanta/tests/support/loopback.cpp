/*
 * Provides the real loopback peers used by the network tests. LoopbackServer binds a loopback
 * port, and an acceptor thread polls the listener together with a stop pipe. Each accepted socket
 * gets a worker thread that wraps it in a plain or TLS ServerConnection and hands it to the
 * handler. ConnectionBase parses HTTP/1.1 requests out of whatever read_some returns and records
 * each one on the server under its mutex. Child programs start through fork and execvp, and the
 * openssl command builds the test certificates, which trusted_certificates makes once per process.
 */
#include "support/loopback.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cstdlib>
#include <stdexcept>

namespace corvanta::testing {

namespace {

// The pointers borrow from arguments, which must outlive the returned vector; the trailing nullptr
// ends the list as execvp requires.
std::vector<char*> argv_of(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));  // NOLINT
  argv.push_back(nullptr);
  return argv;
}

// Puts standard input and error on /dev/null and standard output on output, or on /dev/null when
// output is negative; returns the child's pid, or -1 when fork fails.
pid_t spawn(const std::vector<std::string>& arguments, int output) {
  auto argv = argv_of(arguments);
  const pid_t pid = ::fork();
  // In the child; if execvp returns, the program could not start and the child leaves with status
  // 127 through _exit, which runs none of the parent's exit handlers.
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(output >= 0 ? output : null, 1);
    ::dup2(null, 2);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

// The cast to unsigned char keeps bytes above 127 out of the negative values tolower does not
// accept.
std::string lower(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

class ConnectionBase : public ServerConnection {
 public:
  explicit ConnectionBase(LoopbackServer& server) : server_(server) {}

  // Reads until the blank line ending the head, then splits the request line at its first and last
  // spaces, so "GET /a b HTTP/1.1" gives method GET and target "/a b". Bytes past this request
  // stay in buffer_ for the next call.
  std::optional<ReceivedRequest> read_request() override {
    std::size_t end = 0;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      auto more = read_some();
      // The client closing before the head is complete gives no request.
      if (more.empty()) return std::nullopt;
      buffer_ += more;
    }
    ReceivedRequest request;
    std::string head = buffer_.substr(0, end);
    // Drops the head and its four-byte terminator, leaving any body bytes at the front of buffer_.
    buffer_.erase(0, end + 4);
    std::size_t line_end = head.find("\r\n");
    const std::string line = head.substr(0, line_end);
    const auto space = line.find(' ');
    request.method = line.substr(0, space);
    request.target = line.substr(space + 1, line.rfind(' ') - space - 1);
    // Each pass takes the text from after the previous CRLF up to the next one; a line without a
    // colon is skipped, names are lower-cased and leading spaces are cut from values.
    while (line_end != std::string::npos) {
      const auto start = line_end + 2;
      line_end = head.find("\r\n", start);
      const std::string header = head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
      const auto colon = header.find(':');
      if (colon == std::string::npos) continue;
      std::string value = header.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      request.headers.emplace_back(lower(header.substr(0, colon)), value);
    }
    // Without a content-length header the body is empty.
    const std::size_t length = request.header("content-length") ? std::stoul(*request.header("content-length")) : 0;
    // Reads until the whole counted body has arrived; the client closing first gives no request.
    while (buffer_.size() < length) {
      auto more = read_some();
      if (more.empty()) return std::nullopt;
      buffer_ += more;
    }
    request.body = buffer_.substr(0, length);
    buffer_.erase(0, length);
    // Recorded only once head and body are both complete.
    server_.record(request);
    return request;
  }

 protected:
  LoopbackServer& server_;
  std::string buffer_;
};

class PlainConnection final : public ConnectionBase {
 public:
  PlainConnection(LoopbackServer& server, int fd) : ConnectionBase(server), fd_(fd) {}
  ~PlainConnection() override { ::close(fd_); }
  // An empty string stands for both the end of the stream and a recv error.
  std::string read_some() override {
    std::array<char, 16384> chunk{};
    const auto count = ::recv(fd_, chunk.data(), chunk.size(), 0);
    return count > 0 ? std::string(chunk.data(), static_cast<std::size_t>(count)) : std::string();
  }
  void write(std::string_view bytes) override {
    while (!bytes.empty()) {
      // MSG_NOSIGNAL makes a send to a closed peer fail instead of raising SIGPIPE; after a failed
      // send the remaining bytes are dropped.
      const auto sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
  }
  int socket() const override { return fd_; }

 private:
  int fd_;
};

// Owns both the SSL object and the socket; the destructor frees the SSL before closing the
// descriptor it works through.
class TlsConnection final : public ConnectionBase {
 public:
  TlsConnection(LoopbackServer& server, int fd, SSL* ssl) : ConnectionBase(server), fd_(fd), ssl_(ssl) {}
  ~TlsConnection() override {
    SSL_free(ssl_);
    ::close(fd_);
  }
  std::string read_some() override {
    std::array<char, 16384> chunk{};
    const int count = SSL_read(ssl_, chunk.data(), static_cast<int>(chunk.size()));
    // Clears the thread's OpenSSL error queue so that a failed read leaves nothing behind for the
    // next OpenSSL call on this thread.
    ERR_clear_error();
    return count > 0 ? std::string(chunk.data(), static_cast<std::size_t>(count)) : std::string();
  }
  void write(std::string_view bytes) override {
    if (!bytes.empty()) (void)SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()));
    ERR_clear_error();
  }
  int socket() const override { return fd_; }
  // Decrypted bytes held inside OpenSSL are invisible to poll on the socket; relay checks this
  // before polling.
  bool pending() const override { return SSL_pending(ssl_) > 0; }
  void send_session_ticket() override {
    // Queues a ticket and has SSL_do_handshake write it out now instead of with the next data.
    if (SSL_new_session_ticket(ssl_) == 1) (void)SSL_do_handshake(ssl_);
    ERR_clear_error();
  }

 private:
  int fd_;
  SSL* ssl_;
};

}  // namespace

// Also gives -1 when the child ended by a signal; a program execvp could not start gives 127.
int run_to_end(const std::vector<std::string>& arguments) {
  const pid_t pid = spawn(arguments, -1);
  if (pid < 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The pipe is close-on-exec, but dup2 in the child makes a copy without that flag on standard
// output, so the program keeps only the write end as its output.
ChildProcess::ChildProcess(const std::vector<std::string>& arguments) {
  int pipe_ends[2];
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  // The parent closes its write end so that read_line sees end of file once the child and its copy
  // are gone.
  pid_ = spawn(arguments, pipe_ends[1]);
  ::close(pipe_ends[1]);
  output_ = pipe_ends[0];
}

// Ends the child with SIGTERM and reaps it before closing the read end.
ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  ::close(output_);
}

// Returns lines already buffered before reading more, 512 bytes at a time; the newline is dropped,
// and at end of file a last line without a newline stays in pending_.
std::optional<std::string> ChildProcess::read_line() {
  for (;;) {
    if (const auto end = pending_.find('\n'); end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    std::array<char, 512> chunk{};
    const auto count = ::read(output_, chunk.data(), chunk.size());
    if (count <= 0) return std::nullopt;
    pending_.append(chunk.data(), static_cast<std::size_t>(count));
  }
}

TestCertificates make_test_certificates(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  const TestCertificates out{folder};
  const std::string dir = folder.string();
  const std::vector<std::vector<std::string>> steps = {
      {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
       dir + "/ca.key", "-out", dir + "/ca.pem", "-days", "2", "-subj", "/CN=Corvanta Test CA"},
      {"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", dir + "/server.key",
       "-out", dir + "/server.csr", "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"},
      {"openssl", "x509", "-req", "-in", dir + "/server.csr", "-CA", dir + "/ca.pem", "-CAkey", dir + "/ca.key",
       "-CAcreateserial", "-out", dir + "/server.pem", "-days", "2", "-copy_extensions", "copyall"},
  };
  for (const auto& step : steps) {
    if (run_to_end(step) != 0) throw std::runtime_error("openssl failed making the test certificates");
  }
  return out;
}

// A function-local static, so the folder and certificates are made on the first call only, and
// that first initialisation is thread-safe.
const TestCertificates& trusted_certificates() {
  static const TestCertificates certificates = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "corvanta-ca-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so pattern becomes the new folder's name.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    auto made = make_test_certificates(pattern);
    ::setenv("SSL_CERT_FILE", made.ca().c_str(), 1);
    // Each test process makes its own and removes it at exit; a forked child (a death test)
    // leaves it to its parent.
    static const std::string folder = pattern;
    static const pid_t maker = ::getpid();
    std::atexit([] {
      if (::getpid() != maker) return;
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
    });
    return made;
  }();
  return certificates;
}

// Exact, linear match, so name must be given in lower case; of repeated headers the first wins.
std::optional<std::string> ReceivedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key == name) return value;
  }
  return std::nullopt;
}

// Statuses other than 200 and 500 get the reason "Status"; extra_headers goes just before the
// blank line, so each of its lines must end in CRLF. For example http_response(404, "x") gives
// "HTTP/1.1 404 Status\r\nContent-Length: 1\r\n\r\nx".
std::string http_response(int status, std::string_view body, std::string_view extra_headers) {
  std::string reason = status == 200 ? "OK" : status == 500 ? "Internal Server Error" : "Status";
  return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n" + std::string(extra_headers) + "\r\n" + std::string(body);
}

// The loop ends when the client closes or stops partway through a request.
LoopbackServer::Handler answer_all(std::string response) {
  return [response = std::move(response)](ServerConnection& connection) {
    while (connection.read_request()) connection.write(response);
  };
}

LoopbackServer::Handler answer_each(std::function<std::string(const ReceivedRequest&)> respond) {
  return [respond = std::move(respond)](ServerConnection& connection) {
    while (const auto request = connection.read_request()) connection.write(respond(*request));
  };
}

// Without certificates the server speaks plain HTTP; the context is kept as void* and cast back
// where it is used.
LoopbackServer::LoopbackServer(Handler handler, const TestCertificates* certificates) : handler_(std::move(handler)) {
  if (certificates != nullptr) {
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (SSL_CTX_use_certificate_chain_file(context, certificates->certificate().c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context, certificates->key().c_str(), SSL_FILETYPE_PEM) != 1) {
      throw std::runtime_error("test server certificate");
    }
    tls_context_ = context;
  }
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Room for a send's hundred connections at once: a full queue drops the connect, which the
  // client sends again only after a second.
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||  // NOLINT
      ::listen(listener_, SOMAXCONN) != 0) {
    throw std::runtime_error("listen");
  }
  socklen_t length = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);  // NOLINT
  // The zeroed address asked for port 0, so the kernel chose one; getsockname reads it back.
  port_ = ntohs(address.sin_port);
  // A byte written to this pipe wakes the acceptor's poll and ends its loop.
  if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  acceptor_ = std::thread([this] {
    // The TLS side of these peers writes through OpenSSL's socket layer, which sends without
    // MSG_NOSIGNAL. SIGPIPE is blocked on the server's threads only (they inherit the mask), so
    // the client under test still dies of it if it ever sends without MSG_NOSIGNAL.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    accept_loop();
  });
}

// Order matters: the acceptor stops first so workers_ no longer grows, then open sockets are shut
// down so handlers blocked in reads see the end, and only then are the workers joined.
LoopbackServer::~LoopbackServer() {
  (void)!::write(stop_pipe_[1], "x", 1);
  acceptor_.join();
  {
    // A client may keep its connection: end every one so that the workers return.
    const std::lock_guard lock(mutex_);
    for (const int fd : open_) ::shutdown(fd, SHUT_RDWR);
  }
  for (auto& worker : workers_) worker.join();
  ::close(listener_);
  ::close(stop_pipe_[0]);
  ::close(stop_pipe_[1]);
  if (tls_context_ != nullptr) SSL_CTX_free(static_cast<SSL_CTX*>(tls_context_));
}

// A failed poll, such as one interrupted by a signal, is retried; a readable stop pipe ends the
// loop even when connections are waiting.
void LoopbackServer::accept_loop() {
  for (;;) {
    std::array<pollfd, 2> entries{{{listener_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}}};
    if (::poll(entries.data(), entries.size(), -1) < 0) continue;
    if (entries[1].revents != 0) return;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Answers go out at once, as a real server's would (no waiting on delayed acknowledgements).
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // Counted before any TLS handshake, so connections() includes handshakes that fail.
    ++connections_;
    {
      const std::lock_guard lock(mutex_);
      open_.insert(fd);
    }
    // workers_ is changed only by this thread, and the destructor reads it only after joining this
    // thread.
    workers_.emplace_back([this, fd] {
      std::unique_ptr<ServerConnection> connection;
      if (tls_context_ != nullptr) {
        SSL* ssl = SSL_new(static_cast<SSL_CTX*>(tls_context_));
        SSL_set_fd(ssl, fd);
        // A failed handshake removes the descriptor from open_ under the lock before closing it,
        // as the normal path does.
        if (SSL_accept(ssl) != 1) {
          ERR_clear_error();
          SSL_free(ssl);
          const std::lock_guard lock(mutex_);
          open_.erase(fd);
          ::close(fd);
          return;
        }
        connection = std::make_unique<TlsConnection>(*this, fd, ssl);
      } else {
        connection = std::make_unique<PlainConnection>(*this, fd);
      }
      handler_(*connection);
      // Closed under the lock, so that a stopping server never shuts down a reused descriptor.
      const std::lock_guard lock(mutex_);
      open_.erase(fd);
      // Destroying the connection closes fd while the lock is still held.
      connection.reset();
    });
  }
}

// Returns a copy, so the caller may read it while workers keep recording.
std::vector<ReceivedRequest> LoopbackServer::requests() const {
  const std::lock_guard lock(mutex_);
  return requests_;
}

void LoopbackServer::record(ReceivedRequest request) {
  const std::lock_guard lock(mutex_);
  requests_.push_back(std::move(request));
}

// When TLS already holds decrypted bytes, poll is skipped and they are read at once; the socket's
// revents then stay zero for that pass. The end of either side, or a failed send to the socket,
// ends the relay.
void relay(ServerConnection& connection, int socket) {
  std::array<char, 16384> chunk{};
  for (;;) {
    std::array<pollfd, 2> entries{{{connection.socket(), POLLIN, 0}, {socket, POLLIN, 0}}};
    if (!connection.pending() && ::poll(entries.data(), 2, -1) < 0) continue;
    if (connection.pending() || entries[0].revents != 0) {
      const std::string bytes = connection.read_some();
      if (bytes.empty() || ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL) <= 0) return;
    }
    if (entries[1].revents != 0) {
      const auto count = ::recv(socket, chunk.data(), chunk.size(), 0);
      if (count <= 0) return;
      connection.write(std::string_view(chunk.data(), static_cast<std::size_t>(count)));
    }
  }
}

// After a failed connect the socket is closed and -1 is returned.
int connect_loopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {  // NOLINT
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace corvanta::testing
