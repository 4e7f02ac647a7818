#pragma once
// The mascot as pure drawing functions: what to draw for a moment (time, state, gaze, lids) and
// the small menu-bar image. No widget, no clock: the Mascot widget and the tray icon feed them,
// tests read their shapes and transforms.
//
// Design space: 512 x 512, origin at the top left, y downward.

#include <optional>
#include <string_view>
#include <vector>

#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QTransform>

#include "app/controller_state.h"
#include "gui/kit/palette.h"

class QPainter;

namespace zulmo {

inline constexpr QColor kBlobColor = Palette::accent;
inline constexpr QColor kInkColor = Palette::ink;

// How the creature moves in a state; a decorative mascot (no state) moves as `running` does.
struct MascotMotion {
  double opacity;
  double bounce;  // design units
  double speed;   // radians per second
  double squash;
  bool operator==(const MascotMotion&) const = default;
};
MascotMotion mascotMotion(std::optional<ControllerState> state);
// How open the eyes are in a state: 0 shut, 1 fully open.
double mascotEyeOpenness(std::optional<ControllerState> state);
// Blinks happen in these states only.
bool mascotBlinks(std::optional<ControllerState> state);

// The eyes' offset in design units towards `pointer`, both in screen coordinates (Qt's: y grows
// downward, as in design space). Up to 20 units, the whole distance from 200 away.
QPointF mascotGaze(QPointF pointer, QPointF centre);

// One moment of the creature.
struct MascotPose {
  double time = 0;  // seconds since 1 January 2001; ignored under reduced motion
  std::optional<ControllerState> state;
  QPointF gaze;       // from mascotGaze(); ignored under reduced motion
  double lids = 1.0;  // 0 shut ... 1 open
  bool reduceMotion = false;
};

struct MascotShape {
  enum class Kind { ellipse, stroke, roundedRect };
  std::string_view name;  // "left ear", "head", "mouth", ...
  Kind kind;
  QRectF rect;           // ellipses and rounded rectangles
  double radius = 0;     // rounded rectangles
  QPainterPath path;     // strokes
  double lineWidth = 0;  // strokes, with rounded ends
  QColor colour;
};

struct MascotFrame {
  QTransform body;                  // sway, breath and hop, in design space
  std::vector<MascotShape> shapes;  // in drawing order, in the body's coordinates
};
MascotFrame mascotFrame(const MascotPose& pose);

// The view's own transforms about its bottom centre: the landing squash (`landing` 0 flat ... 1
// landed; a spring may overshoot) and the click squash (`squish` 0 ... 1 squished).
QTransform mascotComposition(QSizeF size, double landing, double squish);

// Draws the frame filling `size` at the state's opacity times `opacity`.
void paintMascot(QPainter& painter, QSizeF size, const MascotFrame& frame,
                 const QTransform& composition, double opacity);

// A critically or under-damped spring (mass 1) from 0 towards 1 at rest, `seconds` after release.
double springProgress(double seconds, double stiffness, double damping);

// The small image for the tray: eyes and bounce chosen by the icon.
enum class MenuBarEyes { open, wide, sleepy, closed };
// 18 x 18 points at `devicePixelRatio` (36 pixels at 2), drawn in `ink` on transparency.
QImage menuBarImage(MenuBarEyes eyes, double bounce, double devicePixelRatio,
                    const QColor& ink = Qt::black);

}  // namespace zulmo
