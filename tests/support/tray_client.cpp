/*
 * Plays the part of a tray panel against a test bus through sd-bus. Each public function connects
 * to the given bus address with connect_test_bus, makes one call, and reports any failure as
 * nullopt or false. For a layout, read_tray_layout walks the reply down to the root's children and
 * hands each one to read_item, which passes each property entry to read_property. Replies are held
 * in Message so they are unreferenced on every return path. The two mock helpers drive
 * python-dbusmock: one writes a watcher template file, the other installs the portal's Read method
 * and can emit SettingChanged through the mock's EmitSignal.
 */
#include "support/tray_client.hpp"

#include <systemd/sd-bus.h>

#include <cstring>
#include <fstream>
#include <memory>

#include "support/system_bus.hpp"

namespace quarrytide {

namespace {

using Bus = TestBus;

// Deleter that lets unique_ptr drop the message reference it holds.
struct MessageUnref {
  void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

// Reads one "{sv}" entry's value into the item.
int read_property(sd_bus_message* reply, TrayMenuItem& item) {
  // The caller has already entered the "{sv}" dict entry. This reads the key, peeks the variant's
  // inner signature and enters the variant, and it leaves the dict entry for the caller to exit.
  const char* name = nullptr;
  int r = sd_bus_message_read(reply, "s", &name);
  if (r < 0) return r;
  const std::string key = name;
  char type = 0;
  const char* contents = nullptr;
  if ((r = sd_bus_message_peek_type(reply, &type, &contents)) < 0) return r;
  if ((r = sd_bus_message_enter_container(reply, SD_BUS_TYPE_VARIANT, contents)) < 0) return r;
  // Only string, boolean and int32 values are read; a value of one of these types under an unknown
  // key is read and dropped.
  if (std::strcmp(contents, "s") == 0) {
    const char* value = nullptr;
    if ((r = sd_bus_message_read(reply, "s", &value)) < 0) return r;
    if (key == "label") item.label = value;
    if (key == "type") item.type = value;
    if (key == "toggle-type") item.toggle_type = value;
  } else if (std::strcmp(contents, "b") == 0) {
    int value = 0;
    // sd-bus reads a D-Bus boolean into an int, so it is converted to bool here.
    if ((r = sd_bus_message_read(reply, "b", &value)) < 0) return r;
    if (key == "enabled") item.enabled = value != 0;
  } else if (std::strcmp(contents, "i") == 0) {
    std::int32_t value = 0;
    if ((r = sd_bus_message_read(reply, "i", &value)) < 0) return r;
    // Stays nullopt when the item sends no "toggle-state", which tells an absent state from a
    // state of 0.
    if (key == "toggle-state") item.toggle_state = value;
  } else if ((r = sd_bus_message_skip(reply, contents)) < 0) {
    return r;
  }
  return sd_bus_message_exit_container(reply);
}

// Parses one "(ia{sv}av)" layout node when positioned just before its struct. It fills in the id
// and the properties and skips the node's own children, so only one level of the menu is read.
int read_item(sd_bus_message* reply, TrayMenuItem& item) {
  int r = sd_bus_message_enter_container(reply, SD_BUS_TYPE_STRUCT, "ia{sv}av");
  if (r < 0) return r;
  if ((r = sd_bus_message_read(reply, "i", &item.id)) < 0) return r;
  if ((r = sd_bus_message_enter_container(reply, SD_BUS_TYPE_ARRAY, "{sv}")) < 0) return r;
  // enter_container gives >0 for another entry, 0 at the array's end and <0 on error, so the loop
  // stops on both of the last two and the check that follows tells them apart.
  while ((r = sd_bus_message_enter_container(reply, SD_BUS_TYPE_DICT_ENTRY, "sv")) > 0) {
    if ((r = read_property(reply, item)) < 0) return r;
    if ((r = sd_bus_message_exit_container(reply)) < 0) return r;
  }
  if (r < 0) return r;
  if ((r = sd_bus_message_exit_container(reply)) < 0) return r;
  // Grandchildren are skipped without being parsed.
  if ((r = sd_bus_message_skip(reply, "av")) < 0) return r;
  return sd_bus_message_exit_container(reply);
}

}  // namespace

// The template file is overwritten on every call. register_code reaches the method body as the
// "code" parameter, passed to dbusmock as a JSON string.
std::vector<std::string> watcher_mock_arguments(const std::filesystem::path& folder, const std::string& register_code) {
  const auto path = folder / "watcher_template.py";
  std::ofstream(path) << "import json\n"
                         "BUS_NAME = 'org.kde.StatusNotifierWatcher'\n"
                         "MAIN_OBJ = '/StatusNotifierWatcher'\n"
                         "MAIN_IFACE = 'org.kde.StatusNotifierWatcher'\n"
                         "SYSTEM_BUS = True\n"
                         "def load(mock, parameters):\n"
                         "    mock.AddMethods(MAIN_IFACE, [('RegisterStatusNotifierItem', 's', '', "
                         "parameters.get('code', ''))])\n";
  // Only newline, double quote and backslash are escaped. For example, the code `ret = "a\b"`
  // followed by a newline becomes {"code": "ret = \"a\\b\"\n"}.
  std::string json = "{\"code\": \"";
  for (const char c : register_code) {
    if (c == '\n') {
      json += "\\n";
    } else {
      if (c == '"' || c == '\\') json += '\\';
      json += c;
    }
  }
  json += "\"}";
  return {"--template", path.string(), "--parameters", json};
}

// Passing nullptr for the activatable list asks only for names that are currently owned.
std::optional<std::string> find_tray_item(const std::string& bus_address) {
  const Bus bus = connect_test_bus(bus_address);
  if (!bus) return std::nullopt;
  char** names = nullptr;
  if (sd_bus_list_names(bus.get(), &names, nullptr) < 0) return std::nullopt;
  std::optional<std::string> found;
  for (char** at = names; at && *at; ++at) {
    // The loop keeps going after a match so that every name string is freed, and then the array
    // itself is freed.
    if (!found && std::string_view(*at).starts_with("org.kde.StatusNotifierItem-")) found = *at;
    std::free(*at);
  }
  std::free(static_cast<void*>(names));
  return found;
}

std::optional<TrayLayout> read_tray_layout(const std::string& bus_address, const std::string& item) {
  const Bus bus = connect_test_bus(bus_address);
  if (!bus) return std::nullopt;
  sd_bus_message* raw = nullptr;
  // GetLayout(parentId 0, recursionDepth -1, propertyNames empty): the final 0 is the element
  // count of the empty "as" array.
  if (sd_bus_call_method(bus.get(), item.c_str(), "/MenuBar", "com.canonical.dbusmenu", "GetLayout", nullptr, &raw,
                         "iias", 0, -1, 0) < 0) {
    return std::nullopt;
  }
  const Message reply(raw);
  sd_bus_message* m = reply.get();
  TrayLayout layout;
  TrayMenuItem root;
  // The reply is "u(ia{sv}av)": the revision, then the root node, whose properties are skipped and
  // whose id is not used afterwards.
  if (sd_bus_message_read(m, "u", &layout.revision) < 0) return std::nullopt;
  if (sd_bus_message_enter_container(m, SD_BUS_TYPE_STRUCT, "ia{sv}av") < 0) return std::nullopt;
  if (sd_bus_message_read(m, "i", &root.id) < 0 || sd_bus_message_skip(m, "a{sv}") < 0) return std::nullopt;
  if (sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "v") < 0) return std::nullopt;
  int r = 0;
  // Each child is a variant that wraps a node struct. read_item exits the struct and the following
  // call exits the variant.
  while ((r = sd_bus_message_enter_container(m, SD_BUS_TYPE_VARIANT, "(ia{sv}av)")) > 0) {
    TrayMenuItem child;
    if (read_item(m, child) < 0 || sd_bus_message_exit_container(m) < 0) return std::nullopt;
    layout.items.push_back(std::move(child));
  }
  // A negative r means entering a child failed, whereas r of 0 means the child array ended
  // normally.
  if (r < 0) return std::nullopt;
  return layout;
}

// A linear search over the top-level items only; the first match is returned as a copy.
std::optional<TrayMenuItem> find_menu_item(const TrayLayout& layout, const std::string& label) {
  for (const TrayMenuItem& item : layout.items) {
    if (item.label == label) return item;
  }
  return std::nullopt;
}

// Event(id, "clicked", variant int32 0, timestamp 0). The reply is discarded, and a failed
// connection short-circuits to false.
bool click_tray_item(const std::string& bus_address, const std::string& item, std::int32_t id) {
  const Bus bus = connect_test_bus(bus_address);
  return bus && sd_bus_call_method(bus.get(), item.c_str(), "/MenuBar", "com.canonical.dbusmenu", "Event", nullptr,
                                   nullptr, "isvu", id, "clicked", "i", 0, 0U) >= 0;
}

std::optional<TrayPixmap> read_tray_pixmap(const std::string& bus_address, const std::string& item) {
  const Bus bus = connect_test_bus(bus_address);
  if (!bus) return std::nullopt;
  sd_bus_message* raw = nullptr;
  if (sd_bus_get_property(bus.get(), item.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", "IconPixmap",
                          nullptr, &raw, "a(iiay)") < 0) {
    return std::nullopt;
  }
  const Message reply(raw);
  sd_bus_message* m = reply.get();
  TrayPixmap pixmap;
  const void* data = nullptr;
  std::size_t size = 0;
  // A result of 0 from enter_container means there is no element, so an empty pixmap array also
  // gives none. Only the first image is read.
  if (sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "(iiay)") <= 0 ||
      sd_bus_message_enter_container(m, SD_BUS_TYPE_STRUCT, "iiay") <= 0 ||
      sd_bus_message_read(m, "ii", &pixmap.width, &pixmap.height) < 0 || sd_bus_message_read_array(m, 'y', &data, &size) < 0) {
    return std::nullopt;
  }
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  // The bytes are copied because data points into the reply, which is released when the function
  // returns.
  pixmap.argb.assign(bytes, bytes + size);
  return pixmap;
}

