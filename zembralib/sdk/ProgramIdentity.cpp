// The identity of a game on the SDK that sets none: named after its program
// file ("hello-zembralib" keeps its data in ~/.local/share/hello-zembralib
// and reads HELLO_ZEMBRALIB_DATA_DIR), so no game shares another's data by
// accident. Games give their own name in ZembralibSettings.
#include <filesystem>
#include <string>
#include <system_error>

#include "zembralib/engine/core/Application.h"

namespace zembra::engine {

ApplicationIdentity DefaultApplicationIdentity() {
  std::error_code ec;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  std::string name = ec ? std::string() : program.filename().string();
  if (name.empty()) name = "game";
  return {name, "", Application::EnvironmentPrefixOf(name)};
}

}  // namespace zembra::engine
