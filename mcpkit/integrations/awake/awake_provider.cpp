/*
 * Implements the three sleep-hold tools on the shared SleepAssertion. keep_mac_awake checks the
 * requested length and asks for a hold, let_mac_sleep releases it, and mac_awake_status turns the
 * hold's end time into an AwakeStatus. Every refusal and every exception end in the same failure
 * message. The clock and the time formatting come in as functions, so the answers follow whatever
 * clock is injected.
 */
#include "mcpkit/integrations/awake/awake_provider.h"

#include <langinfo.h>
#include <locale.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <utility>
#include <variant>

#include "mcpkit/core/tool_args.h"
#include "mcpkit/integrations/health/health_provider.h"

namespace zulmo {
namespace {

struct Complaint {
  std::string errorDescription;
};

// A missing or null "minutes" takes the stored default, but only when it lies in 1 to 1440: a
// stored 0 or 2000, or no default function at all, gives 60. A given value is never clamped: 0 or
// 1441 is refused with a message quoting it, and a value intValue cannot read as a whole number is
// refused too.
std::variant<std::int64_t, Complaint> minutes(const JSONObject& arguments,
                                              const AwakeProvider::DefaultMinutes& fallback) {
  const auto it = arguments.find("minutes");
  if (it == arguments.end() || it->second.isNull()) {
    const std::int64_t stored = fallback ? fallback() : 0;
    return stored >= 1 && stored <= AwakeProvider::kLongest ? stored
                                                            : AwakeProvider::kFallbackMinutes;
  }
  const auto value = it->second.intValue();
  if (!value) return Complaint{"\"minutes\" has to be a whole number of minutes."};
  if (*value >= 1 && *value <= AwakeProvider::kLongest) return *value;
  return Complaint{"\"minutes\" has to be between 1 and 1440 (one day). You asked for " +
                   std::to_string(*value) + "."};
}

// Builds a ToolDefinition with its second and fifth fields left unset.
ToolDefinition tool(std::string name, std::string description, JSONValue schema,
                    ToolAnnotations annotations) {
  return ToolDefinition{std::move(name),   std::nullopt, std::move(description),
                        std::move(schema), std::nullopt, std::move(annotations)};
}

}  // namespace

nlohmann::json AwakeStatus::toJSON() const {
  return {{"awakeHold", awakeHold},
          {"until", until ? nlohmann::json(dateText(*until)) : nlohmann::json(nullptr)},
          {"minutesLeft", minutesLeft ? nlohmann::json(*minutesLeft) : nlohmann::json(nullptr)},
          {"source", source}};
}

// Rounds the time left up to whole minutes: 90 s gives 2 and 30 s gives 1. An end already passed
// gives 0 while awakeHold stays true, since any end time at all counts as a hold.
AwakeStatus AwakeStatus::status(std::optional<TimePoint> until, TimePoint now) {
  if (!until) return AwakeStatus{};
  const double seconds = std::chrono::duration<double>(*until - now).count();
  const auto left = static_cast<std::int64_t>(std::ceil(seconds / 60.0));
  return AwakeStatus{true, until, std::max<std::int64_t>(left, 0), "Zulmo"};
}

AwakeProvider::AwakeProvider(std::shared_ptr<SleepAssertion> assertion,
                             DefaultMinutes defaultMinutes, NowFunction now, TimeOfDay timeOfDay)
    : assertion_(std::move(assertion)),
      defaultMinutes_(std::move(defaultMinutes)),
      now_(std::move(now)),
      timeOfDay_(std::move(timeOfDay)) {}

std::vector<ToolDefinition> AwakeProvider::tools() const {
  return {
      tool("keep_mac_awake",
           "Stop this computer from falling asleep for a while, so a long job can finish. The "
           "screen can still switch off. Asking again replaces the last one instead of adding to "
           "it. Leave \"minutes\" out and it uses your chosen default from Zulmo Settings.",
           object({{"minutes", property("integer",
                                        "How long to stay awake, in minutes. 1 to 1440 (one "
                                        "day). Omit to use your chosen default.")}}),
           ToolAnnotations{}),
      tool("let_mac_sleep",
           "Let this computer fall asleep normally again, ending an earlier keep_mac_awake early.",
           noArguments(), toolHints(std::nullopt, true, std::nullopt)),
      tool("mac_awake_status",
           "Check whether Zulmo is keeping this computer awake right now. Says yes or no, and if "
           "yes, until what time and how many minutes are left. Only counts holds Zulmo set with "
           "keep_mac_awake, not anything else running on this computer.",
           noArguments(), toolHints(true, std::nullopt, std::nullopt)),
  };
}

Task<ToolResult> AwakeProvider::call(std::string name, JSONObject arguments) {
  // Any exception from the tools below becomes the same "would not let Zulmo hold sleep off"
  // failure; a name matching none of them falls through to unknownTool.
  try {
    if (name == "keep_mac_awake") {
      const auto length = minutes(arguments, defaultMinutes_);
      if (const auto* complaint = std::get_if<Complaint>(&length)) {
        co_return ToolResult::failure(complaint->errorDescription);
      }
      const std::int64_t n = std::get<std::int64_t>(length);
      const auto until = co_await assertion_->hold(n, now_());
      // When the hold comes back without an end time, the assertion refused it, and the answer
      // says nothing changed.
      if (!until) {
        co_return ToolResult::failure(
            "This computer would not let Zulmo hold sleep off. Nothing changed.");
      }
      co_return ToolResult::text("This computer will stay awake for the next " +
                                 MacUptime::human(static_cast<double>(n) * 60.0) + ", until " +
                                 timeOfDay_(*until) + ".");
    }
    if (name == "let_mac_sleep") {
      // The wording follows letGo's result: true answers that sleep is allowed again, false that
      // nothing was holding it.
      co_return ToolResult::text(
          co_await assertion_->letGo()
              ? "This computer can fall asleep normally again."
              : "This computer was already free to fall asleep; nothing was holding it awake.");
    }
    if (name == "mac_awake_status") {
      const auto until = co_await assertion_->until();
      co_return jsonResult(AwakeStatus::status(until, now_()));
    }
  } catch (...) {
    co_return ToolResult::failure(
        "This computer would not let Zulmo hold sleep off. Nothing changed.");
  }
  co_return unknownTool(name);
}

Task<PermissionState> AwakeProvider::permissionState() { co_return PermissionState::granted; }

std::string AwakeProvider::shortTime(TimePoint time) {
  // The time is truncated to whole seconds before conversion, then split into local hours and
  // minutes.
  const time_t seconds = std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::seconds>(time));
  tm local{};
  ::localtime_r(&seconds, &local);

