// The errors of the updates: downloads, the release check of our own archives, the self-update,
// rustic's download and the placing of a downloaded executable. Each text is the catalog
// message of its variant, followed by its cause after ": " where it has one.
#pragma once

#include <cstdint>
#include <string>
#include <system_error>
#include <variant>

namespace quarrytide {

struct DownloadError {
  // The exchange failed; `source` is the HTTP client's text.
  struct Download {
    std::string url;
    std::string source;
  };
  // The answer's status is outside 200 to 299.
  struct Status {
    std::string url;
    std::uint16_t status = 0;
  };
  // The archive holds no regular file of that name.
  struct NoExecutable {
    std::string archive;
    std::string name;
  };
  // The entry is larger than any executable we place.
  struct TooLarge {
    std::string archive;
    std::string name;
  };
  std::variant<Download, Status, NoExecutable, TooLarge> reason;
};

struct AttestationError {
  // The attestations of the archive's digest cannot be fetched.
  struct Missing {
    std::string archive;
    DownloadError source;
  };
  // No bundle verified; `error` is the last bundle's failure (empty for an empty list).
  struct Unattested {
    std::string archive;
    std::string tag;
    std::string error;
  };
  std::variant<Missing, Unattested> reason;
};

struct SelfUpdateError {
  struct Off {};
  struct NotHttps {
    std::string url;
  };
  struct NoKey {};
  struct BadKeys {
    std::string file;
    std::string error;
  };
  struct Checksum {
    std::string file;
  };
  struct NoManifest {
    std::string tag;
  };
  struct NoArchive {
    std::string tag;
  };
  struct NotRunnable {
    std::string to;
    std::string error;
  };
  // The new executable, started after the replacement, failed its own update: `from` is back in
  // place. `ending` says how it ended (its exit status or signal).
  struct NewFailed {
    std::string to;
    std::string from;
    std::string ending;
  };
  // A release document or archive the readers refuse.
  struct Unreadable {
    std::string url;
    std::string error;
  };
  struct BadTag {
    std::string tag;
  };
  struct NoPath {};
  std::variant<Off, NotHttps, NoKey, BadKeys, Checksum, NoManifest, NoArchive, NotRunnable, NewFailed,
               Unreadable, BadTag, NoPath>
      reason;
};

struct RusticReleaseError {
  // The signature is not a minisign signature of the maintainers' key; `source` says why.
  struct Unsigned {
    std::string archive;
    std::string source;
  };
  // The staged rustic did not report the tested version.
  struct NotRunnable {
    std::string version;
    std::string error;
  };
  // `QUARRYTIDE_RUSTIC_BIN` names a file that is not there.
  struct BinMissing {
    std::string path;
  };
  // The folder could not be put on PATH; `error` is that failure's text.
  struct NotOnPath {
    std::string error;
  };
  // The download of a missing rustic was declined at the terminal, so nothing can run.
  struct Declined {};
  std::variant<Unsigned, NotRunnable, BinMissing, NotOnPath, Declined> reason;
};

// A failed file operation while placing a downloaded executable.
struct PlaceError {
  enum class Kind { Write, Replace };
  Kind kind = Kind::Write;
  std::string path;
  std::error_code source;
};

using UpdateError = std::variant<DownloadError, AttestationError, SelfUpdateError, RusticReleaseError, PlaceError>;

std::string to_text(const DownloadError& error);
std::string to_long_text(const DownloadError& error);
std::string to_long_text(const AttestationError& error);
std::string to_long_text(const UpdateError& error);

}  // namespace quarrytide
