#pragma once
// How the notes folder's steps and NotesStore's operations fail: as values. An expected failure
// (no such note, a name taken, a file that cannot be written) is a NotesFailure with the text to
// show; exceptions are left to what no caller expects (memory exhaustion).

#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

namespace zulmo {

struct NotesFailure {
  std::string message;
};

// A value or the failure that stopped it.
template <class T>
class [[nodiscard]] NotesResult {
 public:
  NotesResult(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  NotesResult(NotesFailure failure) : state_(std::in_place_index<1>, std::move(failure)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  // The value; only when ok().
  T& operator*() & { return std::get<0>(state_); }
  const T& operator*() const& { return std::get<0>(state_); }
  T&& operator*() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &std::get<0>(state_); }
  const T* operator->() const { return &std::get<0>(state_); }
  // The failure; only when !ok().
  const NotesFailure& failure() const { return std::get<1>(state_); }

 private:
  std::variant<T, NotesFailure> state_;
};

// A step that gives nothing back but may fail.
template <>
class [[nodiscard]] NotesResult<void> {
 public:
  NotesResult() = default;
  NotesResult(NotesFailure failure) : failure_(std::move(failure)) {}

  bool ok() const { return !failure_; }
  explicit operator bool() const { return ok(); }
  const NotesFailure& failure() const { return *failure_; }

 private:
  std::optional<NotesFailure> failure_;
};

namespace notes {

// Nothing when `ec` holds no error, else "Zulmo could not <doing>: <reason>.".
NotesResult<void> checked(std::error_code ec, const std::string& doing);

}  // namespace notes

}  // namespace zulmo
