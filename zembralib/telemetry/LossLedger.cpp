#include "zembralib/telemetry/LossLedger.h"

#include <fstream>

#include <nlohmann/json.hpp>

#include "zembralib/engine/core/Log.h"
#include "zembralib/engine/storage/Ballast.h"

namespace zembra {

namespace {

// A few reasons with their counts; anything larger is not ours.
constexpr std::size_t kMaxFileBytes = 4096;

}  // namespace

LossLedger::LossLedger(std::filesystem::path file) : file_(std::move(file)) {
  if (file_.empty()) return;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file_, ec)) {
    if (std::filesystem::exists(std::filesystem::symlink_status(file_, ec)))
      engine::Log::Warning("The telemetry loss counter " + file_.string() + " is not a file; it is ignored");
    return;
  }
  std::ifstream in(file_, std::ios::binary);
  std::string text(kMaxFileBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  const nlohmann::json counts = text.size() > kMaxFileBytes ? nlohmann::json() : nlohmann::json::parse(text, nullptr, false);
  if (!counts.is_object()) {
    // Damaged: the counts it held cannot be known; say so once, start again.
    engine::Log::Warning("The telemetry loss counter " + file_.string() + " is unreadable; the losses it counted "
                         "cannot be reported");
    dirty_ = true;
    return;
  }
  for (const auto& [reason, n] : counts.items()) {
    if (n.is_number_unsigned() && n.get<std::uint64_t>() > 0 && reason.size() <= 64) counts_[reason] += n.get<std::uint64_t>();
  }
}

void LossLedger::Add(const std::string& reason, std::uint64_t count) {
  if (count == 0) return;
  std::lock_guard lock(mutex_);
  counts_[reason] += count;
  dirty_ = true;
}

LossLedger::Counts LossLedger::Take() {
  std::lock_guard lock(mutex_);
  if (counts_.empty()) return {};
  dirty_ = true;
  return std::exchange(counts_, Counts{});
}

LossLedger::Counts LossLedger::Peek() const {
  std::lock_guard lock(mutex_);
  return counts_;
}

bool LossLedger::Save() {
  // One save at a time, so an older snapshot never lands after a newer one.
  std::lock_guard saving(saveMutex_);
  std::string text;
  {
    std::lock_guard lock(mutex_);
    if (!dirty_ || file_.empty()) return true;
    dirty_ = false;
    if (!counts_.empty()) {
      nlohmann::json counts = nlohmann::json::object();
      for (const auto& [reason, n] : counts_) counts[reason] = n;
      text = counts.dump();
    }
  }
  try {
    if (text.empty()) {
      std::error_code ec;
      std::filesystem::remove(file_, ec);
    } else {
      engine::Ballast::WriteSmallFile(file_, text, engine::FileSync::KernelOnly);
    }
  } catch (const std::exception& e) {
    std::lock_guard lock(mutex_);
    dirty_ = true;
    if (failing_ != e.what()) engine::Log::Warning(std::string("The telemetry loss counter cannot be stored: ") + e.what());
    failing_ = e.what();
    return false;
  }
  std::lock_guard lock(mutex_);
  failing_.clear();
  return true;
}

}  // namespace zembra
