/*
 * Client TLS sessions driven entirely through two memory buffers. The session encrypts into one,
 * which `send_pending` drains into the inner stream, and decrypts from the other, which
 * `receive_more` fills with one read of that stream. `Impl::run` repeats an OpenSSL call, moving
 * records both ways, until it makes progress; reads, writes and the handshake go through it, and
 * `poll_idle` runs its own copy of the loop. A `TlsConfig` owns the library context:
 * `tls_client_config` builds it, loading the process-wide `RootBundle` when verifying, and
 * `tls_handshake` makes the session from it and keeps a reference so the context outlives the
 * session.
 */
#include "net/tls.hpp"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <corvanta/env.hpp>
#include "warnings.hpp"

namespace corvanta {

// Sole owner of one SSL_CTX, freed on destruction; it cannot be copied, so the context is freed
// exactly once.
class TlsConfig {
 public:
  explicit TlsConfig(SSL_CTX* context) : context_(context) {}
  ~TlsConfig() { SSL_CTX_free(context_); }
  TlsConfig(const TlsConfig&) = delete;
  TlsConfig& operator=(const TlsConfig&) = delete;
  SSL_CTX* context() const { return context_; }

 private:
  SSL_CTX* context_;
};

namespace {

constexpr std::string_view log_target = "corvanta::net";

// The most recent OpenSSL error's reason, emptying the thread's error queue.
std::string openssl_error_text() {
  // Takes the newest queued error. One with no reason string is shown by its number, and an empty
  // queue gives "unknown TLS failure".
  const unsigned long code = ERR_peek_last_error();
  std::string text;
  if (code != 0) {
    const char* reason = ERR_reason_error_string(code);
    text = reason != nullptr ? reason : "error " + std::to_string(code);
  }
  // The queue is cleared even when nothing was read from it, so later SSL_get_error calls on this
  // thread start clean.
  ERR_clear_error();
  return text.empty() ? "unknown TLS failure" : text;
}

// The certificates of the bundle named by SSL_CERT_FILE or REQUESTS_CA_BUNDLE, read once; none
// when neither names one or it holds no certificate (the system's roots are used then).
class RootBundle {
 public:
  // Built on the first call and kept for the process; a function-local static is initialised once,
  // even with concurrent callers.
  static const RootBundle& instance() {
    static const RootBundle bundle;
    return bundle;
  }
  ~RootBundle() {
    for (X509* certificate : certificates_) X509_free(certificate);
  }
  RootBundle(const RootBundle&) = delete;
  RootBundle& operator=(const RootBundle&) = delete;
  const std::vector<X509*>& certificates() const { return certificates_; }

 private:
  // SSL_CERT_FILE wins over REQUESTS_CA_BUNDLE, and a variable that is set but empty is passed
  // over as if unset.
  RootBundle() {
    const auto env = system_env();
    std::string variable;
    std::string path;
    for (const char* name : {"SSL_CERT_FILE", "REQUESTS_CA_BUNDLE"}) {
      if (auto value = env->env_var(name); value && !value->empty()) {
        variable = name;
        path = *value;
        break;
      }
    }
    if (path.empty()) return;
    BIO* file = BIO_new_file(path.c_str(), "r");
    if (file == nullptr) {
      // errno is taken at once, before any later call can overwrite it.
      const int error = errno;
      ERR_clear_error();
      warn_and_record(log_target, variable + ": cannot read " + path + ": " + std::strerror(error) +  // NOLINT
                                      "; using the system roots");
      return;
    }
    // Reads PEM sections one by one and keeps only the three certificate labels; the
    // trusted-certificate form is parsed with its auxiliary trust data, and keys or other sections
    // are skipped.
    for (;;) {
      char* name = nullptr;
      char* header = nullptr;
      unsigned char* data = nullptr;
      long length = 0;
      if (PEM_read_bio(file, &name, &header, &data, &length) != 1) {
        // The end of the file, or a malformed section: go on past the latter.
        const auto reason = ERR_GET_REASON(ERR_peek_last_error());
        ERR_clear_error();
        // No start line means no further section was found; any other failure is stepped past
        // unless the file is exhausted.
        if (reason == PEM_R_NO_START_LINE || BIO_eof(file) != 0) break;
        continue;
      }
      if (std::strcmp(name, PEM_STRING_X509) == 0 || std::strcmp(name, PEM_STRING_X509_OLD) == 0 ||
          std::strcmp(name, PEM_STRING_X509_TRUSTED) == 0) {
        // d2i advances a copy of the pointer, so `data` is still the start of the buffer when it
        // is freed below.
        const unsigned char* cursor = data;
        X509* certificate = std::strcmp(name, PEM_STRING_X509_TRUSTED) == 0 ? d2i_X509_AUX(nullptr, &cursor, length)
                                                                           : d2i_X509(nullptr, &cursor, length);
        if (certificate != nullptr) certificates_.push_back(certificate);
      }
      // All three buffers are freed for every section read, whether or not it was kept.
      OPENSSL_free(name);
      OPENSSL_free(header);
      OPENSSL_free(data);
    }
    BIO_free(file);
    ERR_clear_error();
    if (certificates_.empty()) warn_and_record(log_target, variable + ": no certificate in " + path + "; using the system roots");
  }

