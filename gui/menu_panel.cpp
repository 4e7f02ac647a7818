/*
 * Builds the tray popup and keeps it matched to the controller. The constructor lays out the
 * widgets once and wires the buttons to bridge actions or to the caller's Actions. refresh
 * rewrites every text, colour and visibility from the bridge's snapshot. It runs on each bridge
 * change, every 15 s while the panel is shown, on show and in popUp. popUp places the panel beside
 * the tray anchor, inside the screen's available area.
 */
#include "gui/menu_panel.h"

#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "gui/kit/address_chip.h"
#include "gui/kit/mascot.h"
#include "gui/kit/menu_row.h"
#include "gui/kit/palette.h"
#include "gui/kit/status_dot.h"
#include "mcpkit/core/relative_time.h"

namespace zulmo {
namespace {

constexpr int kWidth = 300;
constexpr int kMascotSide = 76;

QString text(const std::string& value) { return QString::fromStdString(value); }

// Scales the point size. For example, a 10-point base with factor 0.85 gives 8.5 points.
QFont scaled(QFont font, double factor, QFont::Weight weight = QFont::Normal) {
  font.setPointSizeF(font.pointSizeF() * factor);
  font.setWeight(weight);
  return font;
}

}  // namespace

// The checks run in order: stopped comes before paused, and paused before the relay. So a paused
// server reads Paused whatever its relay state. Only the first two cases carry a detail line.
PanelStatus panelStatus(const ControllerSnapshot& s) {
  if (!s.isRunning) {
    return {QStringLiteral("Asleep"), QStringLiteral("Start it whenever you are ready"),
            Palette::gray};
  }
  if (s.isPaused) {
    return {QStringLiteral("Paused"), QStringLiteral("Apps cannot do jobs right now"),
            Palette::orange};
  }
  if (s.relayState == RelayState::connected) {
    return {QStringLiteral("Running · reachable anywhere"), std::nullopt, Palette::green};
  }
  return {QStringLiteral("Running on this computer"), std::nullopt, Palette::green};
}

std::optional<QString> activityLine(const ActivityReport& activity, TimePoint now) {
  // The front entry is taken as the newest. An empty report gives no line, and refresh then hides
  // the label.
  if (activity.entries.empty()) return std::nullopt;
  const auto& newest = activity.entries.front();
  return text(newest.client) + QStringLiteral(" · ") +
         text(relativeTimeText(newest.date(), now, RelativeNames::numeric));
}

// Qt::Popup makes the window close when the user clicks outside it. Every child gets this panel as
// its parent.
MenuPanel::MenuPanel(ControllerBridge& bridge, Actions actions, QWidget* parent, NowFunction now)
    : QWidget(parent, Qt::Popup),
      bridge_(bridge),
      actions_(std::move(actions)),
      now_(std::move(now)),
      mascot_(new Mascot(ControllerState::stopped, this)),
      dot_(new StatusDot(this)),
      title_(new QLabel(this)),
      detail_(new QLabel(this)),
      primary_(new QPushButton(this)),
      chip_(new AddressChip(this)),
      error_(new QLabel(this)),
      activity_(new QLabel(this)),
      pauseRow_(new MenuRow(Symbol::pause, {}, this)),
      settingsRow_(new MenuRow(Symbol::settings, QStringLiteral("Settings…"), this)),
      updatesRow_(new MenuRow(Symbol::update, QStringLiteral("Check for Updates…"), this)),
      quitRow_(new MenuRow(Symbol::power, QStringLiteral("Quit Zulmo"), this)) {
  setObjectName(QStringLiteral("MenuPanel"));
  setWindowTitle(QStringLiteral("Zulmo"));
  setFixedWidth(kWidth);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(14, 14, 14, 10);
  column->setSpacing(10);

  auto* header = new QVBoxLayout;
  header->setSpacing(4);
  mascot_->setFixedSize(kMascotSide, kMascotSide);
  header->addWidget(mascot_, 0, Qt::AlignHCenter);
  auto* statusRow = new QHBoxLayout;
  statusRow->setSpacing(6);
  statusRow->addStretch();
  statusRow->addWidget(dot_, 0, Qt::AlignVCenter);
  title_->setFont(scaled(font(), 1.0, QFont::Medium));
  title_->setTextFormat(Qt::PlainText);
  statusRow->addWidget(title_);
  statusRow->addStretch();
  header->addLayout(statusRow);
  detail_->setFont(scaled(font(), 0.85));
  detail_->setAlignment(Qt::AlignHCenter);
  detail_->setForegroundRole(QPalette::PlaceholderText);
  header->addWidget(detail_);
  column->addLayout(header);

  primary_->setCursor(Qt::PointingHandCursor);
  primary_->setMinimumHeight(30);
  column->addWidget(primary_);
  column->addWidget(chip_);

  error_->setFont(scaled(font(), 0.85));
  error_->setWordWrap(true);
  error_->setTextFormat(Qt::PlainText);
  QPalette red = error_->palette();
  red.setColor(QPalette::WindowText, Palette::red);
  error_->setPalette(red);
  column->addWidget(error_);

  activity_->setFont(scaled(font(), 0.78));
  activity_->setTextFormat(Qt::PlainText);
  activity_->setAlignment(Qt::AlignHCenter);
  QPalette tertiary = activity_->palette();
  QColor faint = tertiary.color(QPalette::WindowText);
  // The activity line uses the window-text colour at 45% opacity.
  faint.setAlphaF(0.45F);
  tertiary.setColor(QPalette::WindowText, faint);
  activity_->setPalette(tertiary);
  column->addWidget(activity_);

  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Plain);
  QPalette line = divider->palette();
  QColor lineColour = line.color(QPalette::WindowText);
  lineColour.setAlphaF(0.15F);
  line.setColor(QPalette::WindowText, lineColour);
  divider->setPalette(line);
  column->addWidget(divider);

