/*
 * Reads the window list an EWMH window manager publishes on the root window, and sends it close
 * requests, over one xcb connection per object. connect picks the root of the screen the display
 * string names. clients reads each managed window's process id, WM_CLASS, minimized and taskbar
 * state, and whether it is active. close sends _NET_CLOSE_WINDOW for each window. atom, values and
 * text are the blocking request-and-reply helpers both build on, and each turns a failed reply
 * into an empty result rather than an error.
 */
#include "mcpkit/integrations/apps/x11_client_list.h"

#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace zulmo {
namespace {

// xcb replies are allocated with malloc and the caller owns them, so Reply frees them with free.
struct FreeReply {
  void operator()(void* reply) const { std::free(reply); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeReply>;

std::string hostName() {
  char name[256] = {};
  // Passing one byte less than the buffer keeps the zero-filled last byte as a terminator even
  // when the name is cut short; a failed call gives an empty name.
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

}  // namespace

std::unique_ptr<X11ClientList> X11ClientList::connect(const std::string& display) {
  if (display.empty()) return nullptr;
  int screenNumber = 0;
  xcb_connection_t* connection = xcb_connect(display.c_str(), &screenNumber);
  if (connection == nullptr) return nullptr;
  if (xcb_connection_has_error(connection) != 0) {
    xcb_disconnect(connection);
    return nullptr;
  }
  auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
  // A display such as ":0.1" sets screenNumber to 1, so the iterator steps past one screen; a
  // number beyond the server's screens leaves rem at 0 and gives nothing.
  for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
  if (screens.rem == 0) {
    xcb_disconnect(connection);
    return nullptr;
  }
  return std::unique_ptr<X11ClientList>(new X11ClientList(connection, screens.data->root));
}

X11ClientList::X11ClientList(xcb_connection_t* connection, std::uint32_t root)
    : connection_(connection), root_(root) {}

X11ClientList::~X11ClientList() { xcb_disconnect(connection_); }

std::uint32_t X11ClientList::atom(const char* name) {
  Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
      connection_,
      xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
      nullptr));
  // A failed lookup yields XCB_ATOM_NONE, which the has check in clients never counts as present.
  return reply ? reply->atom : static_cast<std::uint32_t>(XCB_ATOM_NONE);
}

std::vector<std::uint32_t> X11ClientList::values(std::uint32_t window, std::uint32_t property,
                                                 std::uint32_t type) {
  // Reads at most 4096 32-bit items; a missing property, another format or another type all give
  // an empty list.
  Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
      connection_, xcb_get_property(connection_, 0, window, property, type, 0, 4096), nullptr));
  if (!reply || reply->format != 32 || reply->type != type) return {};
  const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
  const int count = xcb_get_property_value_length(reply.get()) / 4;
  return std::vector<std::uint32_t>(data, data + std::max(count, 0));
}

std::optional<std::string> X11ClientList::text(std::uint32_t window, std::uint32_t property) {
  // Accepts any type in 8-bit format, STRING or UTF8_STRING alike, up to 4096 bytes.
  Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
      connection_,
      xcb_get_property(connection_, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
      nullptr));
  if (!reply || reply->format != 8) return std::nullopt;
  const auto* data = static_cast<const char*>(xcb_get_property_value(reply.get()));
  return std::string(
      data, static_cast<std::size_t>(std::max(xcb_get_property_value_length(reply.get()), 0)));
}

std::optional<std::vector<ClientWindow>> X11ClientList::clients() {
  const std::uint32_t check = atom("_NET_SUPPORTING_WM_CHECK");
  const auto supporting = values(root_, check, XCB_ATOM_WINDOW);
  // The manager's own window names itself; a stale property from a manager that exited does not.
  if (supporting.empty() || values(supporting[0], check, XCB_ATOM_WINDOW) != supporting) {
    return std::nullopt;
  }

  const std::uint32_t pidAtom = atom("_NET_WM_PID");
  const std::uint32_t stateAtom = atom("_NET_WM_STATE");
  const std::uint32_t hiddenAtom = atom("_NET_WM_STATE_HIDDEN");
  const std::uint32_t skipTaskbar = atom("_NET_WM_STATE_SKIP_TASKBAR");
  const std::uint32_t typeAtom = atom("_NET_WM_WINDOW_TYPE");
  const std::uint32_t dock = atom("_NET_WM_WINDOW_TYPE_DOCK");
  const std::uint32_t desktop = atom("_NET_WM_WINDOW_TYPE_DESKTOP");
  const auto active = values(root_, atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
  const std::string host = hostName();

  std::vector<ClientWindow> windows;
  for (const std::uint32_t id : values(root_, atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW)) {
    ClientWindow window;
    window.id = id;
    // _NET_WM_PID is a process id on the client's own machine, so it is kept only when
    // WM_CLIENT_MACHINE is absent or matches this host; a pid of 0 is dropped as well.
    if (const auto machine = text(id, XCB_ATOM_WM_CLIENT_MACHINE);
        !machine || machine->c_str() == host) {
      if (const auto pid = values(id, pidAtom, XCB_ATOM_CARDINAL); !pid.empty() && pid[0] > 0) {
        window.pid = pid[0];
      }
    }
    if (const auto wmClass = text(id, XCB_ATOM_WM_CLASS)) {
      // Two NUL-terminated strings: the instance, then the class.
      const auto end = wmClass->find('\0');
      window.instanceName = wmClass->substr(0, end);
      // For "gedit\0Gedit\0" the instance is "gedit" and the class, read up to the next NUL, is
      // "Gedit"; without any NUL the class stays empty.
      if (end != std::string::npos) window.className = std::string(wmClass->c_str() + end + 1);
    }
    const auto states = values(id, stateAtom, XCB_ATOM_ATOM);
    const auto has = [](const std::vector<std::uint32_t>& list, std::uint32_t value) {
      return value != XCB_ATOM_NONE && std::find(list.begin(), list.end(), value) != list.end();
    };
    window.hidden = has(states, hiddenAtom);
    const auto types = values(id, typeAtom, XCB_ATOM_ATOM);
    // A window counts for the taskbar unless its state asks to skip it or its type is a dock or a
    // desktop.
    window.taskbar = !has(states, skipTaskbar) && !has(types, dock) && !has(types, desktop);
    // Only the first item of _NET_ACTIVE_WINDOW is compared; when it is unset, no window is
    // active.
    window.active = !active.empty() && active[0] == id;
    windows.push_back(std::move(window));
  }
  return windows;
}

void X11ClientList::close(const std::vector<std::uint32_t>& windows) {
  const std::uint32_t closeAtom = atom("_NET_CLOSE_WINDOW");
  for (const std::uint32_t window : windows) {
    // A client message sent to the root with SubstructureNotify and SubstructureRedirect, as EWMH
    // specifies, so the window manager receives it rather than the client; data32[0] carries the
    // timestamp.
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = closeAtom;
    event.data.data32[0] = XCB_CURRENT_TIME;
    event.data.data32[1] = 2;  // the request comes from a tool acting for the user
    xcb_send_event(connection_, 0, root_,
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&event));
  }
  // A round trip: once it returns, the server has handled every request before it.
  Reply<xcb_get_input_focus_reply_t> sync(
      xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

}  // namespace zulmo
