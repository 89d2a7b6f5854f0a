#pragma once
// Append-only segment files of the outbox. A segment starts with an 8-byte
// magic; each record after it is
//
//   [u32 payload length][u32 CRC-32 of the payload][payload]
//
// (little-endian), so a record cut short by a kill, or garbled on disk, is
// found at the next start and everything before it survives. The payload is
// one beacon as it goes on the wire (its JSON object), after a one-byte
// flag field.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zembra::outbox {

inline constexpr char kSegmentMagic[8] = {'Z', 'B', 'O', 'X', 'S', 'E', 'G', '1'};
// No beacon comes near this; a larger length means a garbled header.
inline constexpr std::uint32_t kMaxRecordBytes = 16u * 1024u * 1024u;

std::uint32_t Crc32(std::string_view bytes);

// One beacon of a segment, as the sender needs it.
struct StoredRecord {
  std::string json;  // the beacon object on the wire
  bool logErrorsAsInfo = false;
};

// Appends the framed record to `out`.
void AppendFramed(std::string& out, std::string_view json, bool logErrorsAsInfo);

// A stretch of whole records, one after the other.
struct RecordRun {
  std::uint64_t offset = 0;   // of its first record
  std::uint64_t end = 0;      // just past its last record
  std::uint64_t records = 0;
  // Records lost in the damaged bytes just before it (0 for the first run
  // when the segment starts clean).
  std::uint64_t lostBefore = 0;
};

// What reading a whole segment found.
struct SegmentScan {
  bool readable = false;        // a regular file whose magic is ours
  std::uint64_t records = 0;    // whole records, in all runs
  std::uint64_t goodBytes = 0;  // file offset just past the last whole record
  bool tornTail = false;        // bytes after the last whole record
  // Whole records, in file order; more than one when damaged bytes lie
  // between them (the next good record is found again by its framing).
  std::vector<RecordRun> runs;
  // Records lost to damaged bytes, between runs and after the last: exact
  // where the damaged record's own length still holds, else the number of
  // beacon openings among the damaged bytes (at least one a damaged stretch).
  std::uint64_t damaged = 0;
};

// The largest segment file that is read: the writer ends a segment past its
// size limit by at most one group, so anything far beyond is damage (a file
// extended by someone else), read no further.
inline constexpr std::uint64_t kMaxSegmentFileBytes = 64ull * 1024 * 1024;

// Reads the segment's records (checking every record's CRC) without keeping
// them; memory stays bounded whatever the file is (a directory, a sparse
// file of any size, garbage).
SegmentScan ScanSegment(const std::filesystem::path& file, std::uint64_t maxBytes = kMaxSegmentFileBytes);

// The byte offset of record number `index` counted from the record at
// `from` (its headers walked, not checked); none when there are fewer.
std::optional<std::uint64_t> RecordOffset(const std::filesystem::path& file, std::uint64_t index,
                                          std::uint64_t from = sizeof(kSegmentMagic));

// Reads up to `maxRecords` records (and about `maxBytes` of JSON, at least
// one record) starting at `offset`, a record boundary; each is checked
// against its CRC and reading stops at the first that fails. `next` is the
// offset after the last record read.
std::vector<StoredRecord> ReadSegment(const std::filesystem::path& file, std::uint64_t offset, std::size_t maxRecords,
                                      std::size_t maxBytes, std::uint64_t& next);

// An open segment that records are appended to (by one thread).
class SegmentWriter {
 public:
  // Creates the file (with its magic) or opens an existing one for appending
  // at `goodBytes`, cutting off anything after it. Throws engine::Error.
  SegmentWriter(std::filesystem::path file, std::uint64_t goodBytes = 0);
  ~SegmentWriter();
  SegmentWriter(const SegmentWriter&) = delete;
  SegmentWriter& operator=(const SegmentWriter&) = delete;

  // Writes framed bytes (reaches the kernel, not yet the disk). Throws engine::Error.
  void Append(std::string_view framed);
  // Makes what was appended durable (fdatasync). Throws engine::Error.
  void Sync();
  std::uint64_t size() const { return size_; }
  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// fsync of a folder, so a file created or renamed in it survives power loss.
void SyncFolder(const std::filesystem::path& folder);

}  // namespace zembra::outbox
