// A real SMTP server on loopback for the e-mail tests: aiosmtpd (Debian's python3-aiosmtpd)
// running smtp_peer.py, plain, with STARTTLS or with TLS from the first byte, optionally with
// AUTH. It records every login, MAIL, RCPT and message into a folder of its own, which the test
// reads once its delivery has returned (each record is written before the server answers).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/loopback.hpp"
#include "support/temp_folder.hpp"

namespace corvanta::testing {

struct SmtpPeerOptions {
  const TestCertificates* starttls = nullptr;
  const TestCertificates* smtps = nullptr;
  std::optional<std::string> login;  // "user:password" that AUTH accepts
  bool auth_over_plain = false;
  std::vector<std::string> exclude;  // AUTH mechanisms not offered
};

class SmtpPeer {
 public:
  explicit SmtpPeer(const SmtpPeerOptions& options = {});

  std::uint16_t port() const { return port_; }
  // The record lines, in order.
  std::vector<std::string> log() const;
  // A file of the record folder; empty when it does not exist.
  std::string file(const std::string& name) const;

 private:
  TempFolder folder_;
  std::unique_ptr<ChildProcess> server_;
  std::uint16_t port_ = 0;
};

}  // namespace corvanta::testing
