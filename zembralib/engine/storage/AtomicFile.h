#pragma once
// Writes a whole file through a temporary file in the same folder and a
// rename, so readers see the old content or the new, never a torn mix.
#include <filesystem>
#include <string_view>

#include "zembralib/engine/core/Errors.h"

namespace zembra::engine {

// A file that could not be written; `code` is the errno of the failing step
// (ENOSPC for a full disk), 0 when unknown.
struct FileWriteError : Error {
  FileWriteError(const std::string& message, int errorCode) : Error(message), code(errorCode) {}
  int code = 0;
};

// Whether the content is on disk before the rename (survives a power loss)
// or only handed to the kernel (survives a kill): a small cursor rewritten
// hundreds of times a second, whose loss costs only repeated work, takes
// the second.
enum class FileSync { Durable, KernelOnly };

// Throws engine::FileWriteError (with the path and the reason) when the write fails;
// the previous file is then left untouched.
void WriteFileAtomically(const std::filesystem::path& path, std::string_view content,
                         FileSync sync = FileSync::Durable);

}  // namespace zembra::engine
