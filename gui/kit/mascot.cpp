/*
 * Drives the mascot widget's animation from a monotonic timer: seconds() feeds lids(), landing()
 * and squish(), which give the eye openness, the spring on appearing and the click squash. pose()
 * adds wall-clock time and the pointer gaze, and paintEvent passes everything to the drawing
 * functions. restartEyes() tweens the lids towards the state's openness and, for blinking states,
 * chains blink steps through the AnimationClock. A frame timer repaints at the screen's refresh
 * rate while the widget is visible. The motion preference stops all movement.
 */
#include "gui/kit/mascot.h"

#include <QApplication>
#include <QDateTime>
#include <QEasingCurve>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScreen>

#include "gui/kit/motion_preference.h"

namespace zulmo {
namespace {

using std::chrono::milliseconds;

constexpr double kLidsSeconds = 0.35;
constexpr double kSquashSeconds = 0.08;
constexpr double kSpringSettled = 3.0;  // seconds after which a spring counts as at rest
// Lid openness for each blink step, each held kBlinkHold: four steps, 180 ms, ending fully open.
constexpr double kBlinkSteps[] = {0.45, 0.12, 0.45, 1.0};
constexpr milliseconds kBlinkHold{45};
// 1 January 2001, the reference date of the sway's clock, in seconds since 1970.
constexpr double kReferenceDate = 978307200;

}  // namespace

Mascot::Mascot(std::optional<ControllerState> state, QWidget* parent,
               std::shared_ptr<AnimationClock> clock)
    : QWidget(parent), state_(state), clock_(std::move(clock)) {
  // Must start before restartEyes(), which reads seconds().
  monotonic_.start();
  frames_.setTimerType(Qt::PreciseTimer);
  // qOverload picks the argument-free update() among its overloads.
  connect(&frames_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
  connect(&MotionPreference::instance(), &MotionPreference::changed, this, [this] {
    restartEyes();
    updateFrames();
    update();
  });
  // From and to the same openness, so the first tween changes nothing.
  lidsFrom_ = lidsTo_ = mascotEyeOpenness(state_);
  restartEyes();
}

Mascot::~Mascot() = default;

void Mascot::setState(std::optional<ControllerState> state) {
  // The same state keeps a running tween or blink going.
  if (state_ == state) return;
  state_ = state;
  restartEyes();
  update();
}

void Mascot::setWatermark(double opacity) {
  watermark_ = opacity;
  // From here on, clicks pass through to the widget beneath, so a watermark never squashes.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  update();
}

bool Mascot::reduceMotion() const { return MotionPreference::instance().reduceMotion(); }

double Mascot::lids() const {
  // A blink step overrides any tween.
  if (blinkLids_) return *blinkLids_;
  // lidsSince_ of -1 means no tween is running.
  if (lidsSince_ < 0) return lidsTo_;
  // Example: 0.175 s into a tween from 0 to 1, progress is 0.5, InOutQuad gives 0.5, so lids are
  // 0.5.
  const double progress = std::min((seconds() - lidsSince_) / kLidsSeconds, 1.0);
  return lidsFrom_ +
         (lidsTo_ - lidsFrom_) * QEasingCurve(QEasingCurve::InOutQuad).valueForProgress(progress);
}

void Mascot::restartEyes() {
  eyesTask_.reset();
  // Read before the blink is cleared, so the new tween starts from where the eyes are, even
  // mid-blink.
  const double current = lids();
  blinkLids_.reset();
  lidsTo_ = mascotEyeOpenness(state_);
  if (reduceMotion()) {
    lidsFrom_ = lidsTo_;
    lidsSince_ = -1;
    return;
  }
  lidsFrom_ = current;
  lidsSince_ = seconds();
  if (mascotBlinks(state_)) scheduleBlink();
}

void Mascot::scheduleBlink() {
  // The next blink comes after a random 3 to 6 s.
  eyesTask_ = clock_->after(clock_->uniform(milliseconds(3000), milliseconds(6000)),
                            [this] { blinkStep(0); });
}

void Mascot::blinkStep(int step) {
  // After the last step the eyes rest at lidsTo_ with no tween, and a new blink is scheduled; the
  // chain goes on until restartEyes() replaces eyesTask_.
  if (step == static_cast<int>(std::size(kBlinkSteps))) {
    blinkLids_.reset();
    lidsSince_ = -1;
    update();
    scheduleBlink();
    return;
  }
  blinkLids_ = kBlinkSteps[static_cast<std::size_t>(step)];
  update();
  eyesTask_ = clock_->after(kBlinkHold, [this, step] { blinkStep(step + 1); });
}

double Mascot::landing() const {
  // Before any showEvent, or with reduced motion, it counts as fully landed.
  if (reduceMotion() || !shownAt_) return 1;
  const double since = seconds() - *shownAt_;
  // After 3 s the spring is taken as at rest at exactly 1, cutting off its tail.
  return since > kSpringSettled ? 1 : springProgress(since, 190, 8);
}

double Mascot::squish() const {
  if (reduceMotion() || !clickedAt_) return 0;
  const double since = seconds() - *clickedAt_;
  // For the first 0.08 s the squash eases in from 0 to 1; e.g. at 0.04 s OutQuad(0.5) gives 0.75.
  // After that a spring carries it back towards 0.
  if (since < kSquashSeconds) {
    return QEasingCurve(QEasingCurve::OutQuad).valueForProgress(since / kSquashSeconds);
  }
  const double back = since - kSquashSeconds;
  return back > kSpringSettled ? 0 : 1 - springProgress(back, 260, 7);
}

MascotPose Mascot::pose() const {
  MascotPose pose;
  pose.state = state_;
  pose.lids = lids();
  pose.reduceMotion = reduceMotion();
  // Reduced motion leaves time and gaze at their defaults.
  if (pose.reduceMotion) return pose;
  // Seconds since 2001 from the wall clock, unlike the monotonic seconds() used for tweens and
  // springs.
  pose.time = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000 - kReferenceDate;
  // The eyes look straight ahead when none of the app's windows is active.
  if (!watermark_ && (QApplication::activeWindow() || QApplication::activePopupWidget())) {
    pose.gaze = mascotGaze(QCursor::pos(), mapToGlobal(QRectF(rect()).center()));
  }
  return pose;
}

void Mascot::paintEvent(QPaintEvent*) {
  const auto frame = mascotFrame(pose());
  const auto composition = mascotComposition(size(), landing(), squish());
  // The state's opacity times the watermark's; e.g. stopped (0.55) as a 0.5 watermark gives 0.275.
  const double opacity = mascotMotion(state_).opacity * watermark_.value_or(1.0);
  QPainter painter(this);
  if (opacity >= 1) {
    paintMascot(painter, size(), frame, composition, 1);
    return;
  }
  // Faded as one picture: overlapping shapes must not show through each other.
  const double ratio = devicePixelRatioF();
  // The layer is sized in device pixels so the faded picture stays sharp on high-density screens.
  QPixmap layer((QSizeF(size()) * ratio).toSize());
  layer.setDevicePixelRatio(ratio);
  layer.fill(Qt::transparent);
  {
    QPainter layerPainter(&layer);
    paintMascot(layerPainter, size(), frame, composition, 1);
  }
  painter.setOpacity(opacity);
  painter.drawPixmap(0, 0, layer);
}

void Mascot::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Each appearance restarts the landing spring.
  shownAt_ = seconds();
  updateFrames();
}

void Mascot::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  updateFrames();
}

void Mascot::mousePressEvent(QMouseEvent* event) {
  // Only the left button squashes, and not with reduced motion.
  if (event->button() != Qt::LeftButton || reduceMotion()) return;
  clickedAt_ = seconds();
  update();
}

void Mascot::updateFrames() {
  if (!isVisible() || reduceMotion()) {
    frames_.stop();
    return;
  }
  const QScreen* display = screen();
  // No screen, or a rate of 1 Hz or less, falls back to 60; e.g. 144 Hz gives 1000/144, truncated
  // to 6 ms.
  const double rate = display && display->refreshRate() > 1 ? display->refreshRate() : 60;
  frames_.setInterval(static_cast<int>(1000 / rate));
  if (!frames_.isActive()) frames_.start();
}

}  // namespace zulmo
