#pragma once
// PNG screenshots of the rendered frame (everything: scene, UI, overlays).
// Without a renderer (headless) requests are logged and dropped.
#include <filesystem>

namespace zembra::engine {

class Screenshot {
 public:
  // Writes a PNG of the next frame that is presented.
  static void Capture(const std::filesystem::path& path);
  // Writes a PNG of the last frame presented before the application quits.
  static void CaptureOnQuit(const std::filesystem::path& path);
};

}  // namespace zembra::engine
