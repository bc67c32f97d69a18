// The server's error, `Fault`: one variant per reason that ends the server's start-up or one of
// its requests, and `Restarting`, the error with which a service ends after the program updated
// itself so that the service manager starts the new file. Each text is the catalog message
// `fault-` and the variant's kebab-case name, formatted with its fields; a variant's cause, where
// it has one, follows after ": " in the chain text.
#pragma once

#include <optional>
#include <string>
#include <system_error>
#include <variant>

#include "state/state_error.hpp"

namespace quarrytide {

struct Fault {
  // None of the addresses of the listen text could be bound, or the text does not resolve.
  struct CannotListen {
    std::string listen;
    std::error_code source;
  };
  struct NoSession {
    std::error_code source;
  };
  // No random bytes for the admin token or a login code.
  struct NoToken {
    std::error_code source;
  };
  struct SessionNotKept {
    StateError source;
  };
  struct NoDirectory {
    std::string path;
  };
  struct CannotRunRustic {
    std::error_code source;
  };
  struct NotPiped {};
  struct Stopping {};
  struct DumpFailed {};
  struct NoLongerConfigured {};
  // The admin token file cannot be created, read or narrowed to its owner.
  struct TokenFileUnusable {
    std::string path;
    std::error_code source;
  };
  // The admin token file holds only white space: no login could ever succeed.
  struct TokenFileBlank {
    std::string path;
  };
  // Another user owns the admin token file: they would know or choose the token.
  struct TokenFileForeign {
    std::string path;
  };
  // A login code could not be stored for the server to take.
  struct NoLoginCode {
    StateError source;
  };
  // The path of the running executable cannot be read, so an update could not be started.
  struct NoExecutable {};
  // The updated executable could not be started.
  struct NotRestarted {
    std::string path;
    std::error_code source;
  };

  // A configured token (`key` names its setting or file) is too easy to guess.
  struct WeakToken {
    std::string key;
  };
  // `serve --open`: the running server's UI could not be opened in a browser. How to log in
  // instead: the admin token file, or (none) the admin token setting.
  struct NoBrowser {
    std::string url;
    std::optional<std::string> token_file;
  };

  std::variant<CannotListen, NoSession, NoToken, SessionNotKept, NoDirectory, CannotRunRustic, NotPiped,
               Stopping, DumpFailed, NoLongerConfigured, TokenFileUnusable, TokenFileBlank, TokenFileForeign,
               NoLoginCode, NoExecutable, NotRestarted, WeakToken, NoBrowser>
      reason;

  template <typename R>
  const R* as() const { return std::get_if<R>(&reason); }
};

// The error of a service whose executable was replaced by an update (text `fault-restarting`).
struct Restarting {};

// The fault's own text in the current language, without its cause.
std::string write_fault(const Fault& fault);
// The text followed by each cause, each after ": ": the form of logs and of the final error.
std::string fault_chain_text(const Fault& fault);
std::string write_restarting(const Restarting&);

// The variant's name (`CannotListen`, `NoToken` ...), for tests and diagnostics.
std::string debug_text(const Fault& fault);

}  // namespace quarrytide
