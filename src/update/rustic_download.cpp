/*
 * Makes sure a usable rustic exists, downloading it when needed. Nothing happens without a managed
 * path. A set RUSTIC_BIN whose located file is missing is an error. A located rustic that answers
 * `--version` is kept, unless it is the managed file and older or unreadable, in which case a
 * replacement is offered. After an optional yes/no prompt, the archive and its ".sig" are fetched
 * and the minisign signature is checked. Then the `rustic` file is extracted, staged beside the
 * managed path, checked for the tested version, renamed into place, and its folder handed to
 * `add_to_path`.
 */
#include "update/rustic_download.hpp"

#include <fmt/core.h>

#include "base/i18n.hpp"
#include "base/log_sink.hpp"
#include "base/settings.hpp"
#include "rustic/bin.hpp"
#include "runs/step_board.hpp"
#include "update/release_download.hpp"
#include "update/signatures.hpp"

namespace quarrytide {

namespace {

// Both paths must resolve; any resolution error gives false, so a managed file that does not exist
// yet never matches.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code error_a, error_b;
  auto canonical_a = std::filesystem::canonical(a, error_a);
  auto canonical_b = std::filesystem::canonical(b, error_b);
  return !error_a && !error_b && canonical_a == canonical_b;
}

}  // namespace

// Example: releases "R" and version "0.9.0" give
// "R/v0.9.0/rustic-v0.9.0-x86_64-unknown-linux-musl.tar.gz".
std::string rustic_archive_url(std::string_view releases, std::string_view version) {
  return fmt::format("{}/v{}/rustic-v{}-{}.tar.gz", releases, version, version, rustic_target);
}

// Download asks with version, releases and folder; Replace adds the found version, which may be
// empty.
std::string rustic_download_question(const RusticOffer& offer, std::string_view releases) {
  if (offer.kind == RusticOffer::Kind::Download) {
    return message_text_with_args("release-ask-download",
                                  {{"version", offer.version}, {"releases", std::string(releases)}, {"dir", offer.dir}});
  }
  return message_text_with_args(
      "release-ask-replace",
      {{"found", offer.found}, {"dir", offer.dir}, {"version", offer.version}, {"releases", std::string(releases)}});
}

std::expected<void, UpdateError> download_rustic(bool ask, const RusticSource& source, const RusticPlace& place,
                                                 const AddToPath& add_to_path) {
  auto release_error = [](auto reason) {
    return std::unexpected(UpdateError{RusticReleaseError{std::move(reason)}});
  };
  if (!place.managed) return {};
  const std::filesystem::path& managed = *place.managed;
  // A bare file name with no parent is used as the folder itself.
  const std::filesystem::path folder = managed.has_parent_path() ? managed.parent_path() : managed;
  const std::string version = display_semantic_version(place.tested);
  // Starts as a Download offer; only the located-rustic check below can turn it into Replace.
  RusticOffer offer{RusticOffer::Kind::Download, version, folder.string(), ""};

  if (place.rustic_bin) {
    // A run would use exactly this file: a download elsewhere would not help it.
    std::error_code error;
    if (!place.located || !std::filesystem::exists(*place.located, error)) {
      return release_error(RusticReleaseError::BinMissing{*place.rustic_bin});
    }
  }
  if (place.located) {
    auto output = version_output(*place.located);
    // A start error other than a missing file ends with success and offers nothing. A missing file
    // falls through to the Download offer.
    if (!output && output.error() != std::errc::no_such_file_or_directory) return {};
    if (output) {
      auto found = rustic_version_probe(*output);
      std::string found_text = found ? display_semantic_version(*found) : std::string();
      // Example: located is the managed file and reports 0.8.0 while tested is 0.9.0, so a Replace
      // offering "0.8.0" follows. A rustic located elsewhere is reported and kept, whatever its
      // version.
      if (same_file(*place.located, managed) && (!found || *found < place.tested)) {
        offer.kind = RusticOffer::Kind::Replace;
        offer.found = found_text;
      } else {
        show_step_text(message_text_with_args("release-found",
                                              {{"version", found_text}, {"path", place.located->string()}}),
                       ProgressUpdate::Kind::StepResult);
        return {};
      }
    }
  }
  if (ask) {
    std::string short_question =
        offer.kind == RusticOffer::Kind::Download
            ? message_text_with_args("release-short-download", {{"version", version}})
            : message_text_with_args("release-short-replace", {{"found", offer.found}, {"version", version}});
    auto answer = prompt_yes_no(rustic_download_question(offer, source.releases), short_question);
    // A prompt failure is reported as a Write error on "/dev/tty" carrying the failing errno.
    if (!answer) {
      return std::unexpected(UpdateError{PlaceError{PlaceError::Kind::Write, "/dev/tty",
                                                    std::error_code(answer.error(), std::generic_category())}});
    }
    if (!*answer) {
      show_step_text(message_text("release-declined"), ProgressUpdate::Kind::StepResult);
      // Declined at the terminal with no rustic to run instead: the command ends here, saying
      // what else makes rustic available.
      if (offer.kind == RusticOffer::Kind::Download && can_prompt()) {
        return release_error(RusticReleaseError::Declined{});
      }
      return {};
    }
  }
  show_step_text(message_text_with_args("release-downloading", {{"version", version}}));
  const std::string archive_url = rustic_archive_url(source.releases, version);
  auto archive = fetch_release_url(archive_url);
  if (!archive) return std::unexpected(UpdateError{std::move(archive.error())});
  auto signature = fetch_release_url(archive_url + ".sig");
  if (!signature) return std::unexpected(UpdateError{std::move(signature.error())});
  // The signature covers the whole archive and is checked before anything is extracted.
  if (auto verified = verify_minisign(source.public_key, *signature, *archive); !verified) {
    return release_error(RusticReleaseError::Unsigned{archive_url, verified.error()});
  }
  auto executable = extract_packed_file(archive_url, *archive, "rustic", ArchiveFormat::TarGz);
  if (!executable) return std::unexpected(UpdateError{std::move(executable.error())});
  auto staged = stage_executable(managed, *executable);
  if (!staged) return std::unexpected(UpdateError{std::move(staged.error())});
  // A staged file that cannot run or reports another version is removed before the error is
  // returned.
  auto refusal = staged_version_refusal(*staged, place.tested);
  if (refusal) {
    std::filesystem::remove(*staged);
    return release_error(RusticReleaseError::NotRunnable{version, *refusal});
  }
  // No `keep_old`, so the replaced managed rustic is not kept.
  if (auto placed = replace_with_staged(*staged, managed, std::nullopt); !placed) {
    return std::unexpected(UpdateError{std::move(placed.error())});
  }
  show_step_text(message_text_with_args("release-downloaded", {{"path", managed.string()}, {"version", version}}),
                 ProgressUpdate::Kind::StepResult);
  // A PATH failure comes after the file is already in place; the download stays.
  if (add_to_path) {
    if (auto added = add_to_path(folder); !added) {
      return release_error(RusticReleaseError::NotOnPath{added.error()});
    }
  }
  return {};
}

// With no tested version known there is nothing to match, so this is success. The default
// `RusticSource` supplies the official URL and key.
std::expected<void, UpdateError> download_rustic(bool ask, const AddToPath& add_to_path) {
  auto tested = tested_rustic_version();
  if (!tested) return {};
  return download_rustic(ask, RusticSource{},
                         RusticPlace{.located = locate_rustic(),
                                     .managed = rustic_exe_in_folder(),
                                     .rustic_bin = read_setting(setting::RUSTIC_BIN),
                                     .tested = *tested},
                         add_to_path);
}

}  // namespace quarrytide
