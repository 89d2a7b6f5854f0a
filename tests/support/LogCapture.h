/*
 * Each message the engine log hands to the subscription is appended to one list under a mutex, and
 * readers work on copies: Contains searches what Of selects, and Of filters an entries() snapshot.
 */
#pragma once
// Records what reaches the engine log while it lives.
#include <mutex>
#include <string>
#include <vector>

#include "zembralib/engine/core/Log.h"
#include "zembralib/engine/EngineAlias.h"

namespace testsupport {

class LogCapture {
 public:
  struct Entry {
    engine::LogType type;
    std::string message;
  };

  LogCapture() {
    // The callback keeps a raw this, which stays valid because the mutex member makes the object
    // neither copyable nor movable.
    id_ = engine::Log::Subscribe([this](const std::string& message, const std::string&, engine::LogType type) {
      std::lock_guard lock(mutex_);
      entries_.push_back({type, message});
    });
  }
  ~LogCapture() { engine::Log::Unsubscribe(id_); }

  std::vector<Entry> entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }
  // Messages of one kind.
  std::vector<std::string> Of(engine::LogType type) const {
    std::vector<std::string> out;
    for (const auto& e : entries())
      if (e.type == type) out.push_back(e.message);
    return out;
  }
  bool Contains(engine::LogType type, const std::string& part) const {
    for (const auto& m : Of(type))
      if (m.find(part) != std::string::npos) return true;
    return false;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
  std::uint64_t id_;
};

}  // namespace testsupport
