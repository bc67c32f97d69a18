/*
 * Publishes a tray item and its menu on a D-Bus connection through sd-bus, and follows the desktop
 * portal's colour-scheme setting. start registers both objects, requests a bus name, subscribes to
 * watcher ownership and setting changes, and reads the current scheme. show replaces the content
 * and emits update signals, registering with the watcher the first time. Every callback works on
 * one shared State, and incoming calls and replies are handled only inside process(), which the
 * owner drives with descriptor() and timeout() in its own poll loop. Menu clicks collect in State
 * during process() and leave through take_clicks().
 */
#include "sys/status_notifier_item.hpp"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>
#include <utility>

#include "sys/files.hpp"

namespace quarrytide::sys {

// What the item shows and what it waits for; the bus's callbacks get a pointer to it.
struct StatusNotifierItem::State {
  BusConnection bus;
  // Called after dark flips, from within the handling that process() runs.
  std::function<void()> on_scheme_change;
  // The well-known bus name requested in start and sent to the watcher on registration.
  std::string name;
  bool shown = false;  // something was shown
  std::vector<MenuEntry> menu;
  // Raised by every show; each layout reply and each LayoutUpdated signal carries it, so a client
  // can match a reply to the latest update.
  std::uint32_t revision = 0;
  std::string tooltip;
  // Used as both the width and the height of the single pixmap.
  int icon_size = 0;
  // The pixel bytes as the caller gave them, passed to the bus unchanged.
  std::vector<std::uint8_t> icon;
  // True only while the portal last reported scheme 1.
  bool dark = false;
  std::vector<std::string> clicks;  // taken after the bus's calls are answered
};

namespace {

using State = StatusNotifierItem::State;

// The object paths and interfaces this item serves. The watcher's well-known name also serves as
// its interface name in the registration call.
constexpr const char* item_path = "/StatusNotifierItem";
constexpr const char* item_interface = "org.kde.StatusNotifierItem";
constexpr const char* menu_path = "/MenuBar";
constexpr const char* menu_interface = "com.canonical.dbusmenu";
constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";
constexpr const char* watcher_path = "/StatusNotifierWatcher";
// The portal's settings interface, and the namespace and key that are read to decide between dark
// and light.
constexpr const char* portal_name = "org.freedesktop.portal.Desktop";
constexpr const char* portal_path = "/org/freedesktop/portal/desktop";
constexpr const char* portal_settings = "org.freedesktop.portal.Settings";
constexpr const char* appearance = "org.freedesktop.appearance";
constexpr const char* color_scheme = "color-scheme";

// Every callback's userdata is the State that was passed to put_on_bus or call_async, so the cast
// always finds that State.
State& state_of(void* userdata) { return *static_cast<State*>(userdata); }

// Sends a call whose answer goes to `handler`; at most `status_item_call_timeout` is waited for it.
void call_async(State& item, const char* destination, const char* path, const char* interface, const char* member,
                sd_bus_message_handler_t handler, const std::function<int(sd_bus_message*)>& append) {
  sd_bus_message* call = nullptr;
  // A call that cannot be built or appended is dropped silently, and its handler then never runs.
  if (sd_bus_message_new_method_call(item.bus.get(), &call, destination, path, interface, member) < 0) return;
  if (append(call) >= 0) {
    const auto timeout = std::chrono::duration_cast<std::chrono::microseconds>(status_item_call_timeout).count();
    (void)sd_bus_call_async(item.bus.get(), nullptr, call, handler, &item, static_cast<std::uint64_t>(timeout));
  }
  // The local reference is released whether or not the send succeeded, because sd_bus_call_async
  // keeps its own reference while the call is pending.
  sd_bus_message_unref(call);
}

// Registration replies, errors included, are discarded; a watcher that appears later causes a new
// registration through on_watcher_owner.
int ignore_reply(sd_bus_message*, void*, sd_bus_error*) { return 0; }

void register_with_watcher(State& item) {
  // Registration waits for the first show, so an item with nothing to display never reaches the
  // watcher.
  if (!item.shown) return;
  call_async(item, watcher_name, watcher_path, watcher_name, "RegisterStatusNotifierItem", ignore_reply,
             [&item](sd_bus_message* call) { return sd_bus_message_append(call, "s", item.name.c_str()); });
}

// The colour scheme's number inside one or two variant levels; none when it is not there.
std::optional<std::uint32_t> read_color_scheme(sd_bus_message* message) {
  char type = 0;
  const char* contents = nullptr;
  int levels = 0;
  // At most two variant layers are entered, so a value wrapped once or twice both read. With a
  // third layer, the inner type is still a variant, and the result is none.
  while (sd_bus_message_peek_type(message, &type, &contents) > 0 && type == SD_BUS_TYPE_VARIANT && levels < 2) {
    if (sd_bus_message_enter_container(message, SD_BUS_TYPE_VARIANT, contents) < 0) return std::nullopt;
    ++levels;
  }
  if (sd_bus_message_peek_type(message, &type, nullptr) <= 0) return std::nullopt;
  if (type == SD_BUS_TYPE_UINT32) {
    std::uint32_t value = 0;
    if (sd_bus_message_read_basic(message, type, &value) < 0) return std::nullopt;
    return value;
  }
  if (type == SD_BUS_TYPE_INT32) {
    std::int32_t value = 0;
    if (sd_bus_message_read_basic(message, type, &value) < 0) return std::nullopt;
    // A signed value keeps its bit pattern: -1 becomes 4294967295, which is not 1 and so reads as
    // light.
    return static_cast<std::uint32_t>(value);
  }
  return std::nullopt;
}

void set_theme(State& item, std::optional<std::uint32_t> scheme) {
  // Only scheme 1 counts as dark; none, 0, 2 or any other value is light. The callback fires only
  // when the result changes, so repeated reports of the same scheme stay silent.
  const bool dark = scheme == 1U;
  if (dark == item.dark) return;
  item.dark = dark;
  if (item.on_scheme_change) item.on_scheme_change();
}

int on_theme_read(sd_bus_message* reply, void* userdata, sd_bus_error*) {
  // An error reply, such as when no portal answers, leaves the theme as it was.
  if (sd_bus_message_is_method_error(reply, nullptr)) return 0;
  set_theme(state_of(userdata), read_color_scheme(reply));
  return 0;
}

int on_setting_changed(sd_bus_message* signal, void* userdata, sd_bus_error*) {
  const char* space = nullptr;
  const char* key = nullptr;
  if (sd_bus_message_read(signal, "ss", &space, &key) < 0) return 0;
  // SettingChanged carries the namespace, the key and then the value. Other settings are dropped
  // before their value is read, leaving the read position at the value for read_color_scheme.
  if (std::strcmp(space, appearance) != 0 || std::strcmp(key, color_scheme) != 0) return 0;
  set_theme(state_of(userdata), read_color_scheme(signal));
  return 0;
}

int on_watcher_owner(sd_bus_message* signal, void* userdata, sd_bus_error*) {
  const char* name = nullptr;
  const char* old_owner = nullptr;
  const char* new_owner = nullptr;
  if (sd_bus_message_read(signal, "sss", &name, &old_owner, &new_owner) < 0) return 0;
  // An empty new owner means the watcher has left. Only a newly appeared owner triggers a
  // registration, and register_with_watcher still skips it before the first show.
  if (std::strcmp(name, watcher_name) == 0 && new_owner[0] != '\0') register_with_watcher(state_of(userdata));
  return 0;
}

// The item's properties.

int append_pixmap(sd_bus_message* reply, int size, const std::vector<std::uint8_t>& pixmap) {
  // An empty pixmap gives an empty array, which means no image. Otherwise the array holds one
  // square entry of size by size with the bytes as given.
  int r = sd_bus_message_open_container(reply, SD_BUS_TYPE_ARRAY, "(iiay)");
  if (r < 0) return r;
  if (!pixmap.empty()) {
    if ((r = sd_bus_message_open_container(reply, SD_BUS_TYPE_STRUCT, "iiay")) < 0) return r;
    if ((r = sd_bus_message_append(reply, "ii", size, size)) < 0) return r;
    if ((r = sd_bus_message_append_array(reply, 'y', pixmap.data(), pixmap.size())) < 0) return r;
    if ((r = sd_bus_message_close_container(reply)) < 0) return r;
  }
  return sd_bus_message_close_container(reply);
}

// One getter serves every property in item_vtable and dispatches on the name. The names not
// matched here (IconName, OverlayIconName, AttentionIconName, AttentionMovieName) fall through to
// the empty string at the end.
int item_property(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void* userdata,
                  sd_bus_error*) {
  State& item = state_of(userdata);
  const std::string_view name = property;
  if (name == "Category") return sd_bus_message_append(reply, "s", "ApplicationStatus");
  if (name == "Id") return sd_bus_message_append(reply, "s", "quarrytide");
  if (name == "Title") return sd_bus_message_append(reply, "s", "Quarrytide");
  if (name == "Status") return sd_bus_message_append(reply, "s", "Active");
  if (name == "WindowId") return sd_bus_message_append(reply, "i", 0);
  if (name == "ItemIsMenu") return sd_bus_message_append(reply, "b", 1);
  if (name == "Menu") return sd_bus_message_append(reply, "o", menu_path);
  if (name == "IconPixmap") return append_pixmap(reply, item.icon_size, item.icon);
  if (name == "AttentionIconPixmap" || name == "OverlayIconPixmap") return append_pixmap(reply, 0, {});
  if (name == "ToolTip") {
    // The tooltip is a struct of icon name, pixmaps, title and description. The tooltip text goes
    // in the title, and the other fields are empty.
    int r = sd_bus_message_open_container(reply, SD_BUS_TYPE_STRUCT, "sa(iiay)ss");
    if (r < 0) return r;
    if ((r = sd_bus_message_append(reply, "s", "")) < 0) return r;
    if ((r = append_pixmap(reply, 0, {})) < 0) return r;
    if ((r = sd_bus_message_append(reply, "ss", item.tooltip.c_str(), "")) < 0) return r;
    return sd_bus_message_close_container(reply);
  }
  return sd_bus_message_append(reply, "s", "");  // the icon names: none, the pixmap stands
}

// Activation and scroll requests get an empty reply and have no other effect; clients reach the
// menu through ItemIsMenu and Menu instead.
int item_noop(sd_bus_message* call, void*, sd_bus_error*) { return sd_bus_reply_method_return(call, ""); }

// Only IconPixmap and ToolTip lack the const flag, because show changes them and emits NewIcon and
// NewToolTip. Every other property stays fixed for the object's life.
const sd_bus_vtable item_vtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Category", "s", item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Id", "s", item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Title", "s", item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("WindowId", "i", item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconName", "s", item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconPixmap", "a(iiay)", item_property, 0, 0),
    SD_BUS_PROPERTY("OverlayIconName", "s", item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("OverlayIconPixmap", "a(iiay)", item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AttentionIconName", "s", item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AttentionIconPixmap", "a(iiay)", item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AttentionMovieName", "s", item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", item_property, 0, 0),
    SD_BUS_PROPERTY("ItemIsMenu", "b", item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Menu", "o", item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("Activate", "ii", "", item_noop, 0),
    SD_BUS_METHOD("SecondaryActivate", "ii", "", item_noop, 0),
    SD_BUS_METHOD("ContextMenu", "ii", "", item_noop, 0),
    SD_BUS_METHOD("Scroll", "is", "", item_noop, 0),
    SD_BUS_SIGNAL("NewTitle", "", 0),
    SD_BUS_SIGNAL("NewIcon", "", 0),
    SD_BUS_SIGNAL("NewAttentionIcon", "", 0),
    SD_BUS_SIGNAL("NewOverlayIcon", "", 0),
    SD_BUS_SIGNAL("NewToolTip", "", 0),
    SD_BUS_SIGNAL("NewStatus", "s", 0),
    SD_BUS_VTABLE_END};

// The menu. Item 0 is the root; the entries of the current layout are 1 to n.

const MenuEntry* entry_of(const State& item, std::int32_t id) {
  // An id maps to menu position id-1, so id 3 is menu[2]. Zero, a negative id or one past the end
  // gives null, so the root has no entry here.
  if (id < 1 || static_cast<std::size_t>(id) > item.menu.size()) return nullptr;
  return &item.menu[static_cast<std::size_t>(id) - 1];
}

bool property_wanted(const std::vector<std::string>& names, std::string_view name) {
  // An empty list of names asks for every property.
  return names.empty() || std::find(names.begin(), names.end(), name) != names.end();
}

int append_string_property(sd_bus_message* reply, const char* name, const char* value) {
  return sd_bus_message_append(reply, "{sv}", name, "s", value);
}

// The root reports only children-display, and a separator only its type. A check entry adds
// toggle-type and toggle-state to label and enabled. An id with no entry gives an empty
// dictionary.
int append_properties(sd_bus_message* reply, const State& item, std::int32_t id, const std::vector<std::string>& names) {
  int r = sd_bus_message_open_container(reply, SD_BUS_TYPE_ARRAY, "{sv}");
  if (r < 0) return r;
  if (id == 0) {
    if (property_wanted(names, "children-display") && (r = append_string_property(reply, "children-display", "submenu")) < 0) return r;
  } else if (const MenuEntry* entry = entry_of(item, id)) {
    if (entry->kind == MenuEntry::Kind::Separator) {
      if (property_wanted(names, "type") && (r = append_string_property(reply, "type", "separator")) < 0) return r;
    } else {
      if (property_wanted(names, "label") && (r = append_string_property(reply, "label", entry->label.c_str())) < 0) return r;
      if (property_wanted(names, "enabled") && (r = sd_bus_message_append(reply, "{sv}", "enabled", "b", entry->enabled)) < 0) return r;
      if (entry->kind == MenuEntry::Kind::Check) {
        if (property_wanted(names, "toggle-type") && (r = append_string_property(reply, "toggle-type", "checkmark")) < 0) return r;
        if (property_wanted(names, "toggle-state") &&
            (r = sd_bus_message_append(reply, "{sv}", "toggle-state", "i", entry->checked ? 1 : 0)) < 0) {
          return r;
        }
      }
    }
  }
  return sd_bus_message_close_container(reply);
}

int append_layout(sd_bus_message* reply, const State& item, std::int32_t id, int depth,
                  const std::vector<std::string>& names) {
  int r = sd_bus_message_open_container(reply, SD_BUS_TYPE_STRUCT, "ia{sv}av");
  if (r < 0) return r;
  if ((r = sd_bus_message_append(reply, "i", id)) < 0) return r;
  if ((r = append_properties(reply, item, id, names)) < 0) return r;
  if ((r = sd_bus_message_open_container(reply, SD_BUS_TYPE_ARRAY, "v")) < 0) return r;
  // Only the root has children, and each child is laid out with depth 0, so nothing recurses
  // further. A root requested with depth 0 comes back without children; -1 or any other depth
  // lists them all.
  if (id == 0 && depth != 0) {
    for (std::size_t i = 1; i <= item.menu.size(); ++i) {
      if ((r = sd_bus_message_open_container(reply, SD_BUS_TYPE_VARIANT, "(ia{sv}av)")) < 0) return r;
      if ((r = append_layout(reply, item, static_cast<std::int32_t>(i), 0, names)) < 0) return r;
      if ((r = sd_bus_message_close_container(reply)) < 0) return r;
    }
  }
  if ((r = sd_bus_message_close_container(reply)) < 0) return r;
  return sd_bus_message_close_container(reply);
}

// sd_bus_message_read_strv allocates both the array and each string, so each string is copied and
// then freed, followed by the array itself.
int read_names(sd_bus_message* call, std::vector<std::string>& names) {
  char** strings = nullptr;
  const int r = sd_bus_message_read_strv(call, &strings);
  if (r < 0) return r;
  for (char** at = strings; at && *at; ++at) {
    names.emplace_back(*at);
    std::free(*at);
  }
  std::free(static_cast<void*>(strings));
  return 0;
}

int menu_get_layout(sd_bus_message* call, void* userdata, sd_bus_error* error) {
  const State& item = state_of(userdata);
  std::int32_t parent = 0;
  std::int32_t depth = -1;
  int r = sd_bus_message_read(call, "ii", &parent, &depth);
  if (r < 0) return r;
  std::vector<std::string> names;
  if ((r = read_names(call, names)) < 0) return r;
  // The parent is checked only after all the arguments are read; an unknown nonzero id is answered
  // with an InvalidArgs error.
  if (parent != 0 && !entry_of(item, parent)) {
    return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "no such menu item");
  }
  sd_bus_message* reply = nullptr;
  if ((r = sd_bus_message_new_method_return(call, &reply)) < 0) return r;
  // The reply starts with the current revision, followed by the layout of the requested parent.
  r = sd_bus_message_append(reply, "u", item.revision);
  if (r >= 0) r = append_layout(reply, item, parent, depth, names);
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return r;
}

int menu_get_group_properties(sd_bus_message* call, void* userdata, sd_bus_error*) {
  const State& item = state_of(userdata);
  const void* ids_data = nullptr;
  std::size_t ids_size = 0;
  int r = sd_bus_message_read_array(call, 'i', &ids_data, &ids_size);
  if (r < 0) return r;
  // The array's byte size is divided down to a count. An empty list stands for the root and every
  // entry, 0 to n, so with 3 entries the ids become 0, 1, 2, 3.
  std::vector<std::int32_t> ids(ids_size / sizeof(std::int32_t));
  if (!ids.empty()) std::memcpy(ids.data(), ids_data, ids.size() * sizeof(std::int32_t));
  if (ids.empty()) {
    for (std::size_t i = 0; i <= item.menu.size(); ++i) ids.push_back(static_cast<std::int32_t>(i));
  }
  std::vector<std::string> names;
  if ((r = read_names(call, names)) < 0) return r;
  sd_bus_message* reply = nullptr;
  if ((r = sd_bus_message_new_method_return(call, &reply)) < 0) return r;
  r = sd_bus_message_open_container(reply, SD_BUS_TYPE_ARRAY, "(ia{sv})");
  for (const std::int32_t id : ids) {
    if (r < 0) break;
    // Unknown ids are left out of the reply rather than failing the call. An error at any step
    // breaks the loop, and the later checks on r then skip closing and sending.
    if (id != 0 && !entry_of(item, id)) continue;
    if ((r = sd_bus_message_open_container(reply, SD_BUS_TYPE_STRUCT, "ia{sv}")) < 0) break;
    if ((r = sd_bus_message_append(reply, "i", id)) < 0) break;
    if ((r = append_properties(reply, item, id, names)) < 0) break;
    r = sd_bus_message_close_container(reply);
  }
  if (r >= 0) r = sd_bus_message_close_container(reply);
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return r;
}

int menu_get_property(sd_bus_message* call, void* userdata, sd_bus_error* error) {
  const State& item = state_of(userdata);
  std::int32_t id = 0;
  const char* name = nullptr;
  int r = sd_bus_message_read(call, "is", &id, &name);
  if (r < 0) return r;
  const MenuEntry* entry = entry_of(item, id);
  if (!entry) return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "no such menu item");
  const std::string_view property = name;
  sd_bus_message* reply = nullptr;
  if ((r = sd_bus_message_new_method_return(call, &reply)) < 0) return r;
  const bool separator = entry->kind == MenuEntry::Kind::Separator;
  const bool check = entry->kind == MenuEntry::Kind::Check;
  // Each property is answered only for the entry kinds that carry it. Asking for label on a
  // separator, or toggle-state on a plain entry, is an error just like an unknown name.
  if (property == "type" && separator) {
    r = sd_bus_message_append(reply, "v", "s", "separator");
  } else if (property == "label" && !separator) {
    r = sd_bus_message_append(reply, "v", "s", entry->label.c_str());
  } else if (property == "enabled" && !separator) {
    r = sd_bus_message_append(reply, "v", "b", entry->enabled);
  } else if (property == "toggle-type" && check) {
    r = sd_bus_message_append(reply, "v", "s", "checkmark");
  } else if (property == "toggle-state" && check) {
    r = sd_bus_message_append(reply, "v", "i", entry->checked ? 1 : 0);
  } else {
    // The reply is never sent on this path, so it is released before the error is returned.
    sd_bus_message_unref(reply);
    return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "no such property");
  }
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return r;
}

