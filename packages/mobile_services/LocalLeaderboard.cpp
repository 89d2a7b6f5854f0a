#include "packages/mobile_services/LocalLeaderboard.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "zembralib/engine/core/JsonTextEnd.h"
#include "zembralib/engine/core/Log.h"
#include "zembralib/engine/storage/BackgroundFileWriter.h"

namespace zembra::mobile_services {

namespace {

// The board's order: the higher score first; of equal scores the one made
// earlier. An equal score does not beat one already on the board: whoever
// got there first keeps the rank, as on an arcade board, so a newer equal
// score ranks below it and is the one that drops off a full board. Equal
// scores made in the same millisecond go by their rounds' start, so the
// order is total and a reloaded file reads back in the order it was saved.
bool Better(const LeaderboardEntry& a, const LeaderboardEntry& b) {
  if (a.score != b.score) return a.score > b.score;
  if (a.dateMs != b.dateMs) return a.dateMs < b.dateMs;
  return a.runMs < b.runMs;
}

// An unreadable file is moved out of the way, as every other stored file of
// the program, so the next report does not destroy what may still be
// recovered by hand.
std::string KeepAside(const std::filesystem::path& file) {
  const std::filesystem::path aside = file.string() + ".corrupt";
  std::error_code ec;
  std::filesystem::rename(file, aside, ec);
  if (ec) return "could not be kept aside (" + ec.message() + ")";
  return "kept aside as " + aside.filename().string();
}

}  // namespace

LocalLeaderboard::LocalLeaderboard(std::filesystem::path file, int size)
    : file_(std::move(file)), size_(static_cast<std::size_t>(std::max(size, 1))) {
  Load();
}

LocalLeaderboard::~LocalLeaderboard() = default;

void LocalLeaderboard::Flush() {
  if (writer_) writer_->WaitIdle();
}

std::string LocalLeaderboard::FileNameFor(const std::string& leaderboardId) {
  std::string safe;
  for (char c : leaderboardId) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '-' || c == '_';
    safe += ok ? c : '_';
  }
  if (safe.empty() || safe.find_first_not_of('.') == std::string::npos) safe = "_" + safe;
  return "leaderboard_" + safe + ".json";
}

void LocalLeaderboard::Load() {
  std::error_code ec;
  if (!std::filesystem::exists(file_, ec)) return;
  try {
    const auto bytes = std::filesystem::file_size(file_);
    if (bytes > kMaxFileBytes) throw std::runtime_error("larger than " + std::to_string(kMaxFileBytes) + " bytes");
    std::ifstream in(file_, std::ios::binary);
    if (!in) throw std::runtime_error("cannot be opened");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const nlohmann::json doc = nlohmann::json::parse(text);
    engine::CheckJsonTextEnds(text);
    std::vector<LeaderboardEntry> read;
    for (const auto& item : doc.at("entries")) {
      LeaderboardEntry e;
      e.score = item.at("score").get<std::int64_t>();
      e.dateMs = item.at("date_ms").get<std::int64_t>();
      e.runMs = item.value("run_ms", e.dateMs);
      read.push_back(e);
    }
    std::sort(read.begin(), read.end(), Better);
    if (read.size() > size_) read.resize(size_);
    entries_ = std::move(read);
  } catch (const std::exception& e) {
    entries_.clear();
    const std::string aside = KeepAside(file_);
    engine::Log::Warning("The leaderboard file " + file_.string() + " is unreadable (" + e.what() + "); " + aside +
                         ", starting with an empty leaderboard");
  }
}

void LocalLeaderboard::Save() {
  nlohmann::json doc;
  doc["entries"] = nlohmann::json::array();
  for (const LeaderboardEntry& e : entries_)
    doc["entries"].push_back({{"score", e.score}, {"date_ms", e.dateMs}, {"run_ms", e.runMs}});
  if (!writer_) writer_ = std::make_unique<engine::BackgroundFileWriter>(file_, "the leaderboard");
  writer_->Submit(doc.dump(1));
}

void LocalLeaderboard::Submit(std::int64_t score, std::int64_t nowMs) {
  if (own_ && score > own_->score) {
    own_->score = score;
    own_->dateMs = nowMs;
  } else {
    LeaderboardEntry fresh{score, nowMs, nowMs};
    // Two rounds in the same millisecond (tests) still get entries of their own.
    while (std::any_of(entries_.begin(), entries_.end(), [&](const auto& e) { return e.runMs == fresh.runMs; }))
      ++fresh.runMs;
    own_ = fresh;
  }
  std::erase_if(entries_, [&](const LeaderboardEntry& e) { return e.runMs == own_->runMs; });
  entries_.insert(std::upper_bound(entries_.begin(), entries_.end(), *own_, Better), *own_);
  if (entries_.size() > size_) entries_.resize(size_);
  Save();
}

std::optional<std::size_t> LocalLeaderboard::ownRow() const {
  if (!own_) return std::nullopt;
  for (std::size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].runMs == own_->runMs) return i;
  return std::nullopt;
}

}  // namespace zembra::mobile_services
