/*
 * Finds the assets folder and reads whole files from it as strings. Load vets the name, asks
 * Folder for the directory and reads the file below it. Folder searches the candidates on its
 * first call and keeps the answer in the same mutex-guarded slot that SetFolder fills, so a found
 * folder and an override are treated alike from then on.
 */
#include "zembralib/engine/storage/TextAssets.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "zembralib/engine/core/Application.h"
#include "zembralib/engine/core/Log.h"

namespace zembra::engine {

namespace {

std::mutex g_mutex;
std::optional<std::filesystem::path> g_override;

std::filesystem::path ExecutableDir() {
  std::error_code ec;
  // The link names the running program's own file. If it cannot be read, the empty result makes
  // Candidates skip the folders derived from it.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe.parent_path();
}

std::vector<std::filesystem::path> Candidates() {
  std::vector<std::filesystem::path> candidates;
  const auto exeDir = ExecutableDir();
  if (!exeDir.empty()) {
    // The build folder puts the assets beside the program; an install puts
    // them in <prefix>/share/<folder> beside <prefix>/bin (or games/).
    candidates.push_back(exeDir / "assets");
    // For a program in /opt/x/bin these two give /opt/x/assets and /opt/x/share/<folder>.
    candidates.push_back(exeDir.parent_path() / "assets");
    candidates.push_back(exeDir.parent_path() / "share" / Application::FolderName());
  }
  if (const char* src = Application::EnvironmentValue("SOURCE_DIR"); src && *src)
    candidates.push_back(std::filesystem::path(src) / "assets");
  return candidates;
}

std::filesystem::path Search() {
  for (const auto& c : Candidates()) {
    std::error_code ec;
    if (std::filesystem::is_directory(c, ec)) return c;
  }
  return {};
}

// Judged by whole path components: "a..b" passes, while "a/../b" is refused even though it would
// end up inside.
bool StaysInside(const std::string& name) {
  const std::filesystem::path p(name);
  if (name.empty() || p.is_absolute()) return false;
  for (const auto& part : p)
    if (part == "..") return false;
  return true;
}

}  // namespace

std::filesystem::path TextAssets::Folder() {
  std::filesystem::path found;
  {
    std::lock_guard lock(g_mutex);
    if (g_override) return *g_override;
    // An empty result is stored too, so a failed search is not repeated; only SetFolder changes it
    // afterwards.
    g_override = found = Search();
  }
  Log::Debug(found.empty() ? std::string("No assets folder was found") : "Assets from " + found.string());
  return found;
}

// Lists the candidates afresh rather than the folder in use, so an override does not show up here.
std::string TextAssets::SearchedFolders() {
  std::string line;
  for (const auto& c : Candidates()) line += (line.empty() ? "" : ", ") + c.string();
  return line;
}

void TextAssets::SetFolder(std::filesystem::path folder) {
  std::lock_guard lock(g_mutex);
  g_override = std::move(folder);
}

std::optional<std::string> TextAssets::Load(const std::string& name) {
  if (!StaysInside(name)) return std::nullopt;
  const auto folder = Folder();
  if (folder.empty()) return std::nullopt;
  std::ifstream in(folder / name, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  // An empty file adds nothing to the stream and yields an empty string, not nullopt.
  text << in.rdbuf();
  return text.str();
}

}  // namespace zembra::engine
