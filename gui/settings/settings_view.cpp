/*
 * Builds the settings window: a searchable sidebar listing the fixed panes and the active
 * integrations, and a detail area holding one pane at a time. Each change to the search rebuilds
 * the sidebar from sidebarContent, which matches titles as substrings and each pane's keywords by
 * word prefix. Making a row current sets selection_, and while the window is visible the pane is
 * replaced. Panes are created on show and deleted on a non-spontaneous hide, so their refresh
 * loops run only while the window is open. The window also carries find, close and quit shortcuts.
 */
#include "gui/settings/settings_view.h"

#include <algorithm>
#include <map>

#include <QAction>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QShortcut>
#include <QStyle>
#include <QVBoxLayout>

#include "gui/kit/app_shell.h"
#include "gui/kit/controller_bridge.h"
#include "gui/kit/symbols.h"
#include "gui/settings/about_settings.h"
#include "gui/settings/activity_settings.h"
#include "gui/settings/connections_settings.h"
#include "gui/settings/form.h"
#include "gui/settings/general_settings.h"
#include "gui/settings/integration_detail.h"
#include "gui/settings/network_settings.h"
#include "gui/settings/stats_settings.h"

namespace zulmo {

namespace {

// Item data roles holding the pane's kind as an int and its id, read back when a row becomes
// current.
constexpr int kKindRole = Qt::UserRole;
constexpr int kIdRole = Qt::UserRole + 1;

bool containsText(const QString& text, const QString& query) {
  const QLocale locale;
  // Both sides are lowered with the system locale, so "net" matches "Network" anywhere in the
  // title.
  return locale.toLower(text).contains(locale.toLower(query));
}

// The settings a pane holds, as a person searching for them would say it; a query matches the
// start of any of their words.
QStringList paneKeywords(const Pane& pane) {
  using K = Pane::Kind;
  // Keywords of the integration panes by id; an id missing here gets none and is found by its name
  // alone.
  static const std::map<std::string, QStringList> integrations{
      {"reminders", {"folder", "lists", "calendar", "vdir", "permission"}},
      {"notes", {"folder", "permission"}},
      {"shortcuts", {"folder", "scripts"}},
      {"system",
       {"volume", "mute", "lock screen", "sleep", "dark mode", "appearance", "trash", "restart",
        "shutdown"}},
      {"awake", {"sleep", "caffeine"}},
      {"location", {"permission", "privacy", "city"}},
      {"appleintelligence", {"model", "llama", "ollama", "address"}},
      {"health", {"battery", "disk", "memory", "uptime"}},
      {"network", {"wifi", "processes"}},
      {"apps", {"quit", "running"}},
      {"mesh", {"pair", "computers"}},
  };
  switch (pane.kind) {
    case K::general:
      return {"login", "tray",  "notifications", "quit",      "start",
              "stop",  "pause", "welcome",       "last error"};
    case K::stats:
      return {"usage", "calls", "chart"};
    case K::activity:
      return {"undo", "record", "history", "log"};
    case K::connections:
      return {"public address", "relay", "apps", "Claude", "ChatGPT", "Grok", "setup"};
    case K::network:
      return {"port", "access key", "key", "address", "QR code", "server", "endpoint"};
    case K::about:
      return {"version", "updates"};
    case K::integration:
      break;
  }
  const auto found = integrations.find(pane.id);
  return found == integrations.end() ? QStringList() : found->second;
}

bool matchesKeyword(const Pane& pane, const QString& query) {
  const QLocale locale;
  const QString q = locale.toLower(query);
  // A query matches when a keyword's word, or the whole keyword, starts with it: "scr" matches
  // "lock screen" by the word "screen", while "lock s" matches only the whole keyword.
  for (const auto& keyword : paneKeywords(pane)) {
    for (const auto& word : locale.toLower(keyword).split(' ', Qt::SkipEmptyParts)) {
      if (word.startsWith(q)) return true;
    }
    if (locale.toLower(keyword).startsWith(q)) return true;
  }
  return false;
}

}  // namespace

const std::vector<FixedPane>& FixedPane::all() {
  using K = Pane::Kind;
  // The order here is the sidebar's order.
  static const std::vector<FixedPane> panes{
      {"General", "gearshape", Palette::gray, {K::general, {}}},
      {"Stats", "chart.bar", Palette::blue, {K::stats, {}}},
      {"Activity", "clock.arrow.circlepath", Palette::indigo, {K::activity, {}}},
      {"Connections", "link", Palette::teal, {K::connections, {}}},
      {"Network", "network", Palette::blue, {K::network, {}}},
      {"About", "info.circle", Palette::gray, {K::about, {}}},
  };
  return panes;
}

SidebarContent sidebarContent(const QString& query) {
  // Trimmed first, so a query of spaces alone counts as empty and lists every pane.
  const QString q = query.trimmed();
  SidebarContent content;
  for (const auto& pane : FixedPane::all()) {
    if (q.isEmpty() || containsText(pane.title, q) || matchesKeyword(pane.pane, q)) {
      content.fixed.push_back(pane);
    }
  }
  for (auto& integration : Integration::active()) {
    if (q.isEmpty() || containsText(integration.name, q) ||
        matchesKeyword({Pane::Kind::integration, integration.id}, q)) {
      content.integrations.push_back(std::move(integration));
    }
  }
  return content;
}

SettingsView::SettingsView(ControllerBridge& bridge, QWidget* parent)
    : SettingsView(bridge, SettingsContext::standard(), parent) {}

SettingsView::SettingsView(ControllerBridge& bridge, SettingsContext context, QWidget* parent)
    : QWidget(parent),
      bridge_(bridge),
      context_(std::make_shared<const SettingsContext>(std::move(context))) {
  setWindowTitle(QStringLiteral("Zulmo Settings"));

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);

