// Renders the settings window's panes, a few integration pages, the QR sheet and the welcome
// window into PNG files, over a real app instance on temporary folders. Run it through
// scripts/settings-screenshots.sh, which gives it a private X server and those folders.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <thread>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include "app/app_instance.h"
#include "app/server_controller.h"
#include "gui/kit/app_icon.h"
#include "gui/kit/app_shell.h"
#include "gui/kit/controller_bridge.h"
#include "gui/kit/label_fit.h"
#include "gui/settings/network_settings.h"
#include "gui/settings/settings_view.h"
#include "gui/settings/welcome_window.h"
#include "mcpkit/activity/usage_store.h"
#include "mcpkit/oauth/grant_store.h"
#include "mcpkit/oauth/oauth_checks.h"
#include "mcpkit/platform/atomic_file.h"
#include "mcpkit/stores/app_paths.h"
#include "tests/support/mcp_client.h"

namespace zulmo {
namespace {

void pump(int milliseconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (std::chrono::steady_clock::now() < end) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// The window as the desktop shows it: with the window manager's frame, title and icon when one
// runs, else the contents alone.
QPixmap capture(QWidget& window) {
  const auto frame = window.frameGeometry();
  if (frame.size() == window.size()) return window.grab();
  return window.screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
}

bool waitFor(const std::function<bool()>& done) {
  for (int i = 0; i < 1000 && !done(); ++i) pump(10);
  return done();
}

// A month of made-up calls, so the chart has something to show.
void writeUsage() {
  nlohmann::json days = nlohmann::json::object();
  const auto now = systemNow();
  const char* tools[] = {"mac_status", "list_reminders", "add_reminder", "mac_uptime",
                         "list_notes"};
  for (int back = 0; back < 30; ++back) {
    const auto day = UsageStore::dayKey(now - std::chrono::hours(24 * back));
    nlohmann::json counts = nlohmann::json::object();
    for (int t = 0; t < 5; ++t) {
      const int n = ((back * 7 + t * 3) % 11) - t;
      if (n > 0) counts[tools[t]] = n;
    }
    days[day] = counts;
  }
  (void)writeFileAtomically(appDataDirectory() / "usage.json", days.dump());
}

// An app connected through a grant some hours ago, as grants.json keeps it.
void writeGrant() {
  const auto now = systemNow();
  GrantFile grants;
  grants.grants.push_back({"ChatGPT",
                           "chatgpt-client",
                           "chatgpt.com",
                           now - std::chrono::hours(72),
                           now - std::chrono::hours(2),
                           {}});
  (void)GrantStore(appDataDirectory() / "grants.json").save(grants, 1);
}

// An app that registered and opened the authorize page: it waits for Allow, with its code shown.
void askToConnect(std::uint16_t port) {
  const std::string redirect = "https://claude.ai/api/mcp/auth_callback";
  const nlohmann::json metadata = {{"client_name", "Claude"},
                                   {"redirect_uris", {redirect}},
                                   {"token_endpoint_auth_method", "none"}};
  const auto registered = test::sendHTTP(port, "POST", "/oauth/register",
                                         {"Content-Type: application/json"}, metadata.dump());
  const auto clientId =
      nlohmann::json::parse(registered.body, nullptr, false).value("client_id", std::string());
  const auto resource = "http://127.0.0.1:" + std::to_string(port) + "/mcp";
  test::sendHTTP(port, "GET",
                 "/oauth/authorize?response_type=code&client_id=" + percentEncode(clientId) +
                     "&redirect_uri=" + percentEncode(redirect) +
                     "&code_challenge=" + percentEncode(s256Challenge(std::string(50, 'v'))) +
                     "&code_challenge_method=S256&state=s&resource=" + percentEncode(resource),
                 {});
}

}  // namespace
}  // namespace zulmo

int main(int argc, char** argv) {
  using namespace zulmo;
  QApplication app(argc, argv);
  QApplication::setWindowIcon(appIcon());
  if (argc < 2) {
    std::cerr << "usage: settings_screenshots OUTPUT_FOLDER [POINT_SIZE SUFFIX]\n";
    return 2;
  }
  const std::filesystem::path out = argv[1];
  // At another font (a desktop's 10 or 12 pt, or the default one under QT_SCALE_FACTOR=2): the
  // panes that hold the most text, each file name with the suffix ("settings-general-12pt.png").
  const int pointSize = argc > 2 ? std::atoi(argv[2]) : 0;
  const std::string suffix = argc > 3 ? argv[3] : "";
  const bool all = suffix.empty();
  if (pointSize > 0) {
    QFont font = QApplication::font();
    font.setPointSize(pointSize);
    QApplication::setFont(font);
  }
  const auto named = [&](std::string file) {
    return QString::fromStdString((out / file.insert(file.rfind('.'), suffix)).string());
  };
  (void)createDirectories(appDataDirectory());
  writeUsage();
  writeGrant();
  auto opened = AppInstance::open({.port = 0, .showSettings = {}, .openSettings = {}, .quit = {}});
  if (auto* failure = std::get_if<AppInstance::Failure>(&opened)) {
    std::cerr << failure->message << "\n";
    return 1;
  }
  auto instance = std::move(std::get<std::unique_ptr<AppInstance>>(opened));
  {
    ControllerBridge bridge(instance->controller());
    waitFor([&] { return bridge.ready(); });
    bool started = false;
    bridge.run(
        [](ServerController& c) -> Task<void> {
          co_await c.start();
          co_await c.requestRemindersAccess();
        },
        [&] { started = true; });
    waitFor([&] { return started && bridge.snapshot().isRunning; });

    // A few real calls from a named app, one of them failing, for the activity record.
    const auto& endpoint = bridge.snapshot().endpoint;
    const auto port =
        static_cast<std::uint16_t>(std::stoi(endpoint.substr(endpoint.rfind(':') + 1)));
    const auto& key = bridge.snapshot().token;
    test::postMCP(
        port, key,
        test::rpcRequest("initialize", {{"protocolVersion", "2025-06-18"},
                                        {"capabilities", nlohmann::json::object()},
                                        {"clientInfo", {{"name", "Claude"}, {"version", "1"}}}}));
    test::postMCP(port, key, test::toolCall("mac_uptime"));
    test::postMCP(port, key,
                  test::rpcRequest("tools/call", {{"name", "add_reminder"},
                                                  {"arguments", {{"title", "Water the plants"}}}}));
    test::postMCP(port, key, test::toolCall("list_reminders"));
    test::postMCP(port, key, test::toolCall("add_reminder"));  // no title: refused by the tool
    askToConnect(port);

    auto context = SettingsContext::standard(instance->settings());
    context.checkForUpdates = [] {};
    // As with the tray item on screen; the pane without one is the tray test's picture.
    AppShell::instance().setTrayShown(true);
    SettingsView view(bridge, context);
    view.show();
    const std::vector<std::pair<Pane, const char*>> panes{
        {{Pane::Kind::general, {}}, "settings-general.png"},
        {{Pane::Kind::stats, {}}, "settings-stats.png"},
        {{Pane::Kind::activity, {}}, "settings-activity.png"},
        {{Pane::Kind::connections, {}}, "settings-connections.png"},
        {{Pane::Kind::network, {}}, "settings-network.png"},
        {{Pane::Kind::about, {}}, "settings-about.png"},
        {{Pane::Kind::integration, "reminders"}, "settings-reminders.png"},
        {{Pane::Kind::integration, "notes"}, "settings-notes.png"},
        {{Pane::Kind::integration, "shortcuts"}, "settings-shortcuts.png"},
        {{Pane::Kind::integration, "system"}, "settings-system.png"},
        {{Pane::Kind::integration, "awake"}, "settings-awake.png"},
        {{Pane::Kind::integration, "appleintelligence"}, "settings-intelligence.png"},
    };
    const std::set<std::string> fewer{"settings-general.png", "settings-connections.png",
                                      "settings-network.png", "settings-reminders.png"};
    bool ok = true;
    for (const auto& [pane, file] : panes) {
      if (!all && !fewer.contains(file)) continue;
      view.select(pane);
      pump(1500);  // one refresh round of the pane's loop
      for (const auto& clipped : clippedLabels(view)) {
        std::cerr << file << ": cut: " << clipped.toStdString() << "\n";
      }
      ok = capture(view).save(named(file)) && ok;
    }
    if (all) {
      view.searchField()->setText("sys");
      pump(300);
      ok = capture(view).save(named("settings-search.png")) && ok;
      view.searchField()->clear();
    }

    view.select(Pane{Pane::Kind::network, {}});
    pump(300);
    if (auto* network = qobject_cast<NetworkSettings*>(view.currentPane()); network && all) {
      network->qrButton()->click();
      pump(500);
      if (network->qrSheet() != nullptr) {
        ok = capture(*network->qrSheet())
                 .save(QString::fromStdString((out / "settings-qr.png").string())) &&
             ok;
        network->qrSheet()->close();
      }
    }

    auto shared = std::make_shared<const SettingsContext>(context);
    auto* welcome = WelcomeWindow::open(bridge, shared);
    pump(1000);
    for (const auto& clipped : clippedLabels(*welcome)) {
      std::cerr << "welcome.png: cut: " << clipped.toStdString() << "\n";
    }
    ok = capture(*welcome).save(named("welcome.png")) && ok;
    welcome->close();
    view.close();
    pump(100);
    if (!ok) std::cerr << "some pictures could not be written\n";
  }
  instance->quit();
  instance->join();
  return 0;
}
