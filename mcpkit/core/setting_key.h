#pragma once
// SettingKey<T>: one user setting, declared once beside the code that reads it: its name, its
// type and how a stored JSON value reads as that type. Settings (stores/settings.h) reads and
// writes values through keys; the key itself holds no value.
//
// Reading never fails: an unset key, or a stored value the key's rule refuses, reads as the
// fallback. The default rule takes a stored value of the key's own JSON kind and refuses every
// other kind (8080.0 is no integer here, as it was never written by the app).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

namespace zulmo {

template <class T>
class SettingKey {
 public:
  // The stored value as T, or nothing to read the fallback instead.
  using Rule = std::function<std::optional<T>(const nlohmann::json& stored)>;
  // The fallback, for defaults known only at run time (a folder below the app's data folder).
  using Fallback = std::function<T()>;

  // `accept`, when given, is the stricter rule a value must pass to be set; reading still takes
  // what `rule` takes, so that a value refused in use can be named to the user.
  SettingKey(std::string_view name, T fallback, Rule rule = byKind, Rule accept = {})
      : name_(name),
        fallback_([value = std::move(fallback)] { return value; }),
        rule_(std::move(rule)),
        accept_(std::move(accept)) {}
  SettingKey(std::string_view name, Fallback fallback, Rule rule = byKind, Rule accept = {})
      : name_(name),
        fallback_(std::move(fallback)),
        rule_(std::move(rule)),
        accept_(std::move(accept)) {}

  std::string_view name() const { return name_; }
  T fallback() const { return fallback_(); }

  // The value a stored JSON value (or none) reads as.
  T read(const nlohmann::json* stored) const {
    if (stored != nullptr) {
      if (auto value = rule_(*stored)) return std::move(*value);
    }
    return fallback_();
  }

  // Whether the key's rule takes the value as it would be stored; a setter refuses one it does not.
  bool accepts(const T& value) const {
    return (accept_ ? accept_ : rule_)(toJSON(value)).has_value();
  }

  // The JSON form a value is stored in.
  static nlohmann::json toJSON(const T& value) {
    if constexpr (std::is_same_v<T, std::filesystem::path>) {
      return value.string();
    } else {
      return value;
    }
  }

  // The default rule: the stored value when it has T's JSON kind.
  static std::optional<T> byKind(const nlohmann::json& stored) {
    if constexpr (std::is_same_v<T, bool>) {
      if (stored.is_boolean()) return stored.get<bool>();
    } else if constexpr (std::is_integral_v<T>) {
      if (stored.is_number_integer()) {
        if (stored.is_number_unsigned()) {
          const auto value = stored.get<std::uint64_t>();
          if (value > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
          return static_cast<T>(value);
        }
        return static_cast<T>(stored.get<std::int64_t>());
      }
    } else if constexpr (std::is_same_v<T, std::string>) {
      if (stored.is_string()) return stored.get<std::string>();
    } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
      if (stored.is_string() && !stored.get_ref<const std::string&>().empty()) {
        return expandHome(stored.get<std::string>());
      }
    } else {
      static_assert(sizeof(T) == 0, "no default rule for this setting type");
    }
    return std::nullopt;
  }

  // "~" and "~/..." start at $HOME; any other text is left as it is.
  static std::filesystem::path expandHome(const std::string& text) {
    if (text != "~" && !text.starts_with("~/")) return text;
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') return text;
    if (text == "~") return home;
    return std::filesystem::path(home) / text.substr(2);
  }

 private:
  std::string_view name_;
  Fallback fallback_;
  Rule rule_;
  Rule accept_;
};

// A bool setting where any stored value that is no bool counts as true (the app's switches that
// default to on).
inline std::optional<bool> boolOrTrue(const nlohmann::json& stored) {
  return stored.is_boolean() ? stored.get<bool>() : true;
}

}  // namespace zulmo
