#pragma once
// ControllerLinks: what a part of the controller (nearby computers, the public address) reaches of
// it: the fields it keeps there and the announcement of their changes. Used on the controller's
// strand only, by parts the controller owns.

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "app/controller_fields.h"

namespace zulmo {

struct ControllerLinks {
  ControllerFields& fields;
  std::function<void(ControllerField)> announce;

  // member = value, announced when it differs.
  template <class T>
  void assign(T& member, T value, ControllerField field) const {
    if (member == value) return;
    member = std::move(value);
    announce(field);
  }
  void setLastError(std::optional<std::string> text) const {
    assign(fields.lastError, std::move(text), ControllerField::lastError);
  }
};

}  // namespace zulmo
