#pragma once
// An installation's outbox read from outside, the way the chaos test judges
// whether a clean run emptied it: per stream (outbox/<run>/early|main), the
// whole records of its segment files (named after the ordinal of their first
// record, in hex) past its "acked" cursor are still waiting. A file the
// library set aside as unreadable ends in ".corrupt".
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace chaos {

struct OutboxLook {
  std::int64_t unconfirmed = 0;
  std::vector<std::string> corrupt;
};

OutboxLook LookAtOutbox(const std::filesystem::path& dataDir);

// A small file's text without its trailing white space; empty when it is missing.
std::string ReadText(const std::filesystem::path& file);

}  // namespace chaos