  auto* sidebar = new QWidget(this);
  sidebar->setObjectName(QStringLiteral("sidebar"));
  sidebar_ = sidebar;
  sidebar->setAutoFillBackground(true);
  QPalette sidebarPalette = sidebar->palette();
  // The sidebar is painted slightly darker than the window (darker by factor 104).
  sidebarPalette.setColor(QPalette::Window, sidebarPalette.color(QPalette::Window).darker(104));
  sidebar->setPalette(sidebarPalette);
  auto* column = new QVBoxLayout(sidebar);
  column->setContentsMargins(10, 12, 10, 10);
  column->setSpacing(8);

  search_ = new QLineEdit(sidebar);
  search_->setPlaceholderText(QStringLiteral("Search"));
  search_->setAccessibleName(QStringLiteral("Search"));
  search_->setClearButtonEnabled(true);
  search_->addAction(QIcon(Symbols::glyph("magnifyingglass", Style::secondary(), 14)),
                     QLineEdit::LeadingPosition);
  column->addWidget(search_);

  rows_ = new QListWidget(sidebar);
  rows_->setFrameShape(QFrame::NoFrame);
  rows_->setIconSize(QSize(16, 16));
  rows_->setAccessibleName(QStringLiteral("Sidebar"));
  rows_->setStyleSheet(QStringLiteral(
      "QListWidget { background: transparent; outline: 0; }"
      "QListWidget::item { padding: 2px 4px; border-radius: 6px; color: palette(window-text); "
      "border: 2px solid transparent; }"
      "QListWidget::item:selected { background: palette(highlight); color: white; }"
      // Keyboard focus shows as a ring around the current row.
      "QListWidget:focus::item:selected { border-color: palette(window-text); }"));
  column->addWidget(rows_, 1);

  noResults_ = Style::label(QStringLiteral("No results"), Style::Text::callout, true, sidebar);
  noResults_->setAlignment(Qt::AlignHCenter);
  noResults_->hide();
  column->addWidget(noResults_);
  column->addStretch(0);
  row->addWidget(sidebar);

