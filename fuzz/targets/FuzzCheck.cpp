#include "fuzz/targets/FuzzCheck.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "zembralib/engine/core/Application.h"
#include "zembralib/engine/core/Log.h"
#include "zembralib/engine/EngineAlias.h"

namespace fuzz {

namespace {

// The data folder of one fuzz run, removed when the run ends. Its own
// object, so the removal runs with the destructor of the path it removes
// (an exit handler registered before the path was made would run after the
// path was destroyed, and remove nothing).
class SandboxFolder {
 public:
  SandboxFolder() : path_(std::filesystem::temp_directory_path() / ("brimple-fuzz-" + std::to_string(::getpid()))) {
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
    engine::Application::SetPersistentDataPath(path_);
    // Millions of inputs are refused with an error line each; the readers'
    // outcomes are checked, not their logs.
    engine::Log::SetLevel(engine::LogLevel::None);
  }
  ~SandboxFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace

std::string Excerpt(std::string_view text, std::size_t limit) {
  std::string out;
  for (const char c : text.substr(0, limit)) {
    // Where char is signed, a byte such as 0xe9 is negative and would index kHex out of bounds; as
    // unsigned it prints as \xe9.
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7f) {
      out.push_back(c);
    } else {
      static const char* kHex = "0123456789abcdef";
      out += "\\x";
      out.push_back(kHex[u >> 4]);
      out.push_back(kHex[u & 0xF]);
    }
  }
  if (text.size() > limit) out += "... (" + std::to_string(text.size()) + " bytes)";
  return out;
}

const std::filesystem::path& Sandbox() {
  static const SandboxFolder folder;
  return folder.path();
}

void WriteSandboxFile(const std::string& name, std::string_view content) {
  std::ofstream out(Sandbox() / name, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("fuzz sandbox: cannot write " + name);
}

void ClearSandbox() {
  for (const auto& entry : std::filesystem::directory_iterator(Sandbox())) {
    std::filesystem::remove_all(entry.path());
  }
}

}  // namespace fuzz
