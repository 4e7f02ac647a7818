// Makes N send_mac_notification calls, one after another, in one process, on the session bus that
// DBUS_SESSION_BUS_ADDRESS names; prints how many were shown. What a call costs in threads:
//
//   strace -f -c -e trace=clone,clone3 zulmo_notify_calls 20
//
// against a notification server on a bus of its own (python3 -m dbusmock --template
// notification_daemon under dbus-run-session).

#include <cstdlib>
#include <future>
#include <iostream>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "mcpkit/integrations/notifications/notifications_provider.h"

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::atoi(argv[1]) : 20;
  boost::asio::io_context context;
  auto work = boost::asio::make_work_guard(context);
  std::thread network([&] { context.run(); });
  zulmo::NotificationsProvider provider;
  std::promise<int> done;
  boost::asio::co_spawn(
      context,
      [&]() -> boost::asio::awaitable<int> {
        int shown = 0;
        for (int i = 0; i < calls; ++i) {
          auto calling = provider.call("send_mac_notification",
                                       {{"title", zulmo::JSONValue("Call " + std::to_string(i))}});
          if (!(co_await std::move(calling)).failed()) ++shown;
        }
        co_return shown;
      },
      [&](std::exception_ptr error, int shown) {
        if (error) shown = -1;
        done.set_value(shown);
      });
  const int shown = done.get_future().get();
  work.reset();
  context.stop();
  network.join();
  std::cout << shown << " of " << calls << " shown\n";
  return shown == calls ? 0 : 1;
}
