/*
 * Builds a percent-encoded file URI for a path and sends it to the desktop's file manager in one
 * blocking session-bus call. The bus connection and the message are owned by unique_ptrs, so every
 * early return releases both; the message, declared later, is released first.
 */
#include "sys/file_manager.hpp"

#include <systemd/sd-bus.h>

#include <cstdint>
#include <memory>

namespace quarrytide::sys {

std::string file_uri(const std::filesystem::path& path) {
  constexpr char hex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (const unsigned char c : path.native()) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      // Each byte that is not plain becomes % and two hex digits, high nibble first: a space,
      // 0x20, gives "%20", and byte 0xC3 gives "%C3".
      uri += hex[c >> 4];
      uri += hex[c & 0xF];
    }
  }
  return uri;
}

bool show_items_in_file_manager(const std::filesystem::path& path, std::chrono::milliseconds limit) {
  sd_bus* opened = nullptr;
  if (sd_bus_open_user(&opened) < 0) return false;
  const std::unique_ptr<sd_bus, decltype(&sd_bus_flush_close_unref)> bus(opened, &sd_bus_flush_close_unref);
  sd_bus_message* call = nullptr;
  if (sd_bus_message_new_method_call(opened, &call, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                     "org.freedesktop.FileManager1", "ShowItems") < 0) {
    return false;
  }
  const std::unique_ptr<sd_bus_message, decltype(&sd_bus_message_unref)> message(call, &sd_bus_message_unref);
  const std::string uri = file_uri(path);
  const char* uris[] = {uri.c_str(), nullptr};
  // ShowItems takes an array of URIs and a startup id string, which is sent here empty.
  if (sd_bus_message_append_strv(call, const_cast<char**>(uris)) < 0 || sd_bus_message_append(call, "s", "") < 0) {
    return false;
  }
  sd_bus_error error{};  // SD_BUS_ERROR_NULL, whose compound literal is C only
  sd_bus_message* reply = nullptr;
  // The limit becomes microseconds for sd_bus_call: 1500 ms gives 1500000.
  const auto usec = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(limit).count());
  const int result = sd_bus_call(opened, call, usec, &error, &reply);
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  return result >= 0;
}

}  // namespace quarrytide::sys
