/*
 * Starts the Python SMTP script as a child process, with flags built from the options, and learns
 * its port from the first line it prints. The accessors then read back the records the script
 * writes into the peer's own temporary folder.
 */
#include "support/smtp_peer.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace corvanta::testing {

// folder_ is declared before server_, so the folder exists when its path goes on the command line.
// Members are destroyed in reverse order, so the child goes away before the folder is removed.
SmtpPeer::SmtpPeer(const SmtpPeerOptions& options) {
  // Debian's interpreter, where python3-aiosmtpd is installed, whatever else is first on PATH.
  std::vector<std::string> command{"/usr/bin/python3", CORVANTA_TEST_SUPPORT_DIR "/smtp_peer.py", folder_.path.string()};
  if (options.starttls != nullptr) {
    command.insert(command.end(), {"--starttls", options.starttls->certificate().string(), options.starttls->key().string()});
  }
  if (options.smtps != nullptr) {
    command.insert(command.end(), {"--smtps", options.smtps->certificate().string(), options.smtps->key().string()});
  }
  if (options.login) command.insert(command.end(), {"--login", *options.login});
  if (options.auth_over_plain) command.emplace_back("--auth-over-plain");
  for (const std::string& mechanism : options.exclude) command.insert(command.end(), {"--exclude", mechanism});
  server_ = std::make_unique<ChildProcess>(command);
  // The first line the child prints is taken as the port in decimal. A missing line means the
  // script exited before listening, and std::stoul throws on a line that is not a number.
  const auto line = server_->read_line();
  if (!line) throw std::runtime_error("the SMTP test server did not start (is python3-aiosmtpd installed?)");
  port_ = static_cast<std::uint16_t>(std::stoul(*line));
}

std::vector<std::string> SmtpPeer::log() const {
  std::vector<std::string> lines;
  // A missing log file reads as empty, which gives no lines.
  std::istringstream text(file("log"));
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

std::string SmtpPeer::file(const std::string& name) const {
  std::ifstream in(folder_.path / name, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace corvanta::testing
