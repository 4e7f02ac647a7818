/*
 * Turns a pose into shapes and transforms in a 512 by 512 design space. mascotMotion gives
 * per-state motion values and mascotFrame builds the body transform with the list of ellipses,
 * rounded rectangles and the mouth stroke. mascotComposition adds the landing and click scaling
 * about the bottom centre, and paintMascot maps it all onto the widget. springProgress supplies
 * the spring curves the widget uses. menuBarImage draws a separate line-art icon in an 18-point
 * space.
 */
#include "gui/kit/mascot_drawing.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <QPainter>

namespace zulmo {

MascotMotion mascotMotion(std::optional<ControllerState> state) {
  // No state moves like running.
  if (!state) return {1.0, 0, 1.7, 0.035};
  switch (*state) {
    case ControllerState::stopped:
      return {0.55, 0, 1.0, 0.02};
    case ControllerState::starting:
      return {1.0, 8, 2.4, 0.05};
    case ControllerState::running:
      return {1.0, 0, 1.7, 0.035};
    case ControllerState::busy:
      return {1.0, 18, 4.0, 0.06};
    case ControllerState::paused:
      return {0.5, 0, 0, 0};
  }
  // Reached only for a value outside the listed enumerators.
  return {1.0, 0, 1.7, 0.035};
}

double mascotEyeOpenness(std::optional<ControllerState> state) {
  // An empty optional equals neither enumerator, so no state gives fully open eyes.
  if (state == ControllerState::stopped) return 0;
  if (state == ControllerState::paused) return 0.35;
  return 1.0;
}

bool mascotBlinks(std::optional<ControllerState> state) {
  return !state || *state == ControllerState::running;
}

QPointF mascotGaze(QPointF pointer, QPointF centre) {
  const double dx = pointer.x() - centre.x();
  const double dy = pointer.y() - centre.y();
  const double d = std::hypot(dx, dy);
  // Up to 200 units away the offset is a tenth of the distance; beyond, its length stays 20. E.g.
  // 100 right gives 10, and 400 right gives 20.
  const double f = d <= 1 ? 0.1 : std::min(d / 200, 1.0) * 20 / d;
  return {dx * f, dy * f};
}

MascotFrame mascotFrame(const MascotPose& pose) {
  const auto motion = mascotMotion(pose.state);
  // Reduced motion freezes time at 0, where every sine is 0: no bounce, tilt or squash.
  const double t = pose.reduceMotion ? 0 : pose.time;
  const double w = std::sin(t * motion.speed);
  const QPointF gaze = pose.reduceMotion ? QPointF() : pose.gaze;
  const double lids = std::clamp(pose.lids, 0.0, 1.0);

  MascotFrame frame;
  // Bounce, tilt and squash all act about the point (256, 470), and the bounce uses |w|, so the
  // body only rises.
  frame.body.translate(256, 470 - motion.bounce * std::abs(w));
  frame.body.rotate(std::sin(0.9 * t) * 1.6);
  frame.body.scale(1 + motion.squash * w, 1 - motion.squash * w);
  frame.body.translate(-256, -470);

  using Kind = MascotShape::Kind;
  auto ellipse = [&](std::string_view name, QRectF rect, QColor colour) {
    frame.shapes.push_back({name, Kind::ellipse, rect, 0, {}, 0, colour});
  };
  auto rounded = [&](std::string_view name, QRectF rect, double radius) {
    frame.shapes.push_back({name, Kind::roundedRect, rect, radius, {}, 0, kInkColor});
  };
  ellipse("left ear", {98, 54, 76, 76}, kBlobColor);
  ellipse("right ear", {338, 54, 76, 76}, kBlobColor);
  ellipse("head", {104, 55, 304, 300}, kBlobColor);
  // Eyes close downward; shut eyes have no height and are not drawn.
  if (lids > 0) {
    // Example: at lids 0.5 an eye spans 174 to 198 instead of 162 to 210.
    const double top = 162 + gaze.y() + (1 - lids) * 24;
    ellipse("left eye", {182 + gaze.x(), top, 48, 48 * lids}, kInkColor);
    ellipse("right eye", {282 + gaze.x(), top, 48, 48 * lids}, kInkColor);
  }
  QPainterPath mouth({218, 232});
  mouth.quadTo({256, 266}, {294, 232});
  frame.shapes.push_back({"mouth", Kind::stroke, {}, 0, mouth, 18, kInkColor});
  // Shapes are painted in list order, so the desk covers the head's lower part and the paws sit on
  // the desk.
  rounded("desk", {66, 278, 380, 152}, 42);
  ellipse("left paw", {86, 238, 80, 80}, kBlobColor);
  ellipse("right paw", {346, 238, 80, 80}, kBlobColor);
  rounded("base", {34, 410, 444, 68}, 34);
  return frame;
}

QTransform mascotComposition(QSizeF size, double landing, double squish) {
  // Landing 0 gives 1.45 wide by 0.55 tall, and landing 1 with squish 0 gives the identity. A full
  // squish multiplies by 1.28 wide and 0.72 tall.
  const double sx = (1.45 + (1 - 1.45) * landing) * (1 + (1.28 - 1) * squish);
  const double sy = (0.55 + (1 - 0.55) * landing) * (1 + (0.72 - 1) * squish);
  // Scaling about the bottom centre keeps the base on the widget's bottom edge.
  const QPointF bottom(size.width() / 2, size.height());
  QTransform composition;
  composition.translate(bottom.x(), bottom.y());
  composition.scale(sx, sy);
  composition.translate(-bottom.x(), -bottom.y());
  return composition;
}

void paintMascot(QPainter& painter, QSizeF size, const MascotFrame& frame,
                 const QTransform& composition, double opacity) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // Combines with any opacity the painter already has.
  painter.setOpacity(painter.opacity() * opacity);
  QTransform design;
  design.scale(size.width() / 512, size.height() / 512);
  // The body motion is applied first, then the scaling to the widget, then the composition, all
  // appended to the painter's existing transform.
  painter.setTransform(frame.body * design * composition, true);
  for (const auto& shape : frame.shapes) {
    switch (shape.kind) {
      case MascotShape::Kind::ellipse:
        painter.setPen(Qt::NoPen);
        painter.setBrush(shape.colour);
        painter.drawEllipse(shape.rect);
        break;
      case MascotShape::Kind::roundedRect:
        painter.setPen(Qt::NoPen);
        painter.setBrush(shape.colour);
        painter.drawRoundedRect(shape.rect, shape.radius, shape.radius);
        break;
      case MascotShape::Kind::stroke:
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(shape.colour, shape.lineWidth, Qt::SolidLine, Qt::RoundCap));
        painter.drawPath(shape.path);
        break;
    }
  }
  painter.restore();
}