  // The locale's own time format tells whether it counts hours to 12 or to 24.
  bool twelveHours = false;
  std::string amPm[2];
  // An empty locale name takes LC_TIME from the environment; if newlocale fails, the clock stays
  // at 24 hours.
  if (locale_t locale = ::newlocale(LC_TIME_MASK, "", nullptr)) {
    const std::string_view format = ::nl_langinfo_l(T_FMT, locale);
    // Any of %r, %I, %l or %p in the locale's time format marks a 12-hour clock.
    twelveHours = format.find("%r") != std::string_view::npos ||
                  format.find("%I") != std::string_view::npos ||
                  format.find("%l") != std::string_view::npos ||
                  format.find("%p") != std::string_view::npos;
    amPm[0] = ::nl_langinfo_l(AM_STR, locale);
    amPm[1] = ::nl_langinfo_l(PM_STR, locale);
    ::freelocale(locale);
  }
  char text[16];
  // A 12-hour locale without AM and PM strings still gets 24-hour text, so the hour is never left
  // ambiguous.
  if (!twelveHours || amPm[0].empty() || amPm[1].empty()) {
    std::snprintf(text, sizeof text, "%02d:%02d", local.tm_hour, local.tm_min);
    return text;
  }
  // Hour 0 shows as 12 AM, hour 12 as 12 PM and hour 13 as 1 PM.
  const int hour = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
  std::snprintf(text, sizeof text, "%d:%02d ", hour, local.tm_min);
  return text + amPm[local.tm_hour >= 12 ? 1 : 0];
}

}  // namespace zulmo
