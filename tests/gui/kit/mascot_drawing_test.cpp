#include "gui/kit/mascot_drawing.h"

#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

namespace zulmo {
namespace {

const MascotShape* find(const MascotFrame& frame, std::string_view name) {
  for (const auto& shape : frame.shapes) {
    if (shape.name == name) return &shape;
  }
  return nullptr;
}

void expectNear(QPointF actual, QPointF expected) {
  EXPECT_NEAR(actual.x(), expected.x(), 1e-9);
  EXPECT_NEAR(actual.y(), expected.y(), 1e-9);
}

TEST(MascotDrawing, MotionAndEyesByState) {
  struct Case {
    std::optional<ControllerState> state;
    MascotMotion motion;
    double eyes;
    bool blinks;
  };
  const Case cases[] = {
      {ControllerState::stopped, {0.55, 0, 1.0, 0.02}, 0, false},
      {ControllerState::starting, {1.0, 8, 2.4, 0.05}, 1, false},
      {ControllerState::running, {1.0, 0, 1.7, 0.035}, 1, true},
      {ControllerState::busy, {1.0, 18, 4.0, 0.06}, 1, false},
      {ControllerState::paused, {0.5, 0, 0, 0}, 0.35, false},
      {std::nullopt, {1.0, 0, 1.7, 0.035}, 1, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mascotMotion(c.state), c.motion);
    EXPECT_EQ(mascotEyeOpenness(c.state), c.eyes);
    EXPECT_EQ(mascotBlinks(c.state), c.blinks);
  }
}

TEST(MascotDrawing, GazeReachesTwentyUnitsFromTwoHundredAway) {
  const QPointF centre(500, 300);
  struct Case {
    QPointF pointer;
    QPointF gaze;
  };
  const Case cases[] = {
      {centre, {0, 0}},                      // at the centre: nothing
      {{500.6, 300.8}, {0.06, 0.08}},        // within a point: a tenth of the offset
      {{600, 300}, {10, 0}},                 // 100 away: half the way
      {{500, 700}, {0, 20}},                 // 400 away: all of it, downward on screen
      {{500 - 240, 300 - 320}, {-12, -16}},  // 400 away diagonally, up and left
  };
  for (const auto& c : cases) expectNear(mascotGaze(c.pointer, centre), c.gaze);
}

TEST(MascotDrawing, ShapesInOrderWithTheirGeometry) {
  const auto frame =
      mascotFrame({.time = 0, .state = ControllerState::running, .gaze = {}, .lids = 1});
  std::vector<std::string_view> names;
  for (const auto& shape : frame.shapes) names.push_back(shape.name);
  EXPECT_EQ(names,
            (std::vector<std::string_view>{"left ear", "right ear", "head", "left eye", "right eye",
                                           "mouth", "desk", "left paw", "right paw", "base"}));
  EXPECT_EQ(find(frame, "head")->rect, QRectF(104, 55, 304, 300));
  EXPECT_EQ(find(frame, "head")->colour, kBlobColor);
  EXPECT_EQ(find(frame, "left eye")->rect, QRectF(182, 162, 48, 48));
  EXPECT_EQ(find(frame, "right eye")->rect, QRectF(282, 162, 48, 48));
  EXPECT_EQ(find(frame, "desk")->rect, QRectF(66, 278, 380, 152));
  EXPECT_EQ(find(frame, "desk")->radius, 42);
  EXPECT_EQ(find(frame, "base")->colour, kInkColor);
  const auto* mouth = find(frame, "mouth");
  EXPECT_EQ(mouth->kind, MascotShape::Kind::stroke);
  EXPECT_EQ(mouth->lineWidth, 18);
  EXPECT_EQ(mouth->path.pointAtPercent(0), QPointF(218, 232));
  EXPECT_EQ(mouth->path.pointAtPercent(1), QPointF(294, 232));
  // The curve bends down halfway to its control point: (218 + 2*256 + 294)/4, (232 + 2*266 +
  // 232)/4.
  expectNear(mouth->path.pointAtPercent(0.5), {256, 249});
  // At time 0 nothing moves.
  EXPECT_TRUE(frame.body.isIdentity());
}

TEST(MascotDrawing, EyesFollowGazeAndCloseDownward) {
  const QPointF gaze(-5, 3);
  auto eye = [&](double lids) {
    const auto frame = mascotFrame({.time = 0, .state = std::nullopt, .gaze = gaze, .lids = lids});
    const auto* shape = find(frame, "left eye");
    return shape ? std::optional(shape->rect) : std::nullopt;
  };
  EXPECT_EQ(eye(1), QRectF(177, 165, 48, 48));
  EXPECT_EQ(eye(0.35), QRectF(177, 165 + 0.65 * 24, 48, 48 * 0.35));
  EXPECT_EQ(eye(0), std::nullopt);  // shut: nothing drawn
}

TEST(MascotDrawing, BusyHopsAndBreathesAboutTheDeskFoot) {
  // sin(t * 4) = 1: the top of the hop, stretched by the squash amount.
  const double t = std::numbers::pi / 8;
  const auto frame =
      mascotFrame({.time = t, .state = ControllerState::busy, .gaze = {}, .lids = 1});
  QTransform expected;
  expected.translate(256, 470 - 18);
  expected.rotate(std::sin(0.9 * t) * 1.6);
  expected.scale(1.06, 0.94);
  expected.translate(-256, -470);
  EXPECT_TRUE(qFuzzyCompare(frame.body, expected));
  // The pivot itself only hops.
  expectNear(frame.body.map(QPointF(256, 470)), {256, 452});

  // Paused: no breath and no hop, only the sway.
  const auto paused =
      mascotFrame({.time = t, .state = ControllerState::paused, .gaze = {}, .lids = 1});
  expectNear(paused.body.map(QPointF(256, 470)), {256, 470});
  EXPECT_NE(paused.body.map(QPointF(256, 100)), QPointF(256, 100));
}

TEST(MascotDrawing, ReducedMotionIsStillButKeepsTheEyesOpenness) {
  const auto frame = mascotFrame({.time = 1234.5,
                                  .state = ControllerState::paused,
                                  .gaze = {15, -9},
                                  .lids = 0.35,
                                  .reduceMotion = true});
  EXPECT_TRUE(frame.body.isIdentity());
  EXPECT_EQ(find(frame, "left eye")->rect, QRectF(182, 162 + 0.65 * 24, 48, 48 * 0.35));
}

TEST(MascotDrawing, CompositionSquashesAboutTheBottomCentre) {
  const QSizeF size(76, 76);
  const QPointF bottom(38, 76);
  struct Case {
    double landing, squish, sx, sy;
  };
  const Case cases[] = {{0, 0, 1.45, 0.55}, {1, 0, 1, 1}, {1, 1, 1.28, 0.72}};
  for (const auto& c : cases) {
    const auto t = mascotComposition(size, c.landing, c.squish);
    expectNear(t.map(bottom), bottom);
    EXPECT_NEAR(t.m11(), c.sx, 1e-9);
    EXPECT_NEAR(t.m22(), c.sy, 1e-9);
  }
}

TEST(MascotDrawing, SpringsStartAtZeroOvershootAndSettleAtOne) {
  EXPECT_EQ(springProgress(0, 190, 8), 0);
  double highest = 0;
  for (double s = 0; s < 1; s += 0.01) highest = std::max(highest, springProgress(s, 190, 8));
  EXPECT_GT(highest, 1.2);  // under-damped: the landing pops past its size
  EXPECT_NEAR(springProgress(3, 190, 8), 1, 1e-3);
  EXPECT_NEAR(springProgress(3, 260, 7), 1, 1e-3);
}

int inkRows(const QImage& image, int column) {
  int rows = 0;
  for (int y = 0; y < image.height(); ++y) rows += qAlpha(image.pixel(column, y)) > 128;
  return rows;
}

TEST(MascotDrawing, MenuBarImageIsEighteenPointsWithItsEyes) {
  const auto open = menuBarImage(MenuBarEyes::open, 0, 2);
  EXPECT_EQ(open.size(), QSize(36, 36));
  EXPECT_EQ(open.deviceIndependentSize(), QSizeF(18, 18));
  EXPECT_EQ(menuBarImage(MenuBarEyes::open, 0, 1).size(), QSize(18, 18));
  // Inside the head (whose outline the ears' lines were cleared from) only the eyes are inked.
  // The left eye's column at 2x: x = 6.6 points. Open eyes are 3 points tall, wide 3.9, sleepy
  // 1.8, closed a 1.3-point line.
  const int column = 13;
  auto eyeRows = [&](MenuBarEyes eyes) {
    const auto image = menuBarImage(eyes, 0, 2);
    // Rows of the eye only: between the head's outline (y 3.3 and 14.5 points, flipped).
    int rows = 0;
    for (int y = 2 * (18 - 14) + 2; y < 2 * (18 - 3.3) - 2; ++y) {
      rows += qAlpha(image.pixel(column, y)) > 128;
    }
    return rows;
  };
  EXPECT_GT(eyeRows(MenuBarEyes::wide), eyeRows(MenuBarEyes::open));
  EXPECT_GT(eyeRows(MenuBarEyes::open), eyeRows(MenuBarEyes::sleepy));
  EXPECT_GT(eyeRows(MenuBarEyes::sleepy), 0);
  EXPECT_GT(eyeRows(MenuBarEyes::closed), 0);
  EXPECT_LE(eyeRows(MenuBarEyes::closed), 3);
  // The ground line sits at y = 1.8 points: 2 pixels from the bottom at 2x...
  const auto still = menuBarImage(MenuBarEyes::open, 0, 2);
  EXPECT_GT(qAlpha(still.pixel(18, 36 - 4)), 128);
  // ...and a bounce of -1 point moves everything 2 pixels down.
  const auto low = menuBarImage(MenuBarEyes::open, -1, 2);
  EXPECT_GT(qAlpha(low.pixel(18, 36 - 2)), 128);
  EXPECT_EQ(inkRows(low, column), inkRows(still, column));
}

}  // namespace
}  // namespace zulmo
