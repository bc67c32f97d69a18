// The card that replaces the setup form once its profiles are written: where they are, the name
// the program knows the collection by and the files written, a reminder to keep a copy elsewhere,
// and the steps that bring the backups back on a new computer, each command line with its copy
// button. A fragment: it has no layout of its own.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "ui/template.hpp"

namespace quarrytide {

struct SavedCard {
  std::string folder;  // the profiles folder, a path of this computer
  std::string collection;  // the collection's name: its backup profile's
  std::vector<std::string> files;  // the profile files written, the backup profile's first
  std::string backup_command;  // "quarrytide backup -c <collection>"
  std::string restore_command;  // "quarrytide restore --all"
  // "quarrytide install --auto-update" when updates are set up here, else "quarrytide install"
  std::string install_command;
  // The browser runs on this computer with a desktop: it can open the folder, every other
  // browser copies its path.
  bool open_here = false;
};

// The card for the collection `collection` whose profiles `files` were written to `folder`, with
// the command lines; `updates`: the release source is set up, so the install turns them on.
[[nodiscard]] SavedCard saved_card(std::string folder, std::string collection, std::vector<std::string> files,
                                   bool updates, bool open_here);

// Appends the card; fails only through the value "base".
[[nodiscard]] std::expected<void, TemplateError> render_setup_saved(const SavedCard& card, std::string_view base,
                                                                    std::string& out);

}  // namespace quarrytide
