#include "gui/settings/settings_view.h"

#include <QAction>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QShortcut>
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

constexpr int kKindRole = Qt::UserRole;
constexpr int kIdRole = Qt::UserRole + 1;

bool containsText(const QString& text, const QString& query) {
  const QLocale locale;
  return locale.toLower(text).contains(locale.toLower(query));
}

}  // namespace

const std::vector<FixedPane>& FixedPane::all() {
  using K = Pane::Kind;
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
  const QString q = query.trimmed();
  SidebarContent content;
  for (const auto& pane : FixedPane::all()) {
    if (q.isEmpty() || containsText(pane.title, q)) content.fixed.push_back(pane);
  }
  for (auto& integration : Integration::active()) {
    if (q.isEmpty() || containsText(integration.name, q)) {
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
  resize(720, 520);

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);

  auto* sidebar = new QWidget(this);
  sidebar->setObjectName(QStringLiteral("sidebar"));
  sidebar->setFixedWidth(200);
  sidebar->setAutoFillBackground(true);
  QPalette sidebarPalette = sidebar->palette();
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
      "QListWidget::item { padding: 2px 4px; border-radius: 6px; color: palette(window-text); }"
      "QListWidget::item:selected { background: palette(highlight); color: white; }"));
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

  connect(search_, &QLineEdit::textChanged, this, [this] { fillSidebar(); });
  connect(rows_, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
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
    connect(new QShortcut(keys, this), &QShortcut::activated, this, &QWidget::close);
  }
  connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this), &QShortcut::activated, this,
          [] { AppShell::instance().quit(); });
  fillSidebar();
}

SettingsView::~SettingsView() = default;

void SettingsView::select(std::optional<Pane> pane) {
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
  const QSignalBlocker blocker(rows_);
  rows_->clear();
  const auto content = sidebarContent(search_->text());
  const auto addRow = [this](const QString& title, const QString& symbol, const QColor& color,
                             const Pane& pane) {
    auto* item = new QListWidgetItem(QIcon(Symbols::tile(symbol, color, 16)), title, rows_);
    item->setData(kKindRole, static_cast<int>(pane.kind));
    item->setData(kIdRole, QString::fromStdString(pane.id));
    if (selection_ == pane) rows_->setCurrentItem(item);
  };
  for (const auto& fixed : content.fixed)
    addRow(fixed.title, fixed.symbol, fixed.color, fixed.pane);
  if (!content.integrations.empty()) {
    auto* heading = new QListWidgetItem(QStringLiteral("Integrations"), rows_);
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
  rows_->setVisible(!content.empty());
  noResults_->setVisible(content.empty());
}

void SettingsView::dropPane() {
  if (pane_ == nullptr) return;
  detailLayout_->removeWidget(pane_);
  delete pane_;
  pane_ = nullptr;
}

void SettingsView::showPane() {
  dropPane();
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
      if (auto integration = Integration::activeWithId(pane.id)) {
        pane_ = new IntegrationDetail(bridge_, context_, std::move(*integration));
      }
      break;
  }
  if (pane_ != nullptr) detailLayout_->addWidget(pane_);
}

void SettingsView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (pane_ == nullptr) showPane();
}

void SettingsView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // Closing the window ends the pane's refresh loop; showing it again starts a fresh pane.
  if (!event->spontaneous()) dropPane();
}

}  // namespace zulmo