  auto* rows = new QVBoxLayout;
  rows->setSpacing(0);
  // With spacing 0, the rows stack flush, like menu items.
  for (auto* row : {pauseRow_, settingsRow_, updatesRow_, quitRow_}) rows->addWidget(row);
  column->addLayout(rows);

  connect(primary_, &QPushButton::clicked, this, [this] {
    // The choice comes from the snapshot at click time, not from the button's text.
    if (bridge_.snapshot().isRunning) {
      bridge_.act({"stop"});
    } else {
      bridge_.act({"start"});
    }
  });
  connect(pauseRow_, &MenuRow::clicked, this, [this] {
    const bool paused = bridge_.snapshot().isPaused;
    bridge_.act({paused ? "resume" : "pause"});
  });
  connect(settingsRow_, &MenuRow::clicked, this, [this] {
    // The panel closes before the callback runs. Each Actions callback is optional and is skipped
    // when empty.
    close();
    if (actions_.showSettings) actions_.showSettings();
  });
  connect(updatesRow_, &MenuRow::clicked, this, [this] {
    close();
    if (actions_.checkForUpdates) actions_.checkForUpdates();
  });
  connect(quitRow_, &MenuRow::clicked, this, [this] {
    close();
    if (actions_.quit) actions_.quit();
  });
  connect(&bridge_, &ControllerBridge::changed, this, &MenuPanel::refresh);
  // The timer only re-runs refresh, which keeps relative times such as "5 minutes ago" current.
  // showEvent starts it and hideEvent stops it.
  clock_.setInterval(15000);
  connect(&clock_, &QTimer::timeout, this, &MenuPanel::refresh);
  refresh();
}

