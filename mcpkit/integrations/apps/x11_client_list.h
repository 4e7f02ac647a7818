#pragma once
// X11ClientList: the top-level windows an EWMH window manager manages, and its close request.
//
// One connection per object, used from one thread at a time; X errors (a window that closed
// meanwhile) are values here, never fatal.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct xcb_connection_t;

namespace zulmo {

struct ClientWindow {
  std::uint32_t id = 0;
  std::optional<std::int64_t> pid;  // _NET_WM_PID, only for clients on this machine
  std::string instanceName;         // WM_CLASS
  std::string className;
  bool hidden = false;  // _NET_WM_STATE_HIDDEN (minimized)
  bool active = false;  // the _NET_ACTIVE_WINDOW
  bool taskbar = true;  // an ordinary window: not a dock or desktop, not skipping the taskbar
};

class X11ClientList {
 public:
  // Connects to `display`; nothing when there is no server to talk to.
  static std::unique_ptr<X11ClientList> connect(const std::string& display);
  ~X11ClientList();
  X11ClientList(const X11ClientList&) = delete;
  X11ClientList& operator=(const X11ClientList&) = delete;

  // The windows of _NET_CLIENT_LIST in its order; nothing when no EWMH window manager runs.
  std::optional<std::vector<ClientWindow>> clients();
  // Sends _NET_CLOSE_WINDOW for each window (as a pager or tool would) and waits until the server
  // has taken the requests, not until any window closes.
  void close(const std::vector<std::uint32_t>& windows);

 private:
  X11ClientList(xcb_connection_t* connection, std::uint32_t root);
  std::uint32_t atom(const char* name);
  std::vector<std::uint32_t> values(std::uint32_t window, std::uint32_t property,
                                    std::uint32_t type);
  std::optional<std::string> text(std::uint32_t window, std::uint32_t property);

  xcb_connection_t* connection_;
  std::uint32_t root_;
};

}  // namespace zulmo
