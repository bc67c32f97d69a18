// The desktop's file manager over the session bus: the freedesktop `FileManager1` interface, which
// every common file manager serves, shows an item selected in its folder.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

namespace quarrytide::sys {

// The `file://` URI of an absolute path: every byte outside the unreserved characters and "/"
// percent-encoded.
[[nodiscard]] std::string file_uri(const std::filesystem::path& path);

// Asks `org.freedesktop.FileManager1.ShowItems` on the session bus to show `path` selected; true
// when the file manager answered without an error within `limit`.
[[nodiscard]] bool show_items_in_file_manager(const std::filesystem::path& path, std::chrono::milliseconds limit);

}  // namespace quarrytide::sys
