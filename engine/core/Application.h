#pragma once
// Facts about the running program and the few application-wide controls
// (target frame rate, quit).
#include <filesystem>
#include <string>

namespace engine {

class Application {
 public:
  static std::string productName();   // "Brimple"
  static std::string version();       // from the build
  static std::string platform();      // the platform's name
  static bool isMobilePlatform();     // false on desktop
  static bool isEditor();             // always false: there is no editor
  // Development build: a Debug build, or BRIMPLE_DEVELOPMENT=1 in the environment.
  static bool isDevelopmentBuild();
  static bool isHeadless();
  static bool isFocused();

  // Frames per second the loop aims at; -1 means the platform default (60).
  static int targetFrameRate();
  static void SetTargetFrameRate(int fps);

  // The persistent data folder (created when set).
  static const std::filesystem::path& persistentDataPath();
  static void SetPersistentDataPath(const std::filesystem::path& path);

  // Asks the engine to quit at the end of the current frame.
  static void Quit();
};

}  // namespace engine
