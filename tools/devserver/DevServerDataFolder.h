#pragma once
// The backend's own data folder, apart from any game's: it is another
// program, and a player's game folder is no place for a studio's database.
//
//   $BRIMPLE_DEVSERVER_DATA_DIR, else $XDG_DATA_HOME/brimple-devserver,
//   else ~/.local/share/brimple-devserver
#include <filesystem>
#include <string>

namespace devserver {

std::filesystem::path DevServerDataFolder();

// The default SQLite database, devserver.sqlite in that folder (created).
// A database an earlier version left in the game's data folder (`gameFolder`)
// is moved there on the first start that finds none, with one log line; its
// -wal and -shm files go with it. Throws std::runtime_error when the folder
// cannot be made or the move fails.
std::filesystem::path DefaultDatabase(const std::filesystem::path& gameFolder);

}  // namespace devserver
