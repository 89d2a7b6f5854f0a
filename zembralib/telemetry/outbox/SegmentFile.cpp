#include "zembralib/telemetry/outbox/SegmentFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "engine/core/Errors.h"

namespace zembra::outbox {

namespace {

constexpr std::size_t kHeaderBytes = 8;  // length + CRC
constexpr std::uint8_t kFlagErrorsAsInfo = 1;

std::array<std::uint32_t, 256> MakeCrcTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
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
  static const std::array<std::uint32_t, 256> table = MakeCrcTable();
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : bytes) c = table[(c ^ b) & 0xFFu] ^ (c >> 8);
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

std::vector<StoredRecord> ReadSegment(const std::filesystem::path& file, std::uint64_t skip, std::size_t maxRecords,
                                      std::size_t maxBytes) {
  std::vector<StoredRecord> records;
  std::string bytes;
  if (!ReadWhole(file, bytes)) return records;
  std::uint64_t index = 0;
  std::size_t taken = 0;
  Walk(bytes, [&](std::string_view payload) {
    if (index++ < skip) return true;
    const std::size_t jsonBytes = payload.size() - 1;
    if (!records.empty() && (records.size() >= maxRecords || taken + jsonBytes > maxBytes)) return false;
    StoredRecord record;
    record.logErrorsAsInfo = (static_cast<std::uint8_t>(payload[0]) & kFlagErrorsAsInfo) != 0;
    record.json.assign(payload.substr(1));
    taken += jsonBytes;
    records.push_back(std::move(record));
    return records.size() < maxRecords;
  });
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
