/*
 * Writes, checks and reads back append-only files of framed, checksummed records, and finds good
 * records again after damaged bytes. AppendFramed packs a beacon into a buffer fit for
 * SegmentWriter::Append, and Sync then makes it durable. ScanSegment walks a file through
 * FileWindow: WholeRecordAt steps over good records, FindRecord looks for the next one after
 * damage, and LostBetween counts or estimates the loss. The scan's goodBytes is a valid point to
 * reopen a SegmentWriter at, and its run offsets are record boundaries from which RecordOffset and
 * ReadSegment can start. Those two keep no state between calls.
 */
#include "zembralib/telemetry/outbox/SegmentFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <algorithm>

#include "zembralib/engine/core/Errors.h"

namespace zembra::outbox {

namespace {

constexpr std::size_t kHeaderBytes = 8;  // length + CRC
// Bit 0 of the flag byte. FindRecord takes a flag byte above this value as no record, so a further
// flag bit must be allowed there too.
constexpr std::uint8_t kFlagErrorsAsInfo = 1;

// CRC-32 (the zlib polynomial), eight bytes a step ("slicing by 8"): the
// writer checksums every beacon, so the byte-at-a-time loop would be most
// of its work.
using CrcTables = std::array<std::array<std::uint32_t, 256>, 8>;
// t[0][i] is the CRC step for one byte; t[k][i] is the same byte followed by k zero bytes, which
// lets Crc32 combine eight lookups. For i = 128 seven shifts leave 1, and the eighth step gives
// t[0][128] = 0xEDB88320.
CrcTables MakeCrcTables() {
  CrcTables t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[0][i] = c;
  }
  for (std::uint32_t i = 0; i < 256; ++i) {
    // Pushes the previous table's entry through one more zero byte, so t[0] must be complete
    // before this loop starts.
    for (std::size_t k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFFu];
  }
  return t;
}

// Shifts, not a memory copy, fix the byte order whatever the machine: 0x01020304 is stored as 04
// 03 02 01.
void PutU32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFFu);
}

std::uint32_t GetU32(const char* p) {
  std::uint32_t v = 0;
  // The cast through unsigned char matters where char is signed: a byte of 0x80 or more would
  // otherwise extend its sign over the higher bytes.
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(p[i])) << (8 * i);
  return v;
}

// Call it before any close or ftruncate on a failure path, since those may overwrite errno.
std::string ErrnoText() { return std::strerror(errno); }

// Reads a file through one bounded buffer, for a walk from front to back:
// nothing is allocated past the file's real size or a record's limit.
class FileWindow {
 public:
  // Anything but a regular file ends as not ok(), with size 0. The size is taken once here, so
  // bytes appended later are not seen.
  explicit FileWindow(const std::filesystem::path& file) {
    fd_ = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd_ >= 0 && (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))) {
      ::close(fd_);
      fd_ = -1;
    }
    if (fd_ >= 0) size_ = static_cast<std::uint64_t>(st.st_size);
  }
  ~FileWindow() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileWindow(const FileWindow&) = delete;
  FileWindow& operator=(const FileWindow&) = delete;

  bool ok() const { return fd_ >= 0; }
  std::uint64_t size() const { return size_; }

  // `n` bytes at `offset`; none past the end or on a read error. The view
  // holds until the next call.
  std::optional<std::string_view> At(std::uint64_t offset, std::size_t n) {
    // Compared by subtraction, so that a huge offset or length cannot wrap around and pass.
    if (offset > size_ || n > size_ - offset) return std::nullopt;
    // The window moves when the request is not wholly inside it, and then starts at the request.
    // With bytes 0 to 1048575 held, 8 bytes at 1048570 end at 1048578, so the buffer is refilled
    // from 1048570.
    if (offset < start_ || offset + n > start_ + buffer_.size()) {
      const std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(std::max(n, kWindowBytes), size_ - offset));
      buffer_.resize(want);
      std::size_t got = 0;
      while (got < want) {
        const ssize_t r = ::pread(fd_, buffer_.data() + got, want - got, static_cast<off_t>(offset + got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<std::size_t>(r);
      }
      // The file may have shrunk since it was opened: keep just what was read, or later calls
      // would take the padding for file content.
      buffer_.resize(got);
      start_ = offset;
      if (got < n) return std::nullopt;
    }
    return std::string_view(buffer_.data() + (offset - start_), n);
  }

 private:
  static constexpr std::size_t kWindowBytes = 1u << 20;
  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::uint64_t start_ = 0;
  std::string buffer_;
};

