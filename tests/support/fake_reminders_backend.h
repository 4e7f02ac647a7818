/*
 * Stands in for RemindersBackend in tests. Each operation first appends a Call to a log, then runs
 * the optional failure hook, then answers from the public listsOnDisk and items. List arguments
 * match by id or title and are turned into the title that items store. Unknown lists and reminder
 * ids throw RemindersError, and calls() and lastCall() read the log under the mutex.
 */
#pragma once
// A scriptable RemindersBackend for tests of the reminders tools: it records every call and
// answers from a small in-memory set of lists and reminders.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "mcpkit/integrations/reminders/reminders_backend.h"

namespace zulmo::test {

class FakeRemindersBackend : public RemindersBackend {
 public:
  struct Call {
    std::string
        operation;  // "lists", "reminders", "add", "complete", "uncomplete", "remove", "edit"
    std::optional<std::string> list;
    std::optional<bool> completed;
    std::string id;
    ReminderEdits edits;
  };

  PermissionState state = PermissionState::granted;
  std::vector<ReminderList> listsOnDisk{{"work", "Work"}, {"home", "Home"}};
  std::vector<ReminderItem> items;
  // When set, every store operation throws it.
  std::function<void()> failure;

  PermissionState permissionState() override { return state; }
  // Only notRequested turns into granted; denied and other states stay, so a test can script a
  // refused request.
  PermissionState requestAccess() override {
    if (state == PermissionState::notRequested) state = PermissionState::granted;
    return state;
  }

  std::vector<ReminderList> lists() override {
    record("lists");
    return listsOnDisk;
  }

  std::vector<ReminderItem> reminders(const std::optional<std::string>& inList,
                                      std::optional<bool> completed) override {
    // The call is recorded before any filtering, so a failure or an unknown list still leaves it
    // in the log.
    record("reminders", inList, completed);
    std::vector<ReminderItem> result;
    // Items carry the list title, so the argument, id or title, is mapped to a title first; an
    // unknown list throws before any item is read.
    const std::string title = inList ? listTitle(*inList) : "";
    for (const auto& item : items) {
      if (inList && item.list != title) continue;
      if (completed && item.isCompleted != *completed) continue;
      result.push_back(item);
    }
    return result;
  }

  ReminderItem add(const ReminderEdits& edits, const std::optional<std::string>& inList) override {
    record("add", inList, std::nullopt, "", edits);
    ReminderItem item;
    // added_ counts up from zero, so the first added item is "new-1" and the second "new-2".
    item.id = "new-" + std::to_string(++added_);
    item.title = edits.title.value_or("");
    // With no list the item goes to the first list, "Work" with the default listsOnDisk.
    item.list = inList ? listTitle(*inList) : listsOnDisk.front().title;
    std::lock_guard lock(mutex_);
    items.push_back(item);
    return item;
  }

  ReminderItem complete(const std::string& id) override {
    record("complete", std::nullopt, std::nullopt, id);
    return setCompleted(id, true);
  }
  ReminderItem uncomplete(const std::string& id) override {
    record("uncomplete", std::nullopt, std::nullopt, id);
    return setCompleted(id, false);
  }
  void remove(const std::string& id) override {
    record("remove", std::nullopt, std::nullopt, id);
    // find() throws reminderNotFound for an unknown id.
    find(id);
  }
  ReminderItem edit(const std::string& id, const ReminderEdits& edits) override {
    record("edit", std::nullopt, std::nullopt, id, edits);
    return find(id);
  }

  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  Call lastCall() const {
    std::lock_guard lock(mutex_);
    // An empty log gives a default Call with an empty operation.
    return calls_.empty() ? Call{} : calls_.back();
  }

 private:
  void record(std::string operation, std::optional<std::string> list = std::nullopt,
              std::optional<bool> completed = std::nullopt, std::string id = "",
              ReminderEdits edits = {}) {
    Call call;
    call.operation = std::move(operation);
    call.list = std::move(list);
    call.completed = completed;
    call.id = std::move(id);
    call.edits = std::move(edits);
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(std::move(call));
    }
    // The hook runs after the call is logged, so a test can check what was attempted even when it
    // throws.
    if (failure) failure();
  }

  std::string listTitle(const std::string& name) const {
    for (const auto& list : listsOnDisk) {
      if (list.title == name || list.id == name) return list.title;
    }
    throw RemindersError::listNotFound(name);
  }

  // Returns a reference into items, so setCompleted() changes the stored item; with duplicate ids
  // the first match wins.
  ReminderItem& find(const std::string& id) {
    for (auto& item : items) {
      if (item.id == id) return item;
    }
    throw RemindersError::reminderNotFound(id);
  }

  ReminderItem setCompleted(const std::string& id, bool completed) {
    ReminderItem& item = find(id);
    item.isCompleted = completed;
    return item;
  }

  mutable std::mutex mutex_;
  std::vector<Call> calls_;
  int added_ = 0;
};

}  // namespace zulmo::test
