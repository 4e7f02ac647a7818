#pragma once
// VdirRemindersBackend: reminders kept as a vdir of iCalendar VTODO files, the layout todoman, khal
// and vdirsyncer use (docs/formats/reminders.md).
//
//   <root>/<list folder>/displayname   the list's title (the folder name when missing)
//   <root>/<list folder>/<name>.ics    one iCalendar object; each VTODO in it is one reminder
//
// A list's id is its folder name, a reminder's id its UID. Ids and names that arrive in requests
// are only ever compared with what is on disk, never joined into a path; new files are named from
// freshly generated UUIDs. Files that cannot be read or parsed are skipped.
//
// Writing goes through libical and keeps everything Zulmo does not model (categories, other alarms,
// X- properties, VTIMEZONE, other components in the file); each write replaces one file atomically.
// Properties libical itself cannot parse (invalid values, unregistered names without "X-") are
// dropped when that file is rewritten.
//
// The layout is vdir_layout.h, the iCalendar reading and writing ical_todo.h.
//
// Thread-safety: any operation may run on any thread at once. Changes are serialised by one mutex;
// readers take no lock, since every file is replaced by a rename and so is always whole.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcpkit/core/setting_key.h"
#include "mcpkit/core/setting_keys.h"
#include "mcpkit/core/time_format.h"
#include "mcpkit/integrations/reminders/reminders_backend.h"
#include "mcpkit/integrations/reminders/reminders_provider.h"

namespace zulmo {

class VdirRemindersBackend : public RemindersBackend {
 public:
  // The title of the list that requestAccess creates and that new reminders go to by default.
  static constexpr std::string_view defaultListTitle = "Reminders";

  // The root when the setting is unset: the app folder plus "Reminders"
  // ($XDG_DATA_HOME/Zulmo/Reminders).
  static std::filesystem::path defaultRoot();
  // The settings key that holds the root folder; unset, it is defaultRoot().
  static inline const SettingKey<std::filesystem::path>& rootKey = SettingKeys::remindersPath;

  // Where the lists are, asked at the start of every operation (the app reads rootKey).
  using Root = std::function<std::filesystem::path()>;

  // `now` stamps DTSTAMP, LAST-MODIFIED, CREATED and completion dates.
  explicit VdirRemindersBackend(std::filesystem::path root, NowFunction now = systemNow);
  // A relative root fails every operation with a message that names it.
  explicit VdirRemindersBackend(Root root, NowFunction now = systemNow);

  // notRequested while the root does not exist; granted when it is a folder this process may read
  // and write; denied otherwise.
  PermissionState permissionState() override;
  // Creates a missing root (0700) with one list titled "Reminders", then reports the state.
  PermissionState requestAccess() override;

  std::vector<ReminderList> lists() override;
  std::vector<ReminderItem> reminders(const std::optional<std::string>& inList,
                                      std::optional<bool> completed) override;
  // Without a list: the list titled "Reminders", else the first list, else a new "Reminders" list.
  ReminderItem add(const ReminderEdits& edits, const std::optional<std::string>& inList) override;
  ReminderItem complete(const std::string& id) override;
  ReminderItem uncomplete(const std::string& id) override;
  // Removes the file, or only the reminder's VTODO when the file holds more.
  void remove(const std::string& id) override;
  ReminderItem edit(const std::string& id, const ReminderEdits& edits) override;

 private:
  // root_(), refused when relative.
  std::filesystem::path checkedRoot() const;
  void ensureAccess(const std::filesystem::path& root);
  ReminderItem change(const std::string& id, const ReminderEdits* edits,
                      std::optional<bool> completed);

  Root root_;
  NowFunction now_;
  std::mutex writeMutex_;
};

// The reminders in the text of one .ics file, in file order, as reminders() shows them from a list
// titled `listTitle`: each VTODO with a UID that does not override one occurrence. Text libical
// cannot read gives none. Pure: reads no file.
std::vector<ReminderItem> readReminderItems(const std::string& icsText,
                                            const std::string& listTitle);

// The reminders provider on a vdir at a fixed `root`; `defaultList` is asked at each add_reminder
// without a list.
std::shared_ptr<RemindersProvider> makeVdirRemindersProvider(
    std::filesystem::path root, RemindersProvider::DefaultList defaultList);

}  // namespace zulmo