// The framed size of the whole, checked record at `at`; 0 when there is none.
std::uint64_t WholeRecordAt(FileWindow& w, std::uint64_t at, std::uint64_t limit) {
  const auto header = w.At(at, kHeaderBytes);
  if (!header) return 0;
  const std::uint32_t length = GetU32(header->data());
  const std::uint32_t crc = GetU32(header->data() + 4);
  // A payload holds at least its flag byte, so length 0 is no record. The upper bound also limits
  // how far the window's buffer can grow.
  if (length == 0 || length > kMaxRecordBytes || at + kHeaderBytes + length > limit) return 0;
  const auto payload = w.At(at + kHeaderBytes, length);
  if (!payload || Crc32(*payload) != crc) return 0;
  return kHeaderBytes + length;
}

// The next offset at or after `from` where a whole record starts (its
// payload opens a JSON object after the flag byte); `limit` when none.
std::uint64_t FindRecord(FileWindow& w, std::uint64_t from, std::uint64_t limit) {
  constexpr std::uint64_t kBrace = kHeaderBytes + 1;  // the '{' after the header and the flag
  std::uint64_t q = from + kBrace;
  while (q < limit) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(limit - q, 1u << 20));
    const auto view = w.At(q, n);
    if (!view) return limit;
    const char* hit = static_cast<const char*>(std::memchr(view->data(), '{', view->size()));
    if (hit == nullptr) {
      q += n;
      continue;
    }
    const std::uint64_t brace = q + static_cast<std::uint64_t>(hit - view->data());
    const std::uint64_t candidate = brace - kBrace;
    const auto flag = w.At(brace - 1, 1);
    if (flag && static_cast<std::uint8_t>((*flag)[0]) <= kFlagErrorsAsInfo && WholeRecordAt(w, candidate, limit) > 0) {
      return candidate;
    }
    // A brace inside other data proves nothing, so the search resumes one byte on and not past the
    // length claimed there.
    q = brace + 1;
  }
  return limit;
}

// How many records the damaged bytes [from, to) held: exact when the
// headers still lead from one end to the other (a payload or its checksum
// garbled), else the beacons' openings found among them, at least one.
std::uint64_t LostBetween(FileWindow& w, std::uint64_t from, std::uint64_t to) {
  std::uint64_t hops = 0;
  for (std::uint64_t p = from; p < to; ++hops) {
    const auto header = w.At(p, kHeaderBytes);
    if (!header) break;
    const std::uint32_t length = GetU32(header->data());
    if (length == 0 || length > kMaxRecordBytes) break;
    p += kHeaderBytes + length;
    if (p == to) return hops + 1;
  }
  static constexpr std::string_view kOpening = "{\"level\":";
  std::uint64_t openings = 0;
  bool zeros = true;  // never written: a sparse extension, space the file system gave after a crash
  for (std::uint64_t q = from; q < to;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(to - q, 1u << 20));
    const auto view = w.At(q, n);
    if (!view) break;
    for (std::size_t at = view->find(kOpening); at != std::string_view::npos; at = view->find(kOpening, at + 1)) {
      ++openings;
    }
    zeros = zeros && view->find_first_not_of('\0') == std::string_view::npos;
    // Must come before the step back: with 8 or fewer bytes left, q would otherwise not advance
    // and the loop would not end.
    if (q + n >= to) break;
    q += n - (kOpening.size() - 1);  // an opening across the step is seen once
  }
  // A stretch of nothing but zeros counts as no loss.
  return zeros ? 0 : std::max<std::uint64_t>(openings, 1);
}

}  // namespace

