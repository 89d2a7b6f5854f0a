#pragma once
// Writes a whole file through a temporary file in the same folder and a
// rename, so readers see the old content or the new, never a torn mix.
#include <filesystem>
#include <string_view>

namespace engine {

// Throws engine::Error (with the path and the reason) when the write fails;
// the previous file is then left untouched.
void WriteFileAtomically(const std::filesystem::path& path, std::string_view content);

}  // namespace engine
