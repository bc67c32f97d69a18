/*
 * After a restore, offers to copy the profile files that live in the current folder into rustic's
 * configuration folder. It gathers the file names from each listed collection's own profile, its
 * copy targets and its used profiles, asks once, and copies each file in turn.
 */
#include "cli/keep_profiles.hpp"

#include <algorithm>
#include <filesystem>

#include "base/i18n.hpp"
#include "base/settings_file.hpp"
#include "cli/interruption.hpp"
#include "profiles/collection.hpp"
#include "runs/step_board.hpp"
#include "sys/files.hpp"

namespace quarrytide {

namespace {

// Each profile file is read with a cap of 16 MiB, that is 16 × 1024 × 1024 bytes.
constexpr std::uint64_t profile_size_limit = 16 * 1024 * 1024;

bool same_folder(const std::filesystem::path& left, const std::filesystem::path& right) {
  std::error_code error;
  // Uses the error-code overload, so a path that cannot be compared gives false instead of
  // throwing.
  return std::filesystem::equivalent(left, right, error);
}

}  // namespace

std::expected<void, CliError> offer_to_keep_profiles(const PreparedCommand& prepared, bool dry_run) {
  std::error_code error;
  const auto here = std::filesystem::current_path(error);
  const auto target = config_dir("rustic", *prepared.configuration.services->platform);
  // The current folder is read before the early return, and its error is checked here. No current
  // folder, no configuration folder or a dry run means nothing is offered.
  if (error || !target || dry_run) return {};
  // When the current folder already is rustic's configuration folder, the files are already where
  // they would be copied.
  if (same_folder(here, *target)) return {};

  std::vector<std::string> files;
  const auto offer = [&](const std::string& name) {
    auto found = prepared.configuration.profiles.find(name);
    // Only a name that is a loaded profile whose folder is the current folder is offered. Names of
    // profiles found elsewhere are skipped.
    if (found == prepared.configuration.profiles.end() || !same_folder(found->second.folder, here)) return;
    std::string file = name + ".toml";
    // A profile named by several collections is listed once. For example, collections "home" and
    // "work" that both copy to "offsite" give "home.toml, work.toml, offsite.toml".
    if (std::ranges::find(files, file) == files.end()) files.push_back(std::move(file));
  };
  for (const auto& collection : list_collections(prepared.configuration)) {
    offer(collection.name());
    for (const auto& name : collection.profile->copy_targets) offer(name);
    for (const auto& name : collection.profile->use_profiles) offer(name);
  }
  if (files.empty()) return {};

  std::string joined;
  for (const auto& file : files) joined += (joined.empty() ? "" : ", ") + file;
  const std::string question = message_text_with_args("cli-ask-keep", {{"files", joined}, {"dir", target->string()}});
  auto answer = prompt_yes_no(question, question);
  if (!answer) {
    return std::unexpected(CliError{CliError::NotWritten{CliError::Stream::Error, answer.error()}});
  }
  // A "no" is not an error: the restore's outcome stands.
  if (!*answer) return {};
  if (auto created = sys::create_private_directories(*target); !created) {
    return std::unexpected(CliError{CliError::NotKept{target->string(), created.error()}});
  }
  for (const auto& file : files) {
    auto contents = sys::read_file_bytes(here / file, profile_size_limit);
    // Both the read and the copy stop at the first failure, naming the path that failed.
    if (!contents) return std::unexpected(CliError{CliError::NotKept{(here / file).string(), contents.error()}});
    if (auto copied = sys::create_private_file(*target / file, *contents); !copied) {
      return std::unexpected(CliError{CliError::NotKept{(*target / file).string(), copied.error()}});
    }
  }
  return {};
}

}  // namespace quarrytide
