/*
 * Describes the Local AI integration, whose only addition to its page is the local model section,
 * attached through its sections builder.
 */
#include "gui/settings/integrations/integrations.h"
#include "gui/settings/setting_rows.h"

namespace zulmo {

Integration localAIIntegration() {
  Integration localAI{
      .id = "appleintelligence",
      .name = QString::fromUtf8("Local AI"),
      .icon = QStringLiteral("apple.intelligence"),
      .color = TileColor::purple,
      .blurb = QString::fromUtf8("Lets an app ask the local AI model on this computer. The "
                                 "question and the answer stay on this computer."),
      .sampleQuery = QString::fromUtf8("Ask my computer's own AI to write a haiku about my day."),
      .permission = {},
      .privacySettings = {},
      .sections = {},
  };
  // The builder adds its rows to the page and returns null, because nothing here needs snapshot
  // updates or show and hide notices. The detail page skips those calls when sections_ is null.
  localAI.sections = [](IntegrationPage& page) -> IntegrationSections* {
    addLocalModelSection(page);
    return nullptr;
  };
  return localAI;
}

}  // namespace zulmo