bool set_portal_color_scheme(const std::string& bus_address, std::uint32_t scheme, bool announce) {
  // For example, scheme 1 makes the mocked Read body "ret = dbus.UInt32(1, variant_level=1)". Read
  // takes "ss" and returns "v".
  const std::string value = "dbus.UInt32(" + std::to_string(scheme) + ", variant_level=1)";
  if (!add_mock_method(bus_address, portal_bus_name, portal_object, portal_settings_interface, "Read", "ss", "v",
                       "ret = " + value)) {
    return false;
  }
  // Without announce, only later Read calls see the new value.
  if (!announce) return true;
  const Bus bus = connect_test_bus(bus_address);
  if (!bus) return false;
  sd_bus_message* raw = nullptr;
  if (sd_bus_message_new_method_call(bus.get(), &raw, portal_bus_name, portal_object, "org.freedesktop.DBus.Mock",
                                     "EmitSignal") < 0) {
    return false;
  }
  const Message call(raw);
  sd_bus_message* m = call.get();
  // EmitSignal takes the interface, the signal name, the signal's signature "ssv" and an "av" of
  // arguments. The third argument is a variant holding a variant of the uint32, which gives the
  // "v" in "ssv".
  if (sd_bus_message_append(m, "sss", portal_settings_interface, "SettingChanged", "ssv") < 0 ||
      sd_bus_message_open_container(m, SD_BUS_TYPE_ARRAY, "v") < 0 ||
      sd_bus_message_append(m, "v", "s", "org.freedesktop.appearance") < 0 ||
      sd_bus_message_append(m, "v", "s", "color-scheme") < 0 ||
      sd_bus_message_append(m, "v", "v", "u", scheme) < 0 || sd_bus_message_close_container(m) < 0) {
    return false;
  }
  // The timeout is in microseconds, so this is 5 s.
  return sd_bus_call(bus.get(), m, 5'000'000, nullptr, nullptr) >= 0;
}

}  // namespace quarrytide
