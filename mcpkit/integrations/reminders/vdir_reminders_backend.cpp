#include "mcpkit/integrations/reminders/vdir_reminders_backend.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "mcpkit/integrations/reminders/ical_todo.h"
#include "mcpkit/integrations/reminders/vdir_layout.h"
#include "mcpkit/platform/atomic_file.h"
#include "mcpkit/platform/checked_replace.h"
#include "mcpkit/platform/posix_error.h"
#include "mcpkit/platform/random.h"
#include "mcpkit/stores/app_paths.h"

namespace zulmo {
namespace {

namespace fs = std::filesystem;
using ical::ComponentPtr;

// A reminder found on disk: its list, its file parsed, and its VTODO inside that parse.
struct Located {
  ListFolder folder;
  fs::path file;
  FileRead read;  // the bytes and the identity of the version parsed
  ComponentPtr root;
  icalcomponent* todo = nullptr;  // owned by root
};

// A random (version 4) UUID.
std::string newUUID() {
  try {
    return randomUUID();
  } catch (const std::system_error&) {
    throw std::runtime_error("Zulmo could not create an id for the reminder.");
  }
}

[[noreturn]] void failSaving(const char* what, std::error_code error) {
  throw std::runtime_error(std::string("Zulmo could not ") + what + ": " + error.message() + ".");
}

void writeCalendar(const fs::path& file, icalcomponent* root, fs::perms mode) {
  if (auto error = writeFileAtomically(file, ical::serialize(root), mode)) {
    failSaving("save the reminder", error);
  }
}

fs::perms modeOf(const fs::path& file) {
  std::error_code error;
  const auto status = fs::status(file, error);
  return error ? kNewFileMode : (status.permissions() & fs::perms::mask);
}

// Finds the reminder whose UID is `id`. Files whose text contains the id are parsed first, which
// finds nearly every reminder without parsing the whole vdir; the rest (a UID that is folded or
// escaped in the file) are parsed only when that finds nothing.
std::optional<Located> locate(const std::vector<ListFolder>& folders, const std::string& id) {
  if (id.empty()) return std::nullopt;
  for (const bool containsId : {true, false}) {
    for (const auto& folder : folders) {
      for (const auto& file : scanReminderFiles(folder.path)) {
        auto read = readRegularFile(file, kMaxReminderFileBytes);
        if (!read || (read->bytes.find(id) != std::string::npos) != containsId) continue;
        ComponentPtr root = ical::parseCalendar(read->bytes);
        if (!root) continue;
        for (icalcomponent* todo : ical::reminderTodos(root.get())) {
          if (ical::uidOf(todo) != id) continue;
          Located found{folder, file, std::move(*read), std::move(root), todo};
          return found;
        }
      }
    }
  }
  return std::nullopt;
}

// Refuses to rewrite or delete a file whose parse left part of it out.
void checkWhole(const Located& found) {
  if (auto why = ical::unreadPart(found.read.bytes, found.root.get())) {
    throw RemindersError::fileNotWhole(found.file.filename().string(), *why);
  }
}

// Whether the file is still the version read; checked just before it is replaced or removed.
bool unchanged(const Located& found) {
  return identityOf(found.file) == std::optional<FileIdentity>(found.read.identity);
}

// Replaces the file with `text` while it is still the version read; false when another program
// wrote it since (its version stays). A write that fails throws.
bool replaceAsRead(const Located& found, const std::string& text) {
  bool replaced = false;
  const auto asRead = [&found](const fs::path&, const struct stat& info) {
    return identityFrom(info) == found.read.identity;
  };
  if (auto error = replaceFileIfUnchanged(found.file, text, modeOf(found.file), asRead, replaced)) {
    failSaving("save the reminder", error);
  }
  return replaced;
}

// Runs `attempt` (read, change, write), which returns false when the file changed under it; then
// reads again and retries once, then gives up with a clear failure.
template <class Attempt>
auto withRetry(const std::string& id, Attempt attempt) {
  for (int tries = 0; tries < 2; ++tries) {
    if (auto result = attempt()) return *result;
  }
  throw RemindersError::changedMeanwhile(id);
}

}  // namespace

std::vector<ReminderItem> readReminderItems(const std::string& icsText,
                                            const std::string& listTitle) {
  ical::ensureLibical();
  std::vector<ReminderItem> items;
  ComponentPtr root = ical::parseCalendar(icsText);
  if (!root) return items;
  for (icalcomponent* todo : ical::reminderTodos(root.get())) {
    items.push_back(ical::toItem(todo, listTitle));
  }
  return items;
}

fs::path VdirRemindersBackend::defaultRoot() { return rootKey.fallback(); }

VdirRemindersBackend::VdirRemindersBackend(fs::path root, NowFunction now)
    : VdirRemindersBackend(Root([root = std::move(root)] { return root; }), std::move(now)) {}

VdirRemindersBackend::VdirRemindersBackend(Root root, NowFunction now)
    : root_(std::move(root)), now_(std::move(now)) {
  ical::ensureLibical();
}

fs::path VdirRemindersBackend::checkedRoot() const {
  fs::path root = root_();
  if (!root.is_absolute()) {
    throw std::runtime_error("Zulmo's reminders folder \"" + root.string() +
                             "\" is not a full path. Set remindersPath to a path that starts "
                             "with / or ~/.");
  }
  return root;
}

PermissionState VdirRemindersBackend::permissionState() {
  const fs::path root = root_();
  if (!root.is_absolute()) return PermissionState::denied;
  return vdirRootState(root);
}

PermissionState VdirRemindersBackend::requestAccess() {
  const fs::path root = root_();
  if (!root.is_absolute()) return PermissionState::denied;
  std::lock_guard lock(writeMutex_);
  if (vdirRootState(root) == PermissionState::notRequested && !createDirectories(root)) {
    createListFolder(root, defaultListTitle);
  }
  return vdirRootState(root);
}

void VdirRemindersBackend::ensureAccess(const fs::path& root) {
  switch (vdirRootState(root)) {
    case PermissionState::granted:
      return;
    case PermissionState::notRequested:
      if (requestAccess() == PermissionState::granted) return;
      throw RemindersError::accessDenied();
    default:
      throw RemindersError::accessDenied();
  }
}

std::vector<ReminderList> VdirRemindersBackend::lists() {
  const fs::path root = checkedRoot();
  ensureAccess(root);
  std::vector<ReminderList> result;
  for (auto& folder : scanListFolders(root)) result.push_back(std::move(folder.list));
  return result;
}

std::vector<ReminderItem> VdirRemindersBackend::reminders(const std::optional<std::string>& inList,
                                                          std::optional<bool> completed) {
  const fs::path root = checkedRoot();
  ensureAccess(root);
  std::vector<ListFolder> folders = scanListFolders(root);
  if (inList) folders = {findListFolder(folders, *inList)};
  std::vector<ReminderItem> items;
  for (const auto& folder : folders) {
    for (const auto& file : scanReminderFiles(folder.path)) {
      auto read = readRegularFile(file, kMaxReminderFileBytes);
      if (!read) continue;
      for (ReminderItem& item : readReminderItems(read->bytes, folder.list.title)) {
        // A cancelled reminder is not open, nor done.
        if (completed && (item.isCompleted != *completed || item.isCancelled)) continue;
        items.push_back(std::move(item));
      }
    }
  }
  return items;
}

ReminderItem VdirRemindersBackend::add(const ReminderEdits& edits,
                                       const std::optional<std::string>& inList) {
  const fs::path root = checkedRoot();
  ensureAccess(root);
  std::lock_guard lock(writeMutex_);
  const std::vector<ListFolder> folders = scanListFolders(root);
  ListFolder folder;
  if (inList) {
    folder = findListFolder(folders, *inList);
  } else {
    auto named = std::find_if(folders.begin(), folders.end(),
                              [](const ListFolder& f) { return f.list.title == defaultListTitle; });
    if (named != folders.end()) {
      folder = *named;
    } else if (!folders.empty()) {
      folder = folders.front();
    } else {
      // A root without lists (emptied by hand or by a sync tool): start the default list again.
      if (auto error = createListFolder(root, defaultListTitle)) {
        failSaving("create the Reminders list", error);
      }
      folder.path = root / kDefaultListFolder;
      folder.list = {std::string(kDefaultListFolder), std::string(defaultListTitle)};
    }
  }

  const TimePoint now = now_();
  const ComponentPtr calendar = ical::newCalendar();
  const std::string uid = newUUID();
  icalcomponent* todo = ical::addNewTodo(calendar.get(), uid, now);
  ical::applyEdits(todo, edits);
  ical::stamp(todo, now);
  ical::addMissingZones(calendar.get());

  fs::path file = folder.path / (uid + ".ics");
  std::error_code existsError;
  while (fs::exists(file, existsError)) file = folder.path / (newUUID() + ".ics");
  writeCalendar(file, calendar.get(), kNewFileMode);
  return ical::toItem(todo, folder.list.title);
}

ReminderItem VdirRemindersBackend::change(const std::string& id, const ReminderEdits* edits,
                                          std::optional<bool> completed) {
  const fs::path root = checkedRoot();
  ensureAccess(root);
  std::lock_guard lock(writeMutex_);
  return withRetry(id, [&]() -> std::optional<ReminderItem> {
    auto found = locate(scanListFolders(root), id);
    if (!found) throw RemindersError::reminderNotFound(id);
    checkWhole(*found);
    if (completed == std::optional<bool>(true)) {
      const ReminderItem current = ical::toItem(found->todo, found->folder.list.title);
      if (current.isCancelled) throw RemindersError::cancelled(current.title);
    }
    const TimePoint now = now_();
    if (edits) ical::applyEdits(found->todo, *edits);
    // Completing a repeating reminder keeps this occurrence as done and continues the series in
    // a reminder of its own, as todoman does, so that every client sees the next one due.
    ComponentPtr next;
    std::string nextUid;
    if (completed == std::optional<bool>(true) &&
        !ical::toItem(found->todo, found->folder.list.title).isCompleted) {
      nextUid = newUUID();
      next = ical::splitOffNextOccurrence(found->todo, nextUid, now);
    }
    if (completed) ical::setCompleted(found->todo, *completed, now);
    ical::stamp(found->todo, now);
    ical::wrapInCalendar(found->root);
    ical::addMissingZones(found->root.get());
    if (next) ical::addMissingZones(next.get());
    const std::string text = ical::serialize(found->root.get());
    if (!replaceAsRead(*found, text)) return std::nullopt;
    if (next) {
      fs::path nextFile = found->folder.path / (nextUid + ".ics");
      std::error_code existsError;
      while (fs::exists(fs::symlink_status(nextFile, existsError))) {
        nextFile = found->folder.path / (newUUID() + ".ics");
      }
      writeCalendar(nextFile, next.get(), kNewFileMode);
    }
    return ical::toItem(found->todo, found->folder.list.title);
  });
}

ReminderItem VdirRemindersBackend::complete(const std::string& id) {
  return change(id, nullptr, true);
}

ReminderItem VdirRemindersBackend::uncomplete(const std::string& id) {
  return change(id, nullptr, false);
}

ReminderItem VdirRemindersBackend::edit(const std::string& id, const ReminderEdits& edits) {
  return change(id, &edits, std::nullopt);
}

void VdirRemindersBackend::remove(const std::string& id) {
  const fs::path root = checkedRoot();
  ensureAccess(root);
  std::lock_guard lock(writeMutex_);
  withRetry(id, [&]() -> std::optional<bool> {
    auto found = locate(scanListFolders(root), id);
    if (!found) throw RemindersError::reminderNotFound(id);
    checkWhole(*found);
    bool keepFile = false;
    if (found->todo != found->root.get()) {
      // Whatever else the file holds stays.
      ical::removeTodos(found->root.get(), id);
      keepFile = ical::hasContent(found->root.get());
    }
    const std::string text = keepFile ? ical::serialize(found->root.get()) : std::string();
    if (keepFile) {
      if (!replaceAsRead(*found, text)) return std::nullopt;
    } else if (!unchanged(*found)) {
      return std::nullopt;
    } else if (::unlink(found->file.c_str()) != 0 && errno != ENOENT) {
      failSaving("delete the reminder", posixError(errno));
    }
    return true;
  });
}

std::shared_ptr<RemindersProvider> makeVdirRemindersProvider(
    fs::path root, RemindersProvider::DefaultList defaultList) {
  return std::make_shared<RemindersProvider>(
      std::make_shared<VdirRemindersBackend>(std::move(root)), std::move(defaultList));
}

}  // namespace zulmo