// Gives the usual CRC-32: "123456789" yields 0xCBF43926, with one eight-byte step and one single
// byte. No bytes yield 0. The tables are built on the first call, and the static's initialisation
// is thread-safe.
std::uint32_t Crc32(std::string_view bytes) {
  static const CrcTables t = MakeCrcTables();
  std::uint32_t c = 0xFFFFFFFFu;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size();
  while (n >= 8) {
    const std::uint32_t lo = c ^ (static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                                  static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24);
    // The first byte still has seven bytes to pass through, so it uses t[7]; the last uses t[0].
    // The running CRC affects just the first four.
    c = t[7][lo & 0xFFu] ^ t[6][(lo >> 8) & 0xFFu] ^ t[5][(lo >> 16) & 0xFFu] ^ t[4][lo >> 24] ^ t[3][p[4]] ^
        t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
    p += 8;
    n -= 8;
  }
  while (n-- > 0) c = t[0][(c ^ *p++) & 0xFFu] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// The stored length counts the flag byte: 7 bytes of JSON give length 8 and 16 bytes in the file.
// Since `out` is appended to, several records can go into one write.
void AppendFramed(std::string& out, std::string_view json, bool logErrorsAsInfo) {
  std::string payload;
  payload.reserve(json.size() + 1);
  payload += static_cast<char>(logErrorsAsInfo ? kFlagErrorsAsInfo : 0);
  payload += json;
  PutU32(out, static_cast<std::uint32_t>(payload.size()));
  PutU32(out, Crc32(payload));
  out += payload;
}

SegmentScan ScanSegment(const std::filesystem::path& file, std::uint64_t maxBytes) {
  SegmentScan scan;
  FileWindow w(file);
  if (!w.ok()) return scan;
  const auto magic = w.At(0, sizeof(kSegmentMagic));
  // Without the magic the result stays at its defaults, with readable false and no runs.
  if (!magic || std::memcmp(magic->data(), kSegmentMagic, sizeof(kSegmentMagic)) != 0) return scan;
  scan.readable = true;
  const std::uint64_t limit = std::min(w.size(), maxBytes);
  RecordRun run{sizeof(kSegmentMagic), sizeof(kSegmentMagic), 0, 0};
  std::uint64_t at = sizeof(kSegmentMagic);
  while (at < limit) {
    if (const std::uint64_t framed = WholeRecordAt(w, at, limit); framed > 0) {
      if (run.records == 0) run.offset = at;
      ++run.records;
      at += framed;
      run.end = at;
      continue;
    }
    // Damaged bytes: go on from the next record the framing finds.
    const std::uint64_t next = FindRecord(w, at + 1, limit);
    const std::uint64_t lost = LostBetween(w, at, next);
    // Damage after good records closes their run, and the loss is carried by the run that follows.
    // The other branch is met when the damage lies right after the magic, before any good record.
    if (run.records > 0) {
      scan.runs.push_back(run);
      run = RecordRun{next, next, 0, lost};
    } else {
      run.offset = run.end = next;
      run.lostBefore += lost;
    }
    at = next;
  }
  // A last run without records is not listed, so a loss at the tail shows up in damaged but in no
  // run's lostBefore.
  if (run.records > 0) {
    scan.runs.push_back(run);
  } else {
    scan.damaged += run.lostBefore;  // the tail
  }
  for (const RecordRun& r : scan.runs) {
    scan.records += r.records;
    scan.damaged += r.lostBefore;
  }
  scan.goodBytes = scan.runs.empty() ? sizeof(kSegmentMagic) : scan.runs.back().end;
  // Compared with the real file size, not the scan limit, so bytes past maxBytes count as a tail
  // too.
  scan.tornTail = scan.goodBytes < w.size();
  return scan;
}

std::optional<std::uint64_t> RecordOffset(const std::filesystem::path& file, std::uint64_t index,
                                          std::uint64_t from) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::uint64_t offset = from;
  std::optional<std::uint64_t> found;
  char header[kHeaderBytes];
  // The index is tested before the header is read, so an index equal to the number of records
  // gives the offset just past the last. From 8, with payloads of 20 and 30 bytes, index 1 gives
  // 36 and index 2 gives 74.
  for (std::uint64_t i = 0;; ++i) {
    if (i == index) {
      found = offset;
      break;
    }
    if (::pread(fd, header, kHeaderBytes, static_cast<off_t>(offset)) != static_cast<ssize_t>(kHeaderBytes)) break;
    const std::uint32_t length = GetU32(header);
    if (length == 0 || length > kMaxRecordBytes) break;
    offset += kHeaderBytes + length;
  }
  ::close(fd);
  return found;
}