// A click on an enabled entry with an id is queued for the handler; true when the item exists.
bool handle_event(State& item, std::int32_t id, std::string_view event) {
  const MenuEntry* entry = entry_of(item, id);
  // An unknown nonzero id is rejected. The root (id 0) is accepted but has no entry, so nothing is
  // queued for it.
  if (!entry && id != 0) return false;
  // Events other than clicked, and clicks on disabled or id-less entries, are accepted without
  // queuing anything.
  if (entry && event == "clicked" && entry->enabled && entry->id) item.clicks.push_back(*entry->id);
  return true;
}

int menu_event(sd_bus_message* call, void* userdata, sd_bus_error*) {
  std::int32_t id = 0;
  const char* event = nullptr;
  int r = sd_bus_message_read(call, "is", &id, &event);
  if (r < 0) return r;
  (void)handle_event(state_of(userdata), id, event);
  return sd_bus_reply_method_return(call, "");
}

int menu_event_group(sd_bus_message* call, void* userdata, sd_bus_error*) {
  State& item = state_of(userdata);
  std::vector<std::int32_t> unknown;
  int r = sd_bus_message_enter_container(call, SD_BUS_TYPE_ARRAY, "(isvu)");
  if (r < 0) return r;
  // Each struct is read as an id and an event, the data and timestamp are skipped, and the struct
  // is exited before the next one is entered. The loop ends when entering returns 0 at the end of
  // the array.
  while ((r = sd_bus_message_enter_container(call, SD_BUS_TYPE_STRUCT, "isvu")) > 0) {
    std::int32_t id = 0;
    const char* event = nullptr;
    if ((r = sd_bus_message_read(call, "is", &id, &event)) < 0) return r;
    const std::string kind = event;
    if ((r = sd_bus_message_skip(call, "vu")) < 0) return r;
    if ((r = sd_bus_message_exit_container(call)) < 0) return r;
    // Ids that name no entry are sent back to the caller in the reply's list.
    if (!handle_event(item, id, kind)) unknown.push_back(id);
  }
  if (r < 0) return r;
  sd_bus_message* reply = nullptr;
  if ((r = sd_bus_message_new_method_return(call, &reply)) < 0) return r;
  r = sd_bus_message_append_array(reply, 'i', unknown.data(), unknown.size() * sizeof(std::int32_t));
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return r;
}

