/*
 * Implements the default-choice section as a DefaultChoice object whose Qt parent is the page's
 * form. Building it adds a section and a combo box to the form. Each user pick is written straight
 * to the settings store. On each snapshot update the section shows only while access is granted,
 * and the picker is refilled only when the controller's choice list differs from the one last
 * shown.
 */
#include "gui/settings/integrations/default_choice.h"

#include <QComboBox>
#include <QSignalBlocker>

#include "gui/kit/controller_bridge.h"
#include "gui/settings/form.h"
#include "gui/settings/settings_context.h"
#include "mcpkit/stores/settings.h"

namespace zulmo {

namespace {

class DefaultChoice : public IntegrationSections {
 public:
  DefaultChoice(IntegrationPage& page, std::string id, const SettingKey<std::string>& key,
                const QString& label, const QString& footer)
      : IntegrationSections(&page.form),
        context_(page.context),
        id_(std::move(id)),
        key_(&key),
        section_(page.form.addSection()),
        picker_(new QComboBox) {
    picker_->setAccessibleName(label);
    section_->addRow(label, picker_);
    section_->setFooter(footer);
    // activated fires only on user picks, not on setCurrentIndex, so refilling in update() never
    // writes a setting. The stored value is the picked item's data: empty for "Ask the app to
    // choose", otherwise the choice's own name.
    connect(picker_, &QComboBox::activated, this, [this](int index) {
      context_->reportUnsaved(
          picker_,
          context_->settings->set(*key_, picker_->itemData(index).toString().toStdString()));
    });
  }

  void update(const ControllerSnapshot& snapshot) override {
    section_->setVisible(snapshot.permission(id_) == PermissionState::granted);
    const auto& choices = snapshot.choices(id_);
    // filled_ makes the first update fill the picker even with no choices, since shown_ starts
    // empty. A first snapshot with no choices still gets the single "Ask the app to choose" item.
    if (filled_ && choices == shown_) return;
    filled_ = true;
    shown_ = choices;
    // One choice per entry, after "Ask the app to choose" (stored as empty text); the stored value
    // selected, or no choice at all when it is none of them.
    const QSignalBlocker blocker(picker_);
    picker_->clear();
    picker_->addItem(QStringLiteral("Ask the app to choose"), QString());
    for (const auto& name : shown_) {
      picker_->addItem(QString::fromStdString(name), QString::fromStdString(name));
    }
    // findData returns -1 when the stored name is not among the items, which leaves the picker
    // with no current item.
    picker_->setCurrentIndex(
        picker_->findData(QString::fromStdString(context_->settings->get(*key_))));
  }

 private:
  std::shared_ptr<const SettingsContext> context_;
  std::string id_;
  const SettingKey<std::string>*
      key_;  // declared beside its provider, lives as long as the program
  FormSection* section_;
  QComboBox* picker_;
  std::vector<std::string> shown_;
  bool filled_ = false;
};

}  // namespace

IntegrationSections* addDefaultChoice(IntegrationPage& page, std::string id,
                                      const SettingKey<std::string>& key, const QString& label,
                                      const QString& footer) {
  return new DefaultChoice(page, std::move(id), key, label, footer);
}

}  // namespace zulmo
