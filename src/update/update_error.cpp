/*
 * Turns update errors into the user's text. Each alternative picks a message from the translation
 * catalog and fills its named arguments from the error's fields or from fixed constants. Where a
 * cause exists, it is appended after ": ". to_text gives a download error's short form, and the
 * to_long_text overloads add causes. The UpdateError overload dispatches through the Texts
 * visitor.
 */
#include "update/update_error.hpp"

#include <fmt/core.h>

#include "base/byte_size.hpp"
#include "base/i18n.hpp"
#include "rustic/error.hpp"
#include "update/release_download.hpp"

namespace quarrytide {

namespace {

// An empty cause adds nothing, so a text never ends in a bare ": ".
std::string with_cause(std::string text, std::string_view cause) {
  if (!cause.empty()) {
    text += ": ";
    text += cause;
  }
  return text;
}

// Visitor over UpdateError, with one call operator per alternative, each returning the long text.
struct Texts {
  std::string operator()(const DownloadError& e) const { return to_long_text(e); }
  std::string operator()(const AttestationError& e) const { return to_long_text(e); }
  std::string operator()(const SelfUpdateError& e) const {
    return std::visit(
        [](const auto& r) -> std::string {
          using T = std::decay_t<decltype(r)>;
          if constexpr (std::is_same_v<T, SelfUpdateError::Off>) return message_text("update-error-off");
          if constexpr (std::is_same_v<T, SelfUpdateError::NotHttps>) {
            return message_text_with_args("update-error-not-https", {{"url", r.url}});
          }
          if constexpr (std::is_same_v<T, SelfUpdateError::NoKey>) return message_text("update-error-no-key");
          if constexpr (std::is_same_v<T, SelfUpdateError::BadKeys>) {
            return message_text_with_args("update-error-bad-keys", {{"file", r.file}, {"error", r.error}});
          }
          if constexpr (std::is_same_v<T, SelfUpdateError::Checksum>) {
            return message_text_with_args("update-error-checksum", {{"file", r.file}});
          }
          if constexpr (std::is_same_v<T, SelfUpdateError::NoManifest>) {
            // The manifest name and the target are this build's constants, not fields of the
            // error, so the text names what this build looked for.
            return message_text_with_args("update-error-no-manifest",
                                          {{"manifest", std::string(release_manifest_name)}, {"tag", r.tag}});
          }
          if constexpr (std::is_same_v<T, SelfUpdateError::NoArchive>) {
            return message_text_with_args("update-error-no-archive",
                                          {{"tag", r.tag}, {"target", std::string(release_target)}});
          }
          if constexpr (std::is_same_v<T, SelfUpdateError::NotRunnable>) {
            return message_text_with_args("update-error-not-runnable", {{"to", r.to}, {"error", r.error}});
          }
          if constexpr (std::is_same_v<T, SelfUpdateError::NewFailed>) {
            return message_text_with_args("update-error-new-failed",
                                          {{"to", r.to}, {"from", r.from}, {"ending", r.ending}});
          }
          if constexpr (std::is_same_v<T, SelfUpdateError::Unreadable>) {
            return message_text_with_args("update-error-unreadable", {{"url", r.url}, {"error", r.error}});
          }
          if constexpr (std::is_same_v<T, SelfUpdateError::BadTag>) {
            return message_text_with_args("update-error-bad-tag", {{"tag", r.tag}});
          }
          if constexpr (std::is_same_v<T, SelfUpdateError::NoPath>) return message_text("update-error-no-path");
        },
        e.reason);
  }
  std::string operator()(const RusticReleaseError& e) const {
    return std::visit(
        [](const auto& r) -> std::string {
          using T = std::decay_t<decltype(r)>;
          if constexpr (std::is_same_v<T, RusticReleaseError::Unsigned>) {
            // The minisign verifier's reason follows the message as its cause.
            return with_cause(message_text_with_args("release-error-unsigned", {{"archive", r.archive}}), r.source);
          }
          if constexpr (std::is_same_v<T, RusticReleaseError::NotRunnable>) {
            return message_text_with_args("release-error-not-runnable", {{"version", r.version}, {"error", r.error}});
          }
          if constexpr (std::is_same_v<T, RusticReleaseError::BinMissing>) {
            return message_text_with_args("release-error-bin-missing", {{"path", r.path}});
          }
          // The PATH failure is already complete text and is passed on unchanged.
          if constexpr (std::is_same_v<T, RusticReleaseError::NotOnPath>) return r.error;
          if constexpr (std::is_same_v<T, RusticReleaseError::Declined>) {
            // Names the variable that can point to an installed rustic, alongside the install
            // guide.
            return message_text_with_args("release-error-declined",
                                          {{"docs", rustic_install_guide}, {"key", "QUARRYTIDE_RUSTIC_BIN"}});
          }
        },
        e.reason);
  }
  std::string operator()(const PlaceError& e) const {
    // Any kind other than Write gives the replace message. The cause is the error code's system
    // text.
    const char* key = e.kind == PlaceError::Kind::Write ? "place-error-write" : "place-error-replace";
    return with_cause(message_text_with_args(key, {{"path", e.path}}), e.source.message());
  }
};

}  // namespace

// Short form, without the HTTP client's text. Only Download carries such a cause, and to_long_text
// adds it.
std::string to_text(const DownloadError& error) {
  return std::visit(
      [](const auto& r) -> std::string {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, DownloadError::Download>) {
          return message_text_with_args("download-error-download", {{"url", r.url}});
        }
        if constexpr (std::is_same_v<T, DownloadError::Status>) {
          return message_text_with_args("download-error-status",
                                        {{"url", r.url}, {"status", static_cast<std::int64_t>(r.status)}});
        }
        if constexpr (std::is_same_v<T, DownloadError::NoExecutable>) {
          return message_text_with_args("download-error-no-executable", {{"archive", r.archive}, {"name", r.name}});
        }
        if constexpr (std::is_same_v<T, DownloadError::TooLarge>) {
          // The limit shown is the packed-file size cap itself, formatted as a byte size.
          return message_text_with_args(
              "download-error-too-large",
              {{"archive", r.archive}, {"name", r.name}, {"limit", byte_size_text(largest_packed_file)}});
        }
      },
      error.reason);
}

std::string to_long_text(const DownloadError& error) {
  if (const auto* download = std::get_if<DownloadError::Download>(&error.reason)) {
    return with_cause(to_text(error), download->source);
  }
  return to_text(error);
}

std::string to_long_text(const AttestationError& error) {
  // A missing attestation nests the download failure's own long text as its cause.
  if (const auto* missing = std::get_if<AttestationError::Missing>(&error.reason)) {
    return with_cause(message_text_with_args("attest-error-missing", {{"archive", missing->archive}}),
                      to_long_text(missing->source));
  }
  // With Missing ruled out, this two-alternative variant can only hold Unattested, so std::get
  // cannot throw here.
  const auto& unattested = std::get<AttestationError::Unattested>(error.reason);
  // An empty failure still ends with ": ", so the text says no bundle was there to fail.
  return message_text_with_args("attest-error-unattested",
                                {{"archive", unattested.archive}, {"tag", unattested.tag}, {"error", unattested.error}});
}

// Dispatches on the alternative held, and each kind's text comes from Texts.
std::string to_long_text(const UpdateError& error) { return std::visit(Texts{}, error); }

}  // namespace quarrytide
