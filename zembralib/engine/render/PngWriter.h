#pragma once
// Writes RGBA8 pixels as an opaque PNG, through a temporary file and a rename
// so a crash never leaves a torn image.
#include <filesystem>
#include <string>
#include <vector>

namespace zembra::engine {

// bottomUp: rows are given from the bottom (as GL reads them) and are flipped.
bool WritePngFile(const std::filesystem::path& path, const std::vector<unsigned char>& rgba, int width, int height,
                  bool bottomUp, std::string* error);

// The PNG bytes of the image, empty when the size is invalid.
std::vector<unsigned char> EncodePng(const std::vector<unsigned char>& rgba, int width, int height, bool bottomUp);

}  // namespace zembra::engine