std::vector<StoredRecord> ReadSegment(const std::filesystem::path& file, std::uint64_t offset, std::size_t maxRecords,
                                      std::size_t maxBytes, std::uint64_t& next) {
  std::vector<StoredRecord> records;
  // Set before any early return: on failure `next` equals `offset`, and the caller's position
  // stays put.
  next = offset;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return records;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return records;
  }
  const std::uint64_t fileSize = static_cast<std::uint64_t>(st.st_size);
  // One read of about the batch's size; a record cut by its end is read by the next call.
  std::string chunk(maxBytes + maxRecords * 16 + 64 * 1024, '\0');
  const ssize_t got = ::pread(fd, chunk.data(), chunk.size(), static_cast<off_t>(offset));
  ::close(fd);
  if (got <= 0) return records;
  chunk.resize(static_cast<std::size_t>(got));
  std::size_t at = 0;
  std::size_t taken = 0;
  while (records.size() < maxRecords && chunk.size() - at >= kHeaderBytes) {
    const std::uint32_t length = GetU32(chunk.data() + at);
    const std::uint32_t crc = GetU32(chunk.data() + at + 4);
    if (length == 0 || length > kMaxRecordBytes) break;
    if (chunk.size() - at - kHeaderBytes < length) {
      // Longer than what was read: read on its own when it is the first.
      if (!records.empty() || offset + at + kHeaderBytes + length > fileSize) break;
      // The length was checked against the record limit and the file's size, so a garbled header
      // cannot cause a larger allocation.
      std::string whole(length, '\0');
      const int again = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
      if (again < 0) break;
      const ssize_t n = ::pread(again, whole.data(), length, static_cast<off_t>(offset + at + kHeaderBytes));
      ::close(again);
      if (n != static_cast<ssize_t>(length)) break;
      // The chunk now ends with this record, which ends the loop after it. The payload view is
      // taken afterwards, as the replacement may move the buffer.
      chunk.replace(at + kHeaderBytes, std::string::npos, whole);
    }
    const std::string_view payload(chunk.data() + at + kHeaderBytes, length);
    if (Crc32(payload) != crc) break;
    // The first record is taken whatever its size. With maxBytes 1000 and JSON of 600, 300 and 200
    // bytes, two are taken and the third waits for the next call.
    if (!records.empty() && taken + payload.size() - 1 > maxBytes) break;
    StoredRecord record;
    record.logErrorsAsInfo = (static_cast<std::uint8_t>(payload[0]) & kFlagErrorsAsInfo) != 0;
    record.json.assign(payload.substr(1));
    taken += record.json.size();
    records.push_back(std::move(record));
    at += kHeaderBytes + length;
  }
  next = offset + at;
  return records;
}

SegmentWriter::SegmentWriter(std::filesystem::path file, std::uint64_t goodBytes) : file_(std::move(file)) {
  // Opened without O_TRUNC, since the records of an existing segment must survive until goodBytes
  // decides what to cut.
  fd_ = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) throw engine::Error("Cannot open the outbox segment " + file_.string() + ": " + ErrnoText());
  if (goodBytes < sizeof(kSegmentMagic)) {
    if (::ftruncate(fd_, 0) != 0 || ::write(fd_, kSegmentMagic, sizeof(kSegmentMagic)) !=
                                        static_cast<ssize_t>(sizeof(kSegmentMagic))) {
      // The destructor does not run when a constructor throws, so the descriptor is closed by
      // hand, after the reason is saved.
      const std::string reason = ErrnoText();
      ::close(fd_);
      throw engine::Error("Cannot write the outbox segment " + file_.string() + ": " + reason);
    }
    size_ = sizeof(kSegmentMagic);
  } else {
    // ftruncate does not move the write position, which is 0 after opening; without the seek,
    // appends would overwrite the magic. goodBytes must not exceed the file's size, or the gap is
    // filled with zeros.
    if (::ftruncate(fd_, static_cast<off_t>(goodBytes)) != 0 ||
        ::lseek(fd_, static_cast<off_t>(goodBytes), SEEK_SET) < 0) {
      const std::string reason = ErrnoText();
      ::close(fd_);
      throw engine::Error("Cannot reopen the outbox segment " + file_.string() + ": " + reason);
    }
    size_ = goodBytes;
  }
}

SegmentWriter::~SegmentWriter() {
  if (fd_ >= 0) ::close(fd_);
}

// The kernel may accept part of the bytes, so the loop writes on from where it stopped. A failure
// rolls back the whole span passed in, not just its last record.
void SegmentWriter::Append(std::string_view framed) {
  const char* p = framed.data();
  std::size_t left = framed.size();
  while (left > 0) {
    const ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      const std::string reason = ErrnoText();
      // Leave no half record behind: the next append starts clean.
      if (::ftruncate(fd_, static_cast<off_t>(size_)) == 0) ::lseek(fd_, static_cast<off_t>(size_), SEEK_SET);
      throw engine::Error("Cannot write the outbox segment " + file_.string() + ": " + reason);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  // Moved once everything is written; until then it marks the end of the last complete append, the
  // point a failure cuts back to.
  size_ += framed.size();
}

// Covers the file's data and size but not its name in the folder, which is what SyncFolder is for.
void SegmentWriter::Sync() {
  if (::fdatasync(fd_) != 0) throw engine::Error("Cannot sync the outbox segment " + file_.string() + ": " + ErrnoText());
}

// Best effort: a folder that cannot be opened or synced is not reported to the caller.
void SyncFolder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace zembra::outbox
