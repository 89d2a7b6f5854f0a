/*
 * Answers questions about the running program from build constants and the current Engine. The
 * platform, headless and focus queries have a fallback for when no engine exists, while the frame
 * rate and quit calls go straight to Engine::Current(). The data path is kept here behind a mutex.
 */
#include "engine/core/Application.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "BuildInfo.h"
#include "engine/core/Engine.h"

namespace engine {

namespace {
std::mutex g_pathMutex;
std::filesystem::path g_dataPath;
}  // namespace

std::string Application::productName() { return "Brimple"; }
std::string Application::version() { return BRIMPLE_VERSION; }
std::string Application::platform() { return Engine::HasCurrent() ? Engine::Current().platform().Name() : "Linux"; }
bool Application::isMobilePlatform() { return false; }
bool Application::isEditor() { return false; }

bool Application::isDevelopmentBuild() {
  // A set variable wins over the build type: a value of 0 makes even a Debug build report false.
  if (const char* env = std::getenv("BRIMPLE_DEVELOPMENT")) return std::strcmp(env, "1") == 0;
  return std::strcmp(BRIMPLE_BUILD_TYPE, "Debug") == 0;
}

bool Application::isHeadless() { return Engine::HasCurrent() && Engine::Current().platform().IsHeadless(); }
bool Application::isFocused() { return !Engine::HasCurrent() || Engine::Current().hasFocus(); }

int Application::targetFrameRate() { return Engine::Current().targetFrameRate; }
void Application::SetTargetFrameRate(int fps) { Engine::Current().targetFrameRate = fps; }

const std::filesystem::path& Application::persistentDataPath() {
  std::lock_guard lock(g_pathMutex);
  return g_dataPath;
}

void Application::SetPersistentDataPath(const std::filesystem::path& path) {
  // Throws on failure, before the stored path changes.
  std::filesystem::create_directories(path);
  std::lock_guard lock(g_pathMutex);
  g_dataPath = path;
}

void Application::Quit() { Engine::Current().RequestQuit(); }

}  // namespace engine