int menu_about_to_show(sd_bus_message* call, void*, sd_bus_error*) {
  // No entry needs refreshing before the menu opens, so the answer is false; the group form
  // returns two empty arrays.
  return sd_bus_reply_method_return(call, "b", 0);
}

int menu_about_to_show_group(sd_bus_message* call, void*, sd_bus_error*) {
  return sd_bus_reply_method_return(call, "aiai", 0, 0);
}

int menu_property(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void*,
                  sd_bus_error*) {
  const std::string_view name = property;
  // Version 3 of the menu protocol. IconThemePath falls through to the last line as an empty
  // string array.
  if (name == "Version") return sd_bus_message_append(reply, "u", 3U);
  if (name == "TextDirection") return sd_bus_message_append(reply, "s", "ltr");
  if (name == "Status") return sd_bus_message_append(reply, "s", "normal");
  return sd_bus_message_append(reply, "as", 0);  // IconThemePath
}

const sd_bus_vtable menu_vtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Version", "u", menu_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("TextDirection", "s", menu_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", menu_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconThemePath", "as", menu_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("GetLayout", "iias", "u(ia{sv}av)", menu_get_layout, 0),
    SD_BUS_METHOD("GetGroupProperties", "aias", "a(ia{sv})", menu_get_group_properties, 0),
    SD_BUS_METHOD("GetProperty", "is", "v", menu_get_property, 0),
    SD_BUS_METHOD("Event", "isvu", "", menu_event, 0),
    SD_BUS_METHOD("EventGroup", "a(isvu)", "ai", menu_event_group, 0),
    SD_BUS_METHOD("AboutToShow", "i", "b", menu_about_to_show, 0),
    SD_BUS_METHOD("AboutToShowGroup", "ai", "aiai", menu_about_to_show_group, 0),
    SD_BUS_SIGNAL("ItemsPropertiesUpdated", "a(ia{sv})a(ias)", 0),
    SD_BUS_SIGNAL("LayoutUpdated", "ui", 0),
    SD_BUS_SIGNAL("ItemActivationRequested", "iu", 0),
    SD_BUS_VTABLE_END};

