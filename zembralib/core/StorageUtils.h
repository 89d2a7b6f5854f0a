#pragma once
// Whole objects as JSON files in the persistent data folder, one file per
// object name, with a synchronous and an asynchronous form of each
// operation. Nothing is caught here: errors reach the caller unchanged.
//
// The file holds the object in the library's default JSON layout
// (JsonRecords.h: members by name in declaration order, null as null, maps
// as objects, enums as integers), compact, UTF-8 without a byte-order mark.
// A stored type converts through nlohmann JSON: a record with a member
// table, a type with to_json/from_json, or a standard container of them;
// std::shared_ptr<T> and std::optional<T> store their value or null.
//
// Each save replaces the whole file through a temporary file and a rename,
// so a crash or a full disk leaves the old content or the new one, never a
// torn mix.
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "zembralib/engine/tasks/Run.h"
#include "zembralib/engine/tasks/Task.h"
#include "zembralib/core/JsonLimits.h"
#include "zembralib/core/JsonRecords.h"

namespace zembra {

class StorageUtils {
 public:
  // persistent data folder + "/" + objName with each NUL and "/" replaced
  // by "_" + ".json".
  static std::string GetFilename(std::string_view objName);

  // Serialises first (a failure leaves any earlier file intact), then writes.
  template <class T>
  static void SaveObjectSync(const T& obj, std::string_view objName) {
    const std::string text = Serialize(obj);
    WriteText(GetFilename(objName), text);
  }

  // As SaveObjectSync; the object is serialised on the caller's thread and
  // the file written on the thread pool.
  template <class T>
  static engine::Task<> SaveObject(const T& obj, std::string_view objName) {
    try {
      return WriteTextAsync(GetFilename(objName), Serialize(obj));
    } catch (...) {
      return engine::Task<>::FromException(std::current_exception());
    }
  }

  // The stored object, or `defaultValue` itself when there is no file
  // (nothing is created). A file that cannot be read or parsed throws.
  template <class T>
  static T LoadObjectSync(std::string_view objName, T defaultValue = T{}) {
    std::optional<std::string> text = ReadText(GetFilename(objName));
    if (!text) return defaultValue;
    return Deserialize<T>(*text);
  }

  // As LoadObjectSync; the path and the existence check happen on the
  // caller's thread, reading and parsing on the thread pool.
  template <class T>
  static engine::Task<T> LoadObject(std::string_view objName, T defaultValue = T{}) {
    std::string path;
    try {
      path = GetFilename(objName);
      if (!Exists(path)) return engine::Task<T>::FromResult(std::move(defaultValue));
    } catch (...) {
      return engine::Task<T>::FromException(std::current_exception());
    }
    return engine::Run([path = std::move(path), defaultValue = std::move(defaultValue)]() mutable -> T {
      std::optional<std::string> text = ReadText(path);
      if (!text) return std::move(defaultValue);  // removed in the meantime
      return Deserialize<T>(*text);
    });
  }

  template <class T>
  static std::string Serialize(const T& obj) {
    return ValueToJson(obj).dump();
  }
  template <class T>
  static T Deserialize(std::string_view text) {
    // Within the nesting limit: a stored file is outside input too.
    T result{};
    ValueFromJson(ParseOrderedJson(WithoutByteOrderMark(text), JsonLimits::kDefaultMaxDepth, "A stored file"), result);
    return result;
  }

 private:
  static std::string_view WithoutByteOrderMark(std::string_view text);
  // Whether anything is at `path`; a folder that cannot be examined throws.
  static bool Exists(const std::string& path);
  // Whole-file write through a temporary and a rename.
  static void WriteText(const std::string& path, const std::string& text);
  static engine::Task<> WriteTextAsync(std::string path, std::string text);
  // The file's bytes, or none when there is no file.
  static std::optional<std::string> ReadText(const std::string& path);
};

}  // namespace zembra