  detail_ = new QWidget(this);
  detailLayout_ = new QVBoxLayout(detail_);
  detailLayout_->setContentsMargins(0, 0, 0, 0);
  row->addWidget(detail_, 1);

  // Each keystroke rebuilds the whole sidebar.
  connect(search_, &QLineEdit::textChanged, this, [this] { fillSidebar(); });
  // Escape in a search with text clears it; in an empty one it closes the window as elsewhere.
  search_->installEventFilter(this);
  connect(rows_, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
    // Rows without flags are headings and are ignored. The pane already selected is skipped,
    // because select would rebuild the sidebar and replace the pane.
    if (item == nullptr || !(item->flags() & Qt::ItemIsSelectable)) return;
    Pane pane{static_cast<Pane::Kind>(item->data(kKindRole).toInt()),
              item->data(kIdRole).toString().toStdString()};
    if (selection_ != pane) select(pane);
  });
  auto* find = new QShortcut(QKeySequence::Find, this);
  connect(find, &QShortcut::activated, this, [this] {
    search_->setFocus(Qt::ShortcutFocusReason);
    search_->selectAll();
  });
  // The window keys of any desktop: Escape and Ctrl+W close it, Ctrl+Q quits Zulmo.
  for (const QKeySequence& keys :
       {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
    // The shortcuts belong to this window, so they act only while it is active.
    connect(new QShortcut(keys, this), &QShortcut::activated, this, &QWidget::close);
  }
  connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this), &QShortcut::activated, this,
          [] { AppShell::instance().quit(); });
  fillSidebar();
  fitToFont();
}

SettingsView::~SettingsView() = default;

