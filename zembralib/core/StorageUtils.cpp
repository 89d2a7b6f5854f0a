/*
 * Turns object names into file paths and moves whole texts between those files and memory, for the
 * header's JSON templates. Failures surface as exceptions; an absent file is an ordinary result.
 */
#include "zembralib/core/StorageUtils.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "zembralib/engine/core/Application.h"
#include "zembralib/engine/core/Errors.h"
#include "zembralib/engine/storage/AtomicFile.h"

namespace zembra {

std::string StorageUtils::GetFilename(std::string_view objName) {
  std::string cleaned(objName);
  for (char& c : cleaned) {
    // Keeps the name a single path component: "a/b" gives "a_b.json".
    if (c == '\0' || c == '/') c = '_';
  }
  return engine::Application::persistentDataPath().string() + "/" + cleaned + ".json";
}

std::string_view StorageUtils::WithoutByteOrderMark(std::string_view text) {
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  return text;
}

void StorageUtils::WriteText(const std::string& path, const std::string& text) {
  engine::WriteFileAtomically(path, text);
}

engine::Task<> StorageUtils::WriteTextAsync(std::string path, std::string text) {
  // Both strings move into the job, which can outlive this call's parameters.
  return engine::Run([path = std::move(path), text = std::move(text)] { WriteText(path, text); });
}

bool StorageUtils::Exists(const std::string& path) {
  // With the error_code form, absence is plain false and only a failed check throws.
  std::error_code error;
  const bool exists = std::filesystem::exists(path, error);
  if (error) throw engine::Error("Cannot read " + path + ": " + error.message());
  return exists;
}

std::optional<std::string> StorageUtils::ReadText(const std::string& path) {
  if (!Exists(path)) return std::nullopt;
  std::ifstream file(path, std::ios::binary);
  if (!file) throw engine::Error("Cannot read " + path + ": " + std::strerror(errno));
  std::ostringstream content;
  // An empty file sets failbit on `content`, not on `file`, so it yields an empty string.
  content << file.rdbuf();
  if (file.bad()) throw engine::Error("Cannot read " + path + ": " + std::strerror(errno));
  return content.str();
}

}  // namespace zembra