  std::vector<X509*> certificates_;
};

bool is_ip_literal(std::string_view host) {
  const std::string text(host);
  std::array<unsigned char, 16> address{};
  return inet_pton(AF_INET, text.c_str(), address.data()) == 1 || inet_pton(AF_INET6, text.c_str(), address.data()) == 1;
}

// Accepts letters, digits, hyphens and underscores in labels of 1 to 63 characters, at most 253
// characters in all once one trailing dot is dropped, with no label starting or ending in a
// hyphen. The loop runs one past the end so the last label is checked like the others.
bool is_dns_name(std::string_view host) {
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  if (host.empty() || host.size() > 253) return false;
  std::size_t label = 0;
  for (std::size_t i = 0; i <= host.size(); ++i) {
    if (i == host.size() || host[i] == '.') {
      if (label == 0 || label > 63) return false;
      // host[i - label] is the label's first character and host[i - 1] its last; label is at least
      // 1 here, so both stay inside host. For "a-.b" the dot comes with label 2, and host[1] is
      // '-', so it fails.
      if (host[i - 1] == '-' || host[i - label] == '-') return false;
      label = 0;
      continue;
    }
    const char c = host[i];
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
    ++label;
  }
  return true;
}

}  // namespace

std::expected<std::shared_ptr<const TlsConfig>, Error> tls_client_config(PeerCheck check, Alpn alpn) {
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  if (context == nullptr) return std::unexpected(Error::Transport{openssl_error_text()});
  // The context gets its owner before any further step, so every early return below frees it.
  auto config = std::make_shared<const TlsConfig>(context);
  // TLS 1.2 is the lowest version allowed, and no maximum is set.
  if (SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1) return std::unexpected(Error::Transport{openssl_error_text()});
  if (check == PeerCheck::Verify) {
    const auto& roots = RootBundle::instance().certificates();
    // With no bundle the library's default locations are used; with one, only its certificates are
    // added and the default locations are not loaded.
    if (roots.empty()) {
      if (SSL_CTX_set_default_verify_paths(context) != 1) return std::unexpected(Error::Transport{openssl_error_text()});
    } else {
      X509_STORE* store = SSL_CTX_get_cert_store(context);
      for (X509* certificate : roots) (void)X509_STORE_add_cert(store, certificate);  // unusable ones are skipped
      // Cleared because a rejected or duplicate certificate leaves an entry in the queue.
      ERR_clear_error();
    }
    // With no callback, a failed chain check ends the handshake, and failure_of then appends the
    // verify result's text.
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  } else {
    SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
  }
  if (alpn == Alpn::Http11) {
    // ALPN's wire form puts a length byte before each name: here 8 for the eight characters of
    // "http/1.1".
    static constexpr std::array<unsigned char, 9> protocols{8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
    if (SSL_CTX_set_alpn_protos(context, protocols.data(), protocols.size()) != 0)
      return std::unexpected(Error::Transport{openssl_error_text()});
  }
  return config;
}

// The mutex serialises building, so concurrent first calls build one configuration per setting. A
// failed build leaves the slot empty, so a later call tries again. Its message gets a "bad
// request: " prefix, followed by the transport text when the error is a transport one.
std::expected<std::shared_ptr<const TlsConfig>, Error> TlsConfigCache::get(bool verify) {
  const std::lock_guard lock(mutex_);
  auto& slot = verify ? verifying_ : unverified_;
  if (!slot) {
    auto config = tls_client_config(verify ? PeerCheck::Verify : PeerCheck::Skip, Alpn::Http11);
    if (!config) {
      const auto* transport = config.error().as<Error::Transport>();
      return std::unexpected(Error::Transport{"bad request: " + (transport != nullptr ? transport->text : fmt_notify_error(config.error()))});
    }
    slot = std::move(*config);
  }
  return slot;
}

std::expected<void, Error> tls_server_name(std::string_view host) {
  // Addresses are tried first: "::1" passes as an IP literal although ':' is not a name character.
  if (is_ip_literal(host) || is_dns_name(host)) return {};
  return std::unexpected(Error::Transport{"invalid TLS server name " + std::string(host) + ": invalid dns name"});
}

// Only send_pending and receive_more touch `inner`. Both use `scratch` as a 16 KiB bounce buffer
// and neither calls the other.
struct TlsStream::Impl {
  std::shared_ptr<const TlsConfig> config;
  std::unique_ptr<ByteStream> inner;
  SSL* ssl = nullptr;
  BIO* incoming = nullptr;  // owned by the session
  BIO* outgoing = nullptr;  // owned by the session
  // Set once the inner stream reports its end. From then on a read the session still wants is an
  // unexpected EOF, and library or system failures are classed the same way.
  bool inner_ended = false;
  std::array<char, 16384> scratch{};

  Impl() = default;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl() {
    if (ssl != nullptr) SSL_free(ssl);
  }

  // Moves everything the session has encrypted into the inner stream, at most 16384 bytes per
  // write. A failed write returns at once and leaves the rest in the buffer.
  std::expected<void, IoFailure> send_pending() {
    while (BIO_ctrl_pending(outgoing) > 0) {
      const int count = BIO_read(outgoing, scratch.data(), static_cast<int>(scratch.size()));
      if (count <= 0) break;
      if (auto written = inner->write_all(std::string_view(scratch.data(), static_cast<std::size_t>(count))); !written)
        return written;
    }
    return {};
  }

  std::expected<void, IoFailure> receive_more() {
    auto count = inner->read_some(scratch);
    if (!count) return std::unexpected(count.error());
    if (*count == 0) {
      inner_ended = true;
      // The memory buffer will report end-of-file once empty instead of asking for a retry, so the
      // session sees the peer's end.
      BIO_set_mem_eof_return(incoming, 0);
      return {};
    }
    (void)BIO_write(incoming, scratch.data(), static_cast<int>(*count));
    return {};
  }

  // Library and system failures take the queued error text. A protocol error whose certificate
  // check failed gets the check's reason appended, and any of these after the inner stream ended
  // counts as an unexpected EOF. Other codes give only their number.
  IoFailure failure_of(int code) {
    if (code == SSL_ERROR_SYSCALL || code == SSL_ERROR_SSL) {
      const bool eof = inner_ended;
      std::string text = openssl_error_text();
      if (code == SSL_ERROR_SSL && SSL_get_verify_result(ssl) != X509_V_OK)
        text += " (" + std::string(X509_verify_cert_error_string(SSL_get_verify_result(ssl))) + ")";
      return {eof ? IoErrorKind::UnexpectedEof : IoErrorKind::Other, text};
    }
    ERR_clear_error();
    return {IoErrorKind::Other, "TLS error " + std::to_string(code)};
  }

  // Runs `operation` until it makes progress, moving records between the session and the
  // inner stream. Gives the operation's positive result, or 0 for a clean close by the peer.
  template <typename Operation>
  std::expected<int, IoFailure> run(Operation operation) {
    for (;;) {
      // Cleared first because SSL_get_error looks at the thread's queue, and a stale entry would
      // be taken for this call's cause.
      ERR_clear_error();
      const int result = operation();
      const int code = result > 0 ? SSL_ERROR_NONE : SSL_get_error(ssl, result);
      // Records are flushed before the result is examined, so handshake messages and alerts from a
      // failing call still reach the peer; a flush error then replaces the operation's outcome.
      if (auto sent = send_pending(); !sent) return std::unexpected(sent.error());
      if (result > 0) return result;
      switch (code) {
        // The peer sent a close alert.
        case SSL_ERROR_ZERO_RETURN: return 0;
        case SSL_ERROR_WANT_READ:
          if (inner_ended) return std::unexpected(IoFailure{IoErrorKind::UnexpectedEof, "unexpected eof while reading"});
          if (auto received = receive_more(); !received) return std::unexpected(received.error());
          break;
        // The output buffer is memory and was just drained, so the operation is simply retried.
        case SSL_ERROR_WANT_WRITE: break;
        default: return std::unexpected(failure_of(code));
      }
    }
  }
};

TlsStream::TlsStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TlsStream::~TlsStream() = default;

// The descriptor and the deadline belong to the socket at the bottom, so both pass down through
// any chain of inner streams.
int TlsStream::socket_handle() const { return impl_->inner->socket_handle(); }

void TlsStream::set_deadline(std::optional<std::chrono::steady_clock::time_point> deadline) {
  impl_->inner->set_deadline(deadline);
}

std::expected<std::size_t, IoFailure> TlsStream::read_some(std::span<char> buffer) {
  // An empty buffer gives 0 at once, without touching the session.
  if (buffer.empty()) return 0;
  std::size_t got = 0;
  // `got` holds the byte count when SSL_read_ex succeeds; a clean close makes run give 0, and that
  // becomes the result.
  auto result = impl_->run([&] { return SSL_read_ex(impl_->ssl, buffer.data(), buffer.size(), &got); });
  if (!result) return std::unexpected(result.error());
  return *result == 0 ? 0 : got;
}

std::expected<void, IoFailure> TlsStream::write_all(std::string_view bytes) {
  // Drops from the view what each call reports as written, until nothing is left; a close by the
  // peer partway through is reported as a broken pipe.
  while (!bytes.empty()) {
    std::size_t written = 0;
    auto result = impl_->run([&] { return SSL_write_ex(impl_->ssl, bytes.data(), bytes.size(), &written); });
    if (!result) return std::unexpected(result.error());
    if (*result == 0) return std::unexpected(IoFailure{IoErrorKind::BrokenPipe, "the peer closed the TLS session"});
    bytes.remove_prefix(written);
  }
  return {};
}

IdleState TlsStream::poll_idle() {
  // Looks first for plaintext already decrypted, then for ciphertext already buffered, then at the
  // inner stream. Only when the inner stream has data is one read pulled in, and a failed read or
  // its end means Closed.
  for (;;) {
    if (SSL_pending(impl_->ssl) > 0) return IdleState::Data;
    if (BIO_ctrl_pending(impl_->incoming) == 0) {
      const IdleState inner = impl_->inner->poll_idle();
      if (inner != IdleState::Data) return inner;
      if (!impl_->receive_more() || impl_->inner_ended) return IdleState::Closed;
    }
    // Post-handshake messages (TLS 1.3 session tickets) are consumed here and give no data.
    char byte = 0;
    std::size_t got = 0;
    ERR_clear_error();
    // A one-byte read makes the session process the buffered records. WANT_READ means they held no
    // plaintext, so the loop looks again with an empty input buffer and asks the inner stream.
    const int result = SSL_read_ex(impl_->ssl, &byte, 1, &got);
    const int code = result > 0 ? SSL_ERROR_NONE : SSL_get_error(impl_->ssl, result);
    if (!impl_->send_pending()) return IdleState::Closed;
    if (result > 0) return IdleState::Data;
    ERR_clear_error();
    // Any other outcome, a close alert or an error, counts as Closed.
    if (code != SSL_ERROR_WANT_READ) return IdleState::Closed;
  }
}

std::optional<std::string> TlsStream::channel_binding(bool end_point) const {
  SSL* ssl = impl_->ssl;
  // Exporter form: 32 bytes derived under the label with no context, only for TLS 1.3 sessions;
  // another version or a failed export gives none.
  if (!end_point) {
    if (SSL_version(ssl) != TLS1_3_VERSION) return std::nullopt;
    std::string out(32, '\0');
    static constexpr std::string_view label = "EXPORTER-Channel-Binding";
    if (SSL_export_keying_material(ssl, reinterpret_cast<unsigned char*>(out.data()), out.size(),  // NOLINT
                                   label.data(), label.size(), nullptr, 0, 0) != 1) {
      ERR_clear_error();
      return std::nullopt;
    }
    return out;
  }
  // get1 takes a reference of its own, released below on every path after this check.
  X509* certificate = SSL_get1_peer_certificate(ssl);
  if (certificate == nullptr) return std::nullopt;
  const EVP_MD* digest = nullptr;
  // The hash follows the certificate's signature algorithm, with MD5 and SHA-1 raised to SHA-256.
  // An algorithm outside this list, such as Ed25519, gives no binding.
  switch (X509_get_signature_nid(certificate)) {
    case NID_rsaEncryption:
    case NID_md5WithRSAEncryption:
    case NID_sha1WithRSAEncryption:
    case NID_sha256WithRSAEncryption:
    case NID_ecdsa_with_SHA256: digest = EVP_sha256(); break;
    case NID_sha384WithRSAEncryption:
    case NID_ecdsa_with_SHA384: digest = EVP_sha384(); break;
    case NID_sha512WithRSAEncryption:
    case NID_ecdsa_with_SHA512: digest = EVP_sha512(); break;
    default: break;
  }
  std::optional<std::string> result;
  if (digest != nullptr) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> hash{};
    unsigned int length = 0;
    if (X509_digest(certificate, digest, hash.data(), &length) == 1)
      result = std::string(reinterpret_cast<const char*>(hash.data()), length);  // NOLINT
  }
  X509_free(certificate);
  return result;
}

std::string TlsStream::negotiated_protocol() const {
  const unsigned char* data = nullptr;
  unsigned int length = 0;
  // The selection points into the session, so it is copied out; with no protocol agreed it stays
  // null and the result is empty.
  SSL_get0_alpn_selected(impl_->ssl, &data, &length);
  return data == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(data), length);  // NOLINT
}

