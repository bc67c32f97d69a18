/*
 * Builds the UI's base URL, mints and takes login codes through the state store by their
 * `sha256_hex` digest, and writes, opens and prunes the owner-only login pages. `open_login_page`
 * prunes old pages first, then mints a link through `login_link`, recovers the code from after its
 * '#' and names the page by the code's digest, the same name `remove_login_pages` later deletes
 * once that code is taken.
 */
#include "server/login_link.hpp"

#include <fmt/core.h>

#include <system_error>

#include "base/hex.hpp"
#include "base/try.hpp"
#include "login_page/login_page.hpp"
#include "runs/events.hpp"
#include "state/logins.hpp"
#include "sys/files.hpp"

namespace quarrytide {

std::string ui_base_url(std::string_view address, std::uint16_t port) {
  if (address == "0.0.0.0") address = "127.0.0.1";
  if (address == "::") address = "::1";
  if (address.find(':') != std::string_view::npos) return fmt::format("http://[{}]:{}/", address, port);
  return fmt::format("http://{}:{}/", address, port);
}

std::expected<std::string, Fault> login_link(std::string_view base_url, const StateStore& store,
                                             const sys::RandomSource& random) {
  const std::string code = QT_TRY(random_hex(random, 32));
  const Timestamp expiry = store.clock->clock_now() + login_code_lifetime;
  // Only the digest is handed to the store; a store failure becomes `NoLoginCode` wrapping the
  // store's error.
  if (auto kept = record_login_code(store, sha256_hex(code), expiry); !kept) {
    return std::unexpected(Fault{Fault::NoLoginCode{std::move(kept.error())}});
  }
  return fmt::format("{}login#{}", base_url, code);
}

std::expected<bool, StateError> take_login_link_code(const StateStore& store, std::string_view code) {
  // An empty code is refused without touching the store.
  if (code.empty()) return false;
  return take_login_code(store, sha256_hex(code));
}

namespace fs = std::filesystem;

namespace {

constexpr std::string_view login_page_prefix = "quarrytide-login-";
constexpr std::string_view login_page_suffix = ".html";

}  // namespace

fs::path login_page_folder(const fs::path& state_folder) { return sys::runtime_folder().value_or(state_folder); }

fs::path login_page_path(const fs::path& state_folder, std::string_view code_digest) {
  return login_page_folder(state_folder) /
         (std::string(login_page_prefix) + std::string(code_digest) + std::string(login_page_suffix));
}

std::expected<bool, Fault> open_login_page(std::string_view base_url, const StateStore& store,
                                           const DesktopOpener& opener, const sys::RandomSource& random) {
  remove_login_pages(store.folder, std::nullopt);
  const std::string link = QT_TRY(login_link(base_url, store, random));
  // `login_link` puts the code right after the last '#', so everything past it is the code.
  const auto code = std::string_view(link).substr(link.rfind('#') + 1);
  const fs::path page = login_page_path(store.folder, sha256_hex(code));
  // A page that cannot be created is reported as a state I/O error carrying the page's path.
  if (auto written = sys::create_private_file(page, login_page_html(link)); !written) {
    return std::unexpected(Fault{Fault::NoLoginCode{StateError{StateError::Io{page.string(), written.error()}}}});
  }
  // A page the opener refused is deleted, since nothing will read it; a failed removal is ignored.
  if (opener(page.native())) return true;
  std::error_code ignored;
  fs::remove(page, ignored);
  return false;
}

void remove_login_pages(const fs::path& state_folder, std::optional<std::string_view> taken_digest) {
  std::error_code ignored;
  if (taken_digest) fs::remove(login_page_path(state_folder, *taken_digest), ignored);
  // Pages last written before now minus the code lifetime can hold only expired codes.
  const auto oldest_kept = fs::file_time_type::clock::now() - login_code_lifetime;
  // The shared error code ends the loop quietly when the folder cannot be opened or read further.
  for (fs::directory_iterator entry(login_page_folder(state_folder), ignored), end; !ignored && entry != end;
       entry.increment(ignored)) {
    const std::string name = entry->path().filename().string();
    if (!name.starts_with(login_page_prefix) || !name.ends_with(login_page_suffix)) continue;
    std::error_code error;
    const auto status = entry->symlink_status(error);
    // `symlink_status` does not follow links, so a symlink or other non-regular entry with a
    // page's name is never removed.
    if (error || !fs::is_regular_file(status)) continue;
    const auto written = entry->last_write_time(error);
    if (!error && written < oldest_kept) fs::remove(entry->path(), error);
  }
}

void open_ui_logged_in(std::string_view base_url, const Tokens& tokens, bool open, const StateStore& store,
                       const DesktopOpener& opener, const sys::RandomSource& random) {
  // A failed link is logged as not-opened and, like a page the opener refused, falls through to
  // the plain serving event.
  if (open) {
    auto opened = open_login_page(base_url, store, opener, random);
    if (!opened) {
      emit_server_event(std::nullopt, server_event::NotOpened{fault_chain_text(opened.error())});
    } else if (*opened) {
      emit_server_event(std::nullopt, server_event::ServingOpened{std::string(base_url)});
      return;
    }
  }
  emit_server_event(std::nullopt, serving_event(base_url, tokens));
}

}  // namespace quarrytide
