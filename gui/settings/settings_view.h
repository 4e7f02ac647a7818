#pragma once
// SettingsView: the settings window (720 x 520): a searchable sidebar of the six fixed panes and
// the integrations beside the selected pane. Each pane exists only while it is shown, so its
// refresh loop runs only then; hiding the window drops it too.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QString>
#include <QWidget>

#include "gui/settings/integration.h"
#include "gui/settings/settings_context.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QVBoxLayout;

namespace zulmo {

class ControllerBridge;

struct Pane {
  enum class Kind { integration, general, stats, activity, connections, network, about };
  Kind kind = Kind::general;
  std::string id;  // the integration's id for Kind::integration
  bool operator==(const Pane&) const = default;
};

struct FixedPane {
  QString title;
  QString symbol;
  QColor color;
  Pane pane;
  // General, Stats, Activity, Connections, Network, About.
  static const std::vector<FixedPane>& all();
};

// What the sidebar lists for a search text.
struct SidebarContent {
  std::vector<FixedPane> fixed;
  std::vector<Integration> integrations;
  bool empty() const { return fixed.empty() && integrations.empty(); }
};
// The search trimmed; empty lists everything, else the titles and names that contain it and the
// panes holding a setting one of whose words starts with it ("port", "folder", "volume"), ignoring
// case as the user's locale does.
SidebarContent sidebarContent(const QString& query);

class SettingsView : public QWidget {
  Q_OBJECT

 public:
  // With the user's own files (SettingsContext::standard()).
  explicit SettingsView(ControllerBridge& bridge, QWidget* parent = nullptr);
  SettingsView(ControllerBridge& bridge, SettingsContext context, QWidget* parent = nullptr);
  ~SettingsView() override;

  std::optional<Pane> selection() const { return selection_; }
  void select(std::optional<Pane> pane);
  QLineEdit* searchField() const { return search_; }
  QListWidget* sidebar() const { return rows_; }
  QLabel* noResults() const { return noResults_; }
  // The pane in the detail area; null while the window is hidden or for an unknown integration.
  QWidget* currentPane() const { return pane_; }
  // The titles the sidebar lists, "Integrations" heading included, top to bottom.
  QStringList sidebarTitles() const;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void fillSidebar();
  // The sidebar's width and the window's default and least size, for the font in force.
  void fitToFont();
  void showPane();
  void dropPane();

  ControllerBridge& bridge_;
  std::shared_ptr<const SettingsContext> context_;
  std::optional<Pane> selection_ = Pane{};
  QLineEdit* search_;
  QWidget* sidebar_;
  QListWidget* rows_;
  QLabel* noResults_;
  QWidget* detail_;
  QVBoxLayout* detailLayout_;
  QWidget* pane_ = nullptr;
};

}  // namespace zulmo