void MenuPanel::refresh() {
  const auto& s = bridge_.snapshot();
  const auto status = panelStatus(s);
  mascot_->setState(s.state);
  dot_->setColour(status.colour);
  dot_->setPulsing(s.state == ControllerState::busy);
  title_->setText(status.title);
  detail_->setText(status.detail.value_or(QString()));
  detail_->setVisible(status.detail.has_value());

  primary_->setText(s.isRunning ? QStringLiteral("Stop server") : QStringLiteral("Start server"));
  // The prominent, accent-tinted look belongs to Start only.
  primary_->setStyleSheet(
      s.isRunning ? QString()
                  : QStringLiteral("QPushButton { background: %1; color: white; border: none; "
                                   "border-radius: 6px; font-weight: 600; }"
                                   "QPushButton:hover { background: %2; }"
                                   "QPushButton:pressed { background: %3; }")
                        .arg(Palette::accent.name(), Palette::accent.lighter(110).name(),
                             Palette::accent.darker(115).name()));
  primary_->setDefault(!s.isRunning);

  chip_->setAddress(text(s.shareEndpoint));
  // The address is set even while the chip is hidden, so it is current when the server starts.
  chip_->setVisible(s.isRunning);

  error_->setText(s.lastError ? text(*s.lastError) : QString());
  error_->setVisible(s.lastError.has_value());

  const auto line = zulmo::activityLine(s.activity, now_());
  activity_->setText(line.value_or(QString()));
  activity_->setVisible(line.has_value());

  pauseRow_->setVisible(s.isRunning);
  // The label here follows isPaused, and the row's click handler reads the same field, so the
  // label always names the action the click takes.
  if (s.isPaused) {
    pauseRow_->setRow(Symbol::play, QStringLiteral("Let apps do jobs again"));
  } else {
    pauseRow_->setRow(Symbol::pause, QStringLiteral("Pause jobs from apps"));
  }
  // Lines and rows show and hide, so the panel shrinks or grows to fit what is visible.
  adjustSize();
}

void MenuPanel::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  refresh();
  // Each opening first shows the cached snapshot, then sends this request through the bridge. Any
  // change it causes reaches refresh through changed.
  bridge_.act({"face", "refresh", "activity"});
  clock_.start();
}

void MenuPanel::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  clock_.stop();
}

void MenuPanel::popUp(const QRect& anchor) {
  refresh();
  adjustSize();
  const QScreen* screen = QGuiApplication::screenAt(anchor.center());
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  // With no screen at all, it falls back to a fixed 1280×800 area.
  const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
  // expandedTo keeps the width at least kWidth even if the hint comes out narrower.
  const QSize size = sizeHint().expandedTo(QSize(kWidth, 0));
  // Under the icon when there is room (a top panel), else above it (a bottom panel).
  int x = anchor.center().x() - size.width() / 2;
  int y = anchor.bottom() + 6;
  // For example, take an area whose bottom is 1079 and a 400-high panel. An anchor with bottom 30
  // gives y = 36, which fits. An anchor spanning 1050 to 1079 gives 1085, which overflows, so y
  // becomes 1050 − 6 − 400 = 644.
  if (y + size.height() > area.bottom()) y = anchor.top() - 6 - size.height();
  // Keeps a 4-pixel margin inside the area. The max stops clamp's upper bound from falling below
  // its lower one when the panel is wider than the area; the panel then sits at the left margin.
  x = std::clamp(x, area.left() + 4, std::max(area.left() + 4, area.right() - size.width() - 4));
  y = std::clamp(y, area.top() + 4, std::max(area.top() + 4, area.bottom() - size.height() - 4));
  move(x, y);
  show();
  // raise and activateWindow after show bring the popup to the front and give it focus.
  raise();
  activateWindow();
}

void MenuPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QColor border = palette().color(QPalette::WindowText);
  border.setAlphaF(0.15F);
  painter.setPen(border);
  painter.setBrush(palette().color(QPalette::Window));
  // Square corners: a popup on a desktop without compositing cannot be see-through.
  painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

}  // namespace zulmo