bool SettingsView::eventFilter(QObject* watched, QEvent* event) {
  // For Escape with text in the search, ShortcutOverride is accepted and passed on, which takes
  // the key from the Escape shortcut. The KeyPress that follows clears the field and is consumed.
  // With the field empty the filter steps aside and the shortcut closes the window.
  if (watched == search_ && !search_->text().isEmpty() &&
      (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
    if (event->type() == QEvent::KeyPress) search_->clear();
    event->accept();
    return event->type() == QEvent::KeyPress;
  }
  return QWidget::eventFilter(watched, event);
}

void SettingsView::fitToFont() {
  // The sidebar as wide as its longest title (all of them, whatever the search shows).
  const QFontMetrics metrics(rows_->font());
  // The "Integrations" heading is measured too, as it sits in the same list.
  int widest = metrics.horizontalAdvance(QStringLiteral("Integrations"));
  for (const auto& pane : FixedPane::all()) {
    widest = std::max(widest, metrics.horizontalAdvance(pane.title));
  }
  for (const auto& integration : Integration::active()) {
    widest = std::max(widest, metrics.horizontalAdvance(integration.name));
  }
  // The icon and its gap, the row's padding and border, the list's margins and a scroll bar.
  const int width = widest + rows_->iconSize().width() + 8 + 2 * (4 + 2) + 2 * 10 +
                    rows_->style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 8;
  sidebar_->setFixedWidth(std::max(width, 180));
  // Room for a pane's rows at this font; the minimum keeps every label whole.
  const int em = fontMetrics().averageCharWidth();
  const int line = fontMetrics().lineSpacing();
  // Example with a 7 px average character and 17 px lines: the minimum is sidebar + max(440, 406)
  // by max(420, 408), so sidebar + 440 by 420; the starting size is sidebar + max(560, 518) by
  // max(560, 544), so sidebar + 560 by 560.
  setMinimumSize(sidebar_->width() + std::max(440, 58 * em), std::max(420, 24 * line));
  resize(sidebar_->width() + std::max(560, 74 * em), std::max(560, 32 * line));
}

void SettingsView::select(std::optional<Pane> pane) {
  // fillSidebar marks the new pane's row current; a hidden window only records the choice, and
  // showEvent builds the pane later.
  selection_ = std::move(pane);
  fillSidebar();
  if (isVisible()) showPane();
}

QStringList SettingsView::sidebarTitles() const {
  QStringList titles;
  for (int i = 0; i < rows_->count(); ++i) titles << rows_->item(i)->text();
  return titles;
}

void SettingsView::fillSidebar() {
  // Signals are blocked while the rows are rebuilt, so clear and setCurrentItem never reach
  // currentItemChanged and re-enter select.
  const QSignalBlocker blocker(rows_);
  rows_->clear();
  const auto content = sidebarContent(search_->text());
  const auto addRow = [this](const QString& title, const QString& symbol, const QColor& color,
                             const Pane& pane) {
    auto* item = new QListWidgetItem(QIcon(Symbols::tile(symbol, color, 16)), title, rows_);
    item->setData(kKindRole, static_cast<int>(pane.kind));
    item->setData(kIdRole, QString::fromStdString(pane.id));
    // When the search filters out the selected pane, no row is current, but the pane itself stays
    // shown.
    if (selection_ == pane) rows_->setCurrentItem(item);
  };
  for (const auto& fixed : content.fixed)
    addRow(fixed.title, fixed.symbol, fixed.color, fixed.pane);
  if (!content.integrations.empty()) {
    auto* heading = new QListWidgetItem(QStringLiteral("Integrations"), rows_);
    // NoItemFlags makes the heading neither selectable nor enabled, which is what the
    // currentItemChanged handler tests.
    heading->setFlags(Qt::NoItemFlags);
    QFont font = Style::font(Style::Text::caption);
    font.setWeight(QFont::DemiBold);
    heading->setFont(font);
    heading->setForeground(Style::secondary());
    heading->setSizeHint(QSize(0, 28));
    heading->setTextAlignment(Qt::AlignLeft | Qt::AlignBottom);
    for (const auto& integration : content.integrations) {
      addRow(integration.name, integration.icon, integration.color,
             {Pane::Kind::integration, integration.id});
    }
  }
  // An empty result swaps the list for the "No results" label.
  rows_->setVisible(!content.empty());
  noResults_->setVisible(content.empty());
}

void SettingsView::dropPane() {
  if (pane_ == nullptr) return;
  detailLayout_->removeWidget(pane_);
  // Deleted at once rather than later, so the pane's refresh loop ends with it.
  delete pane_;
  pane_ = nullptr;
}

void SettingsView::showPane() {
  dropPane();
  // With nothing chosen, the default-constructed Pane is shown.
  const Pane pane = selection_.value_or(Pane{});
  switch (pane.kind) {
    case Pane::Kind::general:
      pane_ = new GeneralSettings(bridge_, context_);
      break;
    case Pane::Kind::stats:
      pane_ = new StatsSettings(bridge_, context_);
      break;
    case Pane::Kind::activity:
      pane_ = new ActivitySettings(bridge_, context_);
      break;
    case Pane::Kind::connections:
      pane_ = new ConnectionsSettings(bridge_, context_);
      break;
    case Pane::Kind::network:
      pane_ = new NetworkSettings(bridge_, context_);
      break;
    case Pane::Kind::about:
      pane_ = new AboutSettings(bridge_, context_);
      break;
    case Pane::Kind::integration:
      // An integration that is no longer active leaves the detail area empty.
      if (auto integration = Integration::activeWithId(pane.id)) {
        pane_ = new IntegrationDetail(bridge_, context_, std::move(*integration));
      }
      break;
  }
  if (pane_ != nullptr) detailLayout_->addWidget(pane_);
}

void SettingsView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A pane that select already built while visible is kept; only a first show, or one after a hide
  // dropped the pane, builds a new one.
  if (pane_ == nullptr) showPane();
}

void SettingsView::hideEvent(QHideEvent* event) {
  // A spontaneous hide sent by the window system keeps the pane and its loop.
  QWidget::hideEvent(event);
  // Closing the window ends the pane's refresh loop; showing it again starts a fresh pane.
  if (!event->spontaneous()) dropPane();
}

}  // namespace zulmo
