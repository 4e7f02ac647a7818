/*
 * Describes the system integration. Its page gets one extra section: a checkbox preset from the
 * allow-shutdown setting. Each toggle writes the new state to that setting through the settings
 * context and reports the result as unsaved against the checkbox.
 */
#include <QCheckBox>

#include "gui/settings/form.h"
#include "gui/settings/integrations/integrations.h"
#include "gui/settings/settings_context.h"
#include "mcpkit/core/setting_keys.h"
#include "mcpkit/stores/settings.h"

namespace zulmo {

namespace {

// The switch of the tools that restart and shut down the computer.
IntegrationSections* addShutdownSwitch(IntegrationPage& page) {
  auto* sections = new IntegrationSections(&page.form);
  auto* section = page.form.addSection();
  auto* shutdown = new QCheckBox(QStringLiteral("Allow restart and shutdown"));
  shutdown->setAccessibleName(shutdown->text());
  // The box is checked before the toggled connection below is made. toggled also fires on
  // setChecked, so the opposite order would write the stored value back as soon as the page is
  // built.
  shutdown->setChecked(page.context->settings->get(SettingKeys::systemAllowShutdown));
  section->addRow(shutdown);
  section->setFooter(QStringLiteral(
      "Off by default. While this is off, apps cannot restart or shut down this computer."));
  // The sections object is the context of the connection, so the slot goes away with it.
  QObject::connect(shutdown, &QCheckBox::toggled, sections,
                   [shutdown, context = page.context](bool on) {
                     context->reportUnsaved(
                         shutdown, context->settings->set(SettingKeys::systemAllowShutdown, on));
                   });
  return sections;
}

}  // namespace

Integration systemIntegration() {
  return {
      .id = "system",
      .name = QStringLiteral("System"),
      .icon = QStringLiteral("power"),
      .color = Palette::red,
      .blurb = QStringLiteral(
          "Lets an app lock the screen, sleep this computer, set the volume, switch light or "
          "dark, and empty the Trash. Restart and shutdown stay off until you turn them on below."),
      .sampleQuery = QStringLiteral("Lock my computer's screen."),
      .permission = {},
      .privacySettings = {},
      .sections = addShutdownSwitch,
  };
}

}  // namespace zulmo
