#pragma once
// Typed access to the engine's preference store, adding 64-bit integers on
// top of its string slots. Main thread only, like the store.
//
// Layout: bool -> integer slot 1/0 under the name; int -> integer slot;
// string -> string slot; 64-bit integer -> string slot under
// "zembra_long_" + name holding its decimal text. Nothing here asks the
// store to write itself out.
#include <cstdint>
#include <optional>
#include <string>

namespace zembra {

class ZembraPrefs {
 public:
  static constexpr const char* LONG_PREFIX = "zembra_long_";

  // True only when the integer read equals 1; an absent key reads as
  // `default_value`.
  static bool GetBool(const std::string& name, bool default_value = false);
  static void SetBool(const std::string& name, bool value);
  // 0 when absent.
  static std::int32_t GetInt(const std::string& name);
  static void SetInt(const std::string& name, std::int32_t value);
  // None when the key is absent.
  static std::optional<std::string> GetString(const std::string& name);
  static void SetString(const std::string& name, const std::string& value);
  // The value under "zembra_long_" + name; `defaultValue` when it is absent,
  // empty or not a decimal 64-bit integer.
  static std::int64_t GetLong(const std::string& name, std::int64_t defaultValue = 0);
  static void SetLong(const std::string& name, std::int64_t value);
};

}  // namespace zembra
