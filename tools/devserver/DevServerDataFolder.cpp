#include "tools/devserver/DevServerDataFolder.h"

#include <cstdlib>
#include <stdexcept>

#include "zembralib/engine/core/Log.h"
#include "zembralib/engine/EngineAlias.h"

namespace devserver {

namespace {

constexpr const char* kDatabase = "devserver.sqlite";

std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

std::filesystem::path DevServerDataFolder() {
  if (const std::string dir = Variable("BRIMPLE_DEVSERVER_DATA_DIR"); !dir.empty()) return dir;
  if (const std::string xdg = Variable("XDG_DATA_HOME"); !xdg.empty()) return std::filesystem::path(xdg) / "brimple-devserver";
  const std::string home = Variable("HOME");
  if (home.empty()) throw std::runtime_error("no data folder: set BRIMPLE_DEVSERVER_DATA_DIR, XDG_DATA_HOME or HOME");
  return std::filesystem::path(home) / ".local/share/brimple-devserver";
}

std::filesystem::path DefaultDatabase(const std::filesystem::path& gameFolder) {
  const std::filesystem::path folder = DevServerDataFolder();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) throw std::runtime_error("cannot create the data folder " + folder.string() + ": " + ec.message());
  const std::filesystem::path database = folder / kDatabase;
  const std::filesystem::path old = gameFolder / kDatabase;
  if (gameFolder.empty() || std::filesystem::exists(database, ec) || !std::filesystem::exists(old, ec) ||
      std::filesystem::equivalent(folder, gameFolder, ec)) {
    return database;
  }
  // The database first, then what SQLite keeps beside it: a -wal left behind
  // would be the only copy of the last commits.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const std::filesystem::path from = old.string() + suffix, to = database.string() + suffix;
    if (!std::filesystem::exists(from, ec)) continue;
    std::filesystem::rename(from, to, ec);
    if (ec == std::errc::cross_device_link) {
      ec.clear();
      std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
      if (!ec) std::filesystem::remove(from, ec);
    }
    if (ec) throw std::runtime_error("cannot move " + from.string() + " to " + to.string() + ": " + ec.message());
  }
  engine::Log::Info("moved the database " + old.string() + " to the backend's own data folder: " + database.string());
  return database;
}

}  // namespace devserver