// Handles what the bus has for the item; false when the connection broke.
bool process_bus(State& item) {
  for (;;) {
    // sd_bus_process handles one pending item per call, so it is repeated until it returns 0,
    // meaning nothing is left. A negative result is reported as a broken connection.
    const int r = sd_bus_process(item.bus.get(), nullptr);
    if (r < 0) return false;
    if (r == 0) return true;
  }
}

std::optional<std::chrono::milliseconds> bus_timeout(sd_bus* bus) {
  std::uint64_t until = 0;
  // UINT64_MAX means sd-bus has no timer due, which gives none.
  if (sd_bus_get_timeout(bus, &until) < 0 || until == UINT64_MAX) return std::nullopt;
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  // sd-bus gives its deadline as CLOCK_MONOTONIC microseconds, so the current time is read on the
  // same clock and in the same unit.
  const std::uint64_t now_us = static_cast<std::uint64_t>(now.tv_sec) * 1'000'000 + static_cast<std::uint64_t>(now.tv_nsec) / 1000;
  if (until <= now_us) return std::chrono::milliseconds(0);
  // Rounds up to whole milliseconds and caps at 60 s: 1500 µs left gives 2 ms, and 90 s left gives
  // 60000 ms.
  return std::chrono::milliseconds(std::min<std::uint64_t>((until - now_us + 999) / 1000, 60'000));
}

bool put_on_bus(State& item) {
  sd_bus* bus = item.bus.get();
  if (sd_bus_add_object_vtable(bus, nullptr, item_path, item_interface, item_vtable, &item) < 0) return false;
  if (sd_bus_add_object_vtable(bus, nullptr, menu_path, menu_interface, menu_vtable, &item) < 0) return false;
  // Both objects are added before the name is requested, so the name is only asked for once the
  // objects it names exist.
  if (sd_bus_request_name_async(bus, nullptr, item.name.c_str(), 0, nullptr, nullptr) < 0) return false;
  const std::string owner_match = std::string("type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
                                              "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='") +
                                  watcher_name + "'";
  // If the watcher match fails, start fails, because a watcher started later would then never
  // learn of the item. A failed theme match below is ignored and only stops live theme updates.
  if (sd_bus_add_match_async(bus, nullptr, owner_match.c_str(), on_watcher_owner, nullptr, &item) < 0) return false;
  const std::string theme_match = std::string("type='signal',path='") + portal_path + "',interface='" +
                                  portal_settings + "',member='SettingChanged'";
  (void)sd_bus_add_match_async(bus, nullptr, theme_match.c_str(), on_setting_changed, nullptr, &item);
  // The initial Read fills in dark before any SettingChanged arrives; its reply reaches
  // on_theme_read during a later process().
  call_async(item, portal_name, portal_path, portal_settings, "Read", on_theme_read,
             [](sd_bus_message* call) { return sd_bus_message_append(call, "ss", appearance, color_scheme); });
  return true;
}

}  // namespace

std::unique_ptr<StatusNotifierItem> StatusNotifierItem::start(BusConnection bus, std::function<void()> on_scheme_change) {
  auto state = std::make_unique<State>();
  state->bus = std::move(bus);
  state->on_scheme_change = std::move(on_scheme_change);
  // The name includes the process id, so two running instances request different names.
  state->name = "org.kde.StatusNotifierItem-" + std::to_string(current_process_id()) + "-1";
  // A null bus, or any failed registration, returns null, and the State is released together with
  // the bus it now holds.
  if (!state->bus || !put_on_bus(*state)) return nullptr;
  return std::unique_ptr<StatusNotifierItem>(new StatusNotifierItem(std::move(state)));
}

StatusNotifierItem::StatusNotifierItem(std::unique_ptr<State> state) : state_(std::move(state)) {}

StatusNotifierItem::~StatusNotifierItem() = default;

bool StatusNotifierItem::dark() const { return state_->dark; }

void StatusNotifierItem::show(StatusItemContent content) {
  State& item = *state_;
  const bool first = !item.shown;
  item.shown = true;
  item.menu = std::move(content.menu);
  item.tooltip = std::move(content.tooltip);
  item.icon_size = content.icon_size;
  item.icon = std::move(content.icon);
  // show replaces all of the content and bumps revision, so a GetLayout sent after LayoutUpdated
  // sees the new entries.
  ++item.revision;
  (void)sd_bus_emit_signal(item.bus.get(), menu_path, menu_interface, "LayoutUpdated", "ui", item.revision, 0);
  (void)sd_bus_emit_signal(item.bus.get(), item_path, item_interface, "NewIcon", "");
  (void)sd_bus_emit_signal(item.bus.get(), item_path, item_interface, "NewToolTip", "");
  // The watcher registration is sent only once, on the first show; later shows rely on the signals
  // above.
  if (first) register_with_watcher(item);
}

bool StatusNotifierItem::process() { return process_bus(*state_); }

// Clicks gathered during process() are handed over and the queue is left empty, so each click is
// delivered exactly once.
std::vector<std::string> StatusNotifierItem::take_clicks() { return std::exchange(state_->clicks, {}); }

std::optional<WatchedDescriptor> StatusNotifierItem::descriptor() const {
  // The events sd-bus wants change with what it has queued, so descriptor should be read again
  // before each wait; a negative result gives no descriptor.
  const int events = sd_bus_get_events(state_->bus.get());
  if (events < 0) return std::nullopt;
  return WatchedDescriptor{.fd = sd_bus_get_fd(state_->bus.get()), .events = static_cast<short>(events)};
}

// The time until the nearest sd-bus deadline, such as a pending call's timeout, or none when no
// timer is due.
std::optional<std::chrono::milliseconds> StatusNotifierItem::timeout() const { return bus_timeout(state_->bus.get()); }

}  // namespace quarrytide::sys
