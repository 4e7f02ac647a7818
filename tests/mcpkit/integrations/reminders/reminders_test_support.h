#pragma once
// Helpers shared by the reminders tests.

#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "mcpkit/core/json_value.h"
#include "mcpkit/core/time_format.h"
#include "tests/support/env_guard.h"

namespace zulmo::test {

inline TimePoint at(std::string_view iso) {
  auto time = parseISO8601(iso);
  if (!time) throw std::invalid_argument(std::string(iso));
  return *time;
}

// The full path of a program found on PATH.
inline std::optional<std::string> findProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');) {
    if (folder.empty()) continue;
    const std::filesystem::path candidate = std::filesystem::path(folder) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return std::nullopt;
}

// Tool arguments written as JSON text.
inline JSONObject args(std::string_view json) {
  return *JSONValue::fromJSON(nlohmann::json::parse(json)).objectValue();
}

// The text of the tool date error for an argument quoted as `text`.
inline std::string dateError(const std::string& text) {
  std::string message = "Could not read \"{}\" as a date. Use 2026-09-01 or 2026-09-01T09:00:00Z.";
  return message.replace(message.find("{}"), 2, text);
}

// The iCalendar text with CRLF line ends, as files carry it.
inline std::string crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Unfolds iCalendar lines so that assertions can look for whole properties.
inline std::string unfolded(std::string text) {
  for (std::size_t i; (i = text.find("\r\n ")) != std::string::npos;) text.erase(i, 3);
  return text;
}

inline bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace zulmo::test
