#pragma once
// The section of an integration's default choice (the list new reminders go to, the folder new
// notes go to): a picker of "Ask the app to choose" and the controller's choices for the
// integration, shown while its access is granted; a pick is stored under the setting key.

#include <string>

#include <QString>

#include "gui/settings/integration.h"
#include "mcpkit/core/setting_key.h"

class QComboBox;

namespace zulmo {

// `label` names the picker (its accessible name too); `footer` says when the choice is used.
IntegrationSections* addDefaultChoice(IntegrationPage& page, std::string id,
                                      const SettingKey<std::string>& key, const QString& label,
                                      const QString& footer);

}  // namespace zulmo
