// The buttons that show a folder on the server's own desktop: the profiles folder from the saved
// setup card (POST /setup/folder), and a folder that a collection backs up or a repository's
// profile file from the collection page (POST /collections/{collection}/folder). Only a browser
// logged in with a session on this computer, which has a desktop, may use them: to every other
// client both routes answer as if they did not exist. The desktop calls run on the blocking pool
// within a time limit, so that a hung file manager or bus peer holds no other request.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "web/web_message.hpp"

namespace quarrytide {

struct ServerContext;

// How long one desktop call (the file manager's answer, the opener's run) may take.
inline constexpr std::chrono::milliseconds desktop_call_limit{10'000};

// Shows `path` selected in the desktop's file manager, else opens its parent folder; whether
// either worked. Each step is given `limit`.
bool show_in_explorer(const std::filesystem::path& path, std::chrono::milliseconds limit = desktop_call_limit);

// A `source` value of the collection page: "entry/source", each a decimal number with an optional
// leading "+"; none when it is not one.
[[nodiscard]] std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_source_pair(std::string_view text);

// The handlers of POST /setup/folder and POST /collections/{collection}/folder.
Handler open_profiles_folder_post(std::shared_ptr<ServerContext> server,
                                  std::chrono::milliseconds limit = desktop_call_limit);
Handler open_folder_post(std::shared_ptr<ServerContext> server, std::chrono::milliseconds limit = desktop_call_limit);

}  // namespace quarrytide