double springProgress(double seconds, double stiffness, double damping) {
  if (seconds <= 0) return 0;
  const double omega = std::sqrt(stiffness);
  const double zeta = damping / (2 * omega);
  // Critically damped or overdamped springs use the critically damped curve, which never
  // overshoots.
  if (zeta >= 1) {
    return 1 - std::exp(-omega * seconds) * (1 + omega * seconds);
  }
  const double omegaD = omega * std::sqrt(1 - zeta * zeta);
  const double decay = std::exp(-zeta * omega * seconds);
  return 1 -
         decay * (std::cos(omegaD * seconds) + zeta * omega / omegaD * std::sin(omegaD * seconds));
}

QImage menuBarImage(MenuBarEyes eyes, double bounce, double devicePixelRatio, const QColor& ink) {
  // 18 points, e.g. 36 pixels at a ratio of 2.
  const int pixels = static_cast<int>(std::lround(18 * devicePixelRatio));
  QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
  // A size that rounds to 0 pixels gives a null image, which is returned unpainted.
  if (image.isNull()) return image;
  image.fill(Qt::transparent);
  image.setDevicePixelRatio(devicePixelRatio);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  // Points with the origin at the bottom left and y upward, lifted by `bounce`.
  p.translate(0, 18);
  p.scale(1, -1);
  p.translate(0, bounce);
  QPen pen(ink, 1.3, Qt::SolidLine, Qt::RoundCap);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(QRectF(3.2, 13.4, 4, 4));
  p.drawEllipse(QRectF(10.8, 13.4, 4, 4));
  const QRectF head(2.3, 3.3, 13.4, 11.2);
  // Erase the ear lines inside the head before outlining it.
  p.setCompositionMode(QPainter::CompositionMode_Clear);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::black);
  p.drawRoundedRect(head, 5, 5);
  p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(head, 5, 5);
  auto fillPair = [&](QRectF left, QRectF right) {
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    p.drawEllipse(left);
    p.drawEllipse(right);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
  };
  switch (eyes) {
    case MenuBarEyes::open:
      fillPair({5.1, 8.1, 3, 3}, {9.9, 8.1, 3, 3});
      break;
    case MenuBarEyes::wide:
      fillPair({4.65, 7.65, 3.9, 3.9}, {9.45, 7.65, 3.9, 3.9});
      break;
    case MenuBarEyes::sleepy:
      fillPair({5, 8.7, 3.2, 1.8}, {9.8, 8.7, 3.2, 1.8});
      break;
    case MenuBarEyes::closed:
      p.drawLine(QPointF(5, 9.6), QPointF(8.2, 9.6));
      p.drawLine(QPointF(9.8, 9.6), QPointF(13, 9.6));
      break;
  }
  // A line under the head, drawn for every eye style.
  p.drawLine(QPointF(2.2, 1.8), QPointF(15.8, 1.8));
  return image;
}

}  // namespace zulmo
