#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace zulmo {

// Why an undo was refused; what() is the text shown to the user.
class AuditError : public std::runtime_error {
 public:
  enum class Kind { noEntry, cannotUndo, nothingToUndo, alreadyUndone };

  static AuditError noEntry(std::int64_t seq);
  static AuditError cannotUndo(const std::string& tool);
  static AuditError nothingToUndo();
  static AuditError alreadyUndone();

  Kind kind() const { return kind_; }

 private:
  AuditError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  Kind kind_;
};

}  // namespace zulmo
