// The card that replaces the setup form once its profiles are written: where they are, a
// reminder to keep a copy elsewhere, and the steps that bring the backups back on a new
// computer, each command line with its copy button. A fragment: it has no layout of its own.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "ui/template.hpp"

namespace quarrytide {

struct SavedCard {
  std::string folder;  // the profiles folder, a path of this computer
  std::string restore_command;  // "quarrytide restore --all"
  std::string install_command;  // "quarrytide install --auto-update"
  // The browser runs on this computer with a desktop: it can open the folder, every other
  // browser copies its path.
  bool open_here = false;
};

// The card for profiles written to `folder`, with the two command lines.
[[nodiscard]] SavedCard saved_card(std::string folder, bool open_here);

// Appends the card; fails only through the value "base".
[[nodiscard]] std::expected<void, TemplateError> render_setup_saved(const SavedCard& card, std::string_view base,
                                                                    std::string& out);

}  // namespace quarrytide
