#include "zembralib/telemetry/outbox/SegmentFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "zembralib/engine/core/Errors.h"

namespace zembra::outbox {

namespace {

constexpr std::size_t kHeaderBytes = 8;  // length + CRC
constexpr std::uint8_t kFlagErrorsAsInfo = 1;

// CRC-32 (the zlib polynomial), eight bytes a step ("slicing by 8"): the
// writer checksums every beacon, so the byte-at-a-time loop would be most
// of its work.
using CrcTables = std::array<std::array<std::uint32_t, 256>, 8>;
CrcTables MakeCrcTables() {
  CrcTables t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[0][i] = c;
  }
  for (std::uint32_t i = 0; i < 256; ++i) {
    for (std::size_t k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFFu];
  }
  return t;
}

void PutU32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFFu);
}

std::uint32_t GetU32(const char* p) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(p[i])) << (8 * i);
  return v;
}

std::string ErrnoText() { return std::strerror(errno); }

// Walks the records of a segment held in memory; `visit(payload)` for each
// whole one. Returns what it found.
template <class Visit>
SegmentScan Walk(const std::string& bytes, Visit&& visit) {
  SegmentScan scan;
  if (bytes.size() < sizeof(kSegmentMagic) || std::memcmp(bytes.data(), kSegmentMagic, sizeof(kSegmentMagic)) != 0) {
    return scan;
  }
  scan.readable = true;
  std::size_t at = sizeof(kSegmentMagic);
  while (at < bytes.size()) {
    if (bytes.size() - at < kHeaderBytes) break;
    const std::uint32_t length = GetU32(bytes.data() + at);
    const std::uint32_t crc = GetU32(bytes.data() + at + 4);
    if (length == 0 || length > kMaxRecordBytes || bytes.size() - at - kHeaderBytes < length) break;
    const std::string_view payload(bytes.data() + at + kHeaderBytes, length);
    if (Crc32(payload) != crc) break;
    at += kHeaderBytes + length;
    ++scan.records;
    scan.goodBytes = at;
    if (!visit(payload)) return scan;
  }
  if (scan.goodBytes == 0) scan.goodBytes = sizeof(kSegmentMagic);
  scan.tornTail = scan.goodBytes < bytes.size();
  return scan;
}

bool ReadWhole(const std::filesystem::path& file, std::string& out) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < 0) return false;
  out.resize(static_cast<std::size_t>(size));
  in.seekg(0);
  in.read(out.data(), size);
  return static_cast<bool>(in) || in.gcount() == size;
}

}  // namespace

std::uint32_t Crc32(std::string_view bytes) {
  static const CrcTables t = MakeCrcTables();
  std::uint32_t c = 0xFFFFFFFFu;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size();
  while (n >= 8) {
    const std::uint32_t lo = c ^ (static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                                  static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24);
    c = t[7][lo & 0xFFu] ^ t[6][(lo >> 8) & 0xFFu] ^ t[5][(lo >> 16) & 0xFFu] ^ t[4][lo >> 24] ^ t[3][p[4]] ^
        t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
    p += 8;
    n -= 8;
  }
  while (n-- > 0) c = t[0][(c ^ *p++) & 0xFFu] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

void AppendFramed(std::string& out, std::string_view json, bool logErrorsAsInfo) {
  std::string payload;
  payload.reserve(json.size() + 1);
  payload += static_cast<char>(logErrorsAsInfo ? kFlagErrorsAsInfo : 0);
  payload += json;
  PutU32(out, static_cast<std::uint32_t>(payload.size()));
  PutU32(out, Crc32(payload));
  out += payload;
}

SegmentScan ScanSegment(const std::filesystem::path& file) {
  std::string bytes;
  if (!ReadWhole(file, bytes)) return {};
  return Walk(bytes, [](std::string_view) { return true; });
}

std::optional<std::uint64_t> RecordOffset(const std::filesystem::path& file, std::uint64_t index) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::uint64_t offset = sizeof(kSegmentMagic);
  std::optional<std::uint64_t> found;
  char header[kHeaderBytes];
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
  next = offset;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return records;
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
      if (!records.empty()) break;
      std::string whole(length, '\0');
      const int again = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
      if (again < 0) break;
      const ssize_t n = ::pread(again, whole.data(), length, static_cast<off_t>(offset + at + kHeaderBytes));
      ::close(again);
      if (n != static_cast<ssize_t>(length)) break;
      chunk.replace(at + kHeaderBytes, std::string::npos, whole);
    }
    const std::string_view payload(chunk.data() + at + kHeaderBytes, length);
    if (Crc32(payload) != crc) break;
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
  fd_ = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) throw engine::Error("Cannot open the outbox segment " + file_.string() + ": " + ErrnoText());
  if (goodBytes < sizeof(kSegmentMagic)) {
    if (::ftruncate(fd_, 0) != 0 || ::write(fd_, kSegmentMagic, sizeof(kSegmentMagic)) !=
                                        static_cast<ssize_t>(sizeof(kSegmentMagic))) {
      const std::string reason = ErrnoText();
      ::close(fd_);
      throw engine::Error("Cannot write the outbox segment " + file_.string() + ": " + reason);
    }
    size_ = sizeof(kSegmentMagic);
  } else {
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
  size_ += framed.size();
}

void SegmentWriter::Sync() {
  if (::fdatasync(fd_) != 0) throw engine::Error("Cannot sync the outbox segment " + file_.string() + ": " + ErrnoText());
}

void SyncFolder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace zembra::outbox
