#pragma once
// Room kept in reserve for the few small files that must not fail (the
// record-number reservation, the loss counter, the preferences). A file of
// 256 KiB, "ballast", sits in the folder; when such a write finds the disk
// full, the ballast is deleted to make room and the write tried once more.
// Once a write succeeds again and there is room, the ballast is made again
// (at most once every few seconds a folder, so a disk that stays full costs
// nothing per frame).
#include <cstddef>
#include <filesystem>
#include <string_view>

#include "zembralib/engine/storage/AtomicFile.h"

namespace zembra::engine {

class Ballast {
 public:
  static constexpr std::size_t kBytes = 256u * 1024u;
  static constexpr const char* kFileName = "ballast";

  // WriteFileAtomically, with the help of the ballast of `path`'s folder on
  // a full disk. Throws engine::FileWriteError when even that fails. Any thread.
  static void WriteSmallFile(const std::filesystem::path& path, std::string_view content,
                             FileSync sync = FileSync::Durable);
  // Makes the folder's ballast when it is missing and there is room. Any thread.
  static void Ensure(const std::filesystem::path& folder);
  // Whether the error means the disk (or the quota) is full.
  static bool IsFull(int errorCode);
};

}  // namespace zembra::engine
