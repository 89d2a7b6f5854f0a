#include "tests/chaos/OutboxDamage.h"

#include <fstream>
#include <iterator>
#include <vector>

namespace chaos {

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> Find(const fs::path& outbox, const std::string& name, const std::string& extension) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(outbox, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->path().extension() == ".corrupt") continue;
    if ((!name.empty() && it->path().filename() == name) || (!extension.empty() && it->path().extension() == extension))
      found.push_back(it->path());
  }
  return found;
}

// The offsets of the records of a segment: an 8-byte magic, then
// [u32 length][u32 CRC][payload].
std::vector<std::size_t> Records(const std::string& bytes) {
  std::vector<std::size_t> at;
  std::size_t p = 8;
  while (p + 8 <= bytes.size()) {
    const auto* h = reinterpret_cast<const unsigned char*>(bytes.data() + p);
    const std::size_t length = h[0] | (h[1] << 8) | (h[2] << 16) | (static_cast<std::size_t>(h[3]) << 24);
    if (length == 0 || p + 8 + length > bytes.size()) break;
    at.push_back(p);
    p += 8 + length;
  }
  return at;
}

}  // namespace

std::string DamageOutbox(const fs::path& dataDir, std::mt19937_64& random) {
  const fs::path outbox = dataDir / "outbox";
  const std::vector<fs::path> segments = Find(outbox, "", ".seg");
  const std::vector<fs::path> cursors = Find(outbox, "acked", "");
  const int kind = static_cast<int>(random() % 3);
  if (kind == 2 && !cursors.empty()) {
    // A garbled cursor: what it counted as confirmed is sent again.
    std::ofstream(cursors[random() % cursors.size()], std::ios::trunc) << "#" << random() % 1000;
    return "a garbled cursor";
  }
  if (segments.empty()) return "";
  const fs::path file = segments[random() % segments.size()];
  std::string bytes;
  {
    std::ifstream in(file, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const std::vector<std::size_t> records = Records(bytes);
  if (records.empty()) return "";
  if (kind == 0) {
    const std::size_t record = records[random() % records.size()];
    // A flipped bit inside one record's beacon: that record alone is lost.
    bytes[record + 8 + 2 + random() % 8] ^= static_cast<char>(1u << (random() % 8));
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return "a flipped bit mid-file";
  }
  // The file's last record cut in the middle, as a disk that lost its tail.
  fs::resize_file(file, records.back() + 8 + 4);
  return "a segment cut mid-record";
}

}  // namespace chaos
