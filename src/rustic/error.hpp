// What goes wrong with rustic: `RusticError`, the error of the rustic driver and of the readers
// of rustic's output, and `Failure`, the account of a command that ran but did not do its job.
// Their texts are catalog messages; an error's long text adds its cause after ": ".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <variant>

#include "base/semver.hpp"

namespace quarrytide {

// How a command ended: an exit code, or killed without one.
struct Ended {
  std::optional<std::int32_t> exit_code;
};

// "exit 1" / "killed by a signal".
std::string display_ended(const Ended& ended);

struct Failure {
  std::string command;               // the subcommand, the first argument after the profile
  std::optional<std::string> ended;  // display_ended's text; absent when rustic exited 0
  std::optional<std::string> said;   // the error rustic reported, when one was found
  friend bool operator==(const Failure&, const Failure&) = default;
};

std::string display_rustic_failure(const Failure& failure);

enum class StopReason { Cancelled, Interrupted };

struct RusticError {
  struct DryRunCreates {};
  struct CannotRun {
    std::error_code source;  // the operating system's error of starting rustic
  };
  struct NoVersion {
    std::string output;
  };
  struct TooOld {
    SemanticVersion found;
  };
  struct Failed {
    Failure failure;
  };
  struct NoSnapshot {
    std::string source;  // the long text of the error that kept the snapshot from being read
    std::string id;
    std::string profile;
  };
  struct InvalidProfile {
    Failure error;
  };
  struct Unreadable {
    SemanticVersion version;  // of the rustic that ran
    std::string source;       // the JSON reader's message
    std::string command;
  };
  struct Stopped {
    StopReason stop;
  };
  struct Stalled {
    std::string command;
    std::string silent;  // how long it was silent, as a span text
  };
  struct NoStatus {};
  struct NotPiped {};
  struct Percent {};
  struct NoSize {};

  using Reason = std::variant<DryRunCreates, CannotRun, NoVersion, TooOld, Failed, NoSnapshot,
                              InvalidProfile, Unreadable, Stopped, Stalled, NoStatus, NotPiped,
                              Percent, NoSize>;
  Reason reason;

  template <typename T>
  bool is() const { return std::holds_alternative<T>(reason); }
  template <typename T>
  const T* get() const { return std::get_if<T>(&reason); }
};

// The error's own text (display_rustic_error).
std::string to_text(const RusticError& error);

// The text of the error's cause, for the variants that carry one and do not say it already.
[[nodiscard]] std::optional<std::string> cause_text(const RusticError& error);

// The error's text followed by its cause after ": ".
std::string to_long_text(const RusticError& error);

// The address of rustic's installation guide, named in `rustic-error-cannot-run`.
inline constexpr const char* rustic_install_guide = "https://rustic.cli.rs/docs/installation.html";

}  // namespace quarrytide
