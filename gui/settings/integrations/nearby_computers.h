#pragma once
// The Nearby Computers integration's sections: its switch, the announcement switch, and the
// computers on this network to pair with, looked for while the page is on screen.

#include <optional>
#include <string>
#include <vector>

#include <QString>
#include <QStringList>
#include <QTimer>

#include "gui/settings/integration.h"

class QCheckBox;
class QLabel;

namespace zulmo {

class FormSection;

// The computers the page lists: the paired ones, then the discovered ones whose name (in lower
// case) is not a paired one's.
struct NearbyMacRows {
  std::vector<std::string> paired;
  std::vector<std::string> unpaired;
};
NearbyMacRows nearbyMacRows(const std::vector<std::string>& paired,
                            const std::vector<std::string>& discovered);
// The code typed into the pairing dialog, trimmed of white space and line ends; nothing when blank.
std::optional<std::string> pairingKey(const QString& typed);
// What the pairing dialog says under the pasted code: the name and address that will be saved
// (usable), or why the text cannot be used (a code for another computer than `chosen`, no code).
struct PairingSummary {
  QString text;
  bool usable = false;
};
PairingSummary pairingSummary(const QString& typed, const QString& chosen);

class NearbyComputersSections : public IntegrationSections {
 public:
  explicit NearbyComputersSections(IntegrationPage& page);
  ~NearbyComputersSections() override;

  // The rows as shown ("No other computers ..." alone when empty).
  QStringList rows() const;
  QCheckBox* useSwitch() const { return use_; }
  QCheckBox* advertiseSwitch() const { return advertise_; }
  // "This computer is not announced …", while it shows.
  QLabel* unannouncedNote() const { return unannounced_; }
  FormSection* computersSection() const { return computers_; }

  void update(const ControllerSnapshot& snapshot) override;
  void shown(bool on) override;

 private:
  void showComputers();
  // Looks for nearby computers while the page is on screen.
  void watch(bool on);

  ControllerBridge& bridge_;
  QCheckBox* use_;
  QCheckBox* advertise_;
  QLabel* unannounced_;
  FormSection* computers_;
  QTimer loop_;
  bool watching_ = false;
  bool pairing_ = false;  // the pairing dialog is open: its row must not be rebuilt under it
  std::vector<std::string> shownPaired_, shownFound_, shownPairAgain_;
  std::optional<std::string> shownProblem_;
  bool filled_ = false;
};

}  // namespace zulmo
