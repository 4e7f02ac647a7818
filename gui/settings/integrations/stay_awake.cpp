/*
 * Describes the stay-awake integration. Its page gets one extra section from addLength: a combo
 * box of fixed lengths whose item data is the length in minutes. The box is preset from the stored
 * default-minutes setting. A user's pick is written back to that setting through the settings
 * context, which is also told of the unsaved result.
 */
#include <utility>
#include <vector>

#include <QComboBox>

#include "gui/settings/form.h"
#include "gui/settings/integrations/integrations.h"
#include "gui/settings/settings_context.h"
#include "mcpkit/core/setting_keys.h"
#include "mcpkit/stores/settings.h"

namespace zulmo {

namespace {

// The length a keep-awake request without one lasts.
IntegrationSections* addLength(IntegrationPage& page) {
  // Made with the form as its argument and used as the connection's context object below, so the
  // slot is dropped when this object is destroyed.
  auto* sections = new IntegrationSections(&page.form);
  auto* section = page.form.addSection();
  auto* picker = new QComboBox;
  picker->setAccessibleName(QStringLiteral("Stay awake for"));
  // Each item's data is its length in minutes. Picking "2 hours" stores 120 under the
  // default-minutes key.
  for (const auto& [text, minutes] : std::vector<std::pair<const char*, int>>{{"30 minutes", 30},
                                                                              {"1 hour", 60},
                                                                              {"2 hours", 120},
                                                                              {"4 hours", 240},
                                                                              {"8 hours", 480}}) {
    picker->addItem(QString::fromUtf8(text), minutes);
  }
  const auto& settings = *page.context->settings;
  // A stored length that is none of the choices (set by other means) selects none.
  picker->setCurrentIndex(
      picker->findData(static_cast<int>(settings.get(SettingKeys::awakeDefaultMinutes))));
  section->addRow(QStringLiteral("Stay awake for"), picker);
  section->setFooter(QStringLiteral(
      "Used when an app asks to keep this computer awake without saying for how long."));
  // activated fires only on a user's choice, not on the setCurrentIndex above, so opening the page
  // writes nothing back.
  QObject::connect(
      picker, &QComboBox::activated, sections, [picker, context = page.context](int index) {
        context->reportUnsaved(
            picker, context->settings->set(SettingKeys::awakeDefaultMinutes,
                                           std::int64_t{picker->itemData(index).toInt()}));
      });
  return sections;
}

}  // namespace

Integration stayAwakeIntegration() {
  return {
      .id = "awake",
      .name = QStringLiteral("Stay Awake"),
      .icon = QStringLiteral("cup.and.saucer"),
      .color = Palette::indigo,
      .blurb = QStringLiteral("Lets an app keep this computer from falling asleep while a long "
                              "job finishes, or check whether it is."),
      .sampleQuery = QStringLiteral("Is Zulmo keeping my computer awake right now?"),
      .permission = {},
      .privacySettings = {},
      .sections = addLength,
  };
}

}  // namespace zulmo