std::expected<std::unique_ptr<TlsStream>, Error> tls_handshake(const std::shared_ptr<const TlsConfig>& config,
                                                              std::unique_ptr<ByteStream> inner, std::string_view host,
                                                              bool verify) {
  // The name is checked before any library object is made. From SSL_new on, `impl` owns the
  // session and the inner stream, so each early return frees both.
  if (auto name = tls_server_name(host); !name) return std::unexpected(name.error());
  auto impl = std::make_unique<TlsStream::Impl>();
  impl->config = config;
  impl->inner = std::move(inner);
  impl->ssl = SSL_new(config->context());
  if (impl->ssl == nullptr) return std::unexpected(Error::Transport{openssl_error_text()});
  impl->incoming = BIO_new(BIO_s_mem());
  impl->outgoing = BIO_new(BIO_s_mem());
  // Freed here because SSL_set_bio has not yet handed them to the session; freeing null does
  // nothing.
  if (impl->incoming == nullptr || impl->outgoing == nullptr) {
    BIO_free(impl->incoming);
    BIO_free(impl->outgoing);
    return std::unexpected(Error::Transport{openssl_error_text()});
  }
  // From here the session owns both buffers and frees them with itself.
  SSL_set_bio(impl->ssl, impl->incoming, impl->outgoing);
  const std::string name(host);
  const bool ip = is_ip_literal(host);
  // SNI is sent only for names; an IP literal goes without it.
  if (!ip && SSL_set_tlsext_host_name(impl->ssl, name.c_str()) != 1)
    return std::unexpected(Error::Transport{openssl_error_text()});
  // Host or address matching is added only when verifying. Length 0 lets the library measure the
  // NUL-terminated name.
  if (verify) {
    X509_VERIFY_PARAM* parameters = SSL_get0_param(impl->ssl);
    const int set = ip ? X509_VERIFY_PARAM_set1_ip_asc(parameters, name.c_str())
                       : X509_VERIFY_PARAM_set1_host(parameters, name.c_str(), 0);
    if (set != 1) return std::unexpected(Error::Transport{openssl_error_text()});
  }
  SSL_set_connect_state(impl->ssl);
  SSL* ssl = impl->ssl;
  // A handshake the peer ends cleanly (result 0) is a failure too, with its own text.
  if (auto done = impl->run([ssl] { return SSL_do_handshake(ssl); }); !done || *done == 0) {
    const std::string text = done ? "the peer closed the connection" : done.error().text;
    return std::unexpected(Error::Transport{"TLS handshake: " + text});
  }
  return std::unique_ptr<TlsStream>(new TlsStream(std::move(impl)));
}

}  // namespace corvanta
