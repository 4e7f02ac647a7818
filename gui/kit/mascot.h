#pragma once
// Mascot: Zulmo's character, drawn in code, showing the server's state (or none, as decoration).

#include <optional>

#include <QWidget>

#include "app/server_controller.h"

namespace zulmo {

class Mascot : public QWidget {
  Q_OBJECT

 public:
  // Fills the size it is given (44, 60, 72 or 76 points square).
  explicit Mascot(std::optional<ControllerState> state = std::nullopt, QWidget* parent = nullptr);

  std::optional<ControllerState> state() const { return state_; }
  void setState(std::optional<ControllerState> state);
  // A watermark does not follow the pointer and is drawn at the given opacity (0.06).
  void setWatermark(double opacity);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::optional<ControllerState> state_;
  std::optional<double> watermark_;
};

}  // namespace zulmo
