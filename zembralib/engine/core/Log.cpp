/*
 * Keeps one process-wide log state behind a mutex and carries each message from the logging thread
 * to stderr and to the subscribed listeners. The public calls other than Debug go through Write,
 * which prints under the lock, copies the listener list and then calls the listeners unlocked.
 * Write and Unsubscribe work together through a call count and a removed flag on each
 * subscription, plus a condition variable that signals ended calls.
 */
#include "zembralib/engine/core/Log.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

namespace zembra::engine {
namespace {

// A subscription. Calls run outside the log's lock, so Unsubscribe waits for
// the calls other threads are making before it returns: the listener's
// owner may be destroyed right after.
struct Listener {
  std::uint64_t id;
  LogListener fn;
  bool removed = false;  // under LogState::mutex
  // Can exceed 1 even with a single thread, since a listener that logs is entered again from
  // inside its own call.
  int calls = 0;         // under LogState::mutex
};

struct LogState {
  std::mutex mutex;
  std::condition_variable callEnded;
  // Shared ownership lets a Write that copied the list go on using an entry which Unsubscribe has
  // erased meanwhile.
  std::vector<std::shared_ptr<Listener>> listeners;
  std::uint64_t nextId = 1;
  LogLevel level = LogLevel::Info;
};

// The listeners this thread is calling right now (a listener may log, or
// unsubscribe itself, without waiting for its own call).
thread_local std::vector<const Listener*> t_calling;

// Built at first use, so code that logs during static initialisation in another source file still
// finds a constructed state.
LogState& State() {
  static LogState state;
  return state;
}

// Error, Assert and Exception all rank as LogLevel::Error, so no stderr level separates them.
LogLevel LevelOf(LogType type) {
  switch (type) {
    case LogType::Log: return LogLevel::Info;
    case LogType::Warning: return LogLevel::Warning;
    default: return LogLevel::Error;
  }
}

}  // namespace

const char* LogTypeName(LogType type) {
  switch (type) {
    case LogType::Error: return "error";
    case LogType::Assert: return "assert";
    case LogType::Warning: return "warning";
    case LogType::Log: return "log";
    case LogType::Exception: return "exception";
  }
  return "log";
}

// Matches the whole text, case included: "Info" is refused. On failure `out` keeps its old value,
// so callers can preset a default.
bool ParseLogLevel(const std::string& text, LogLevel& out) {
  static const std::pair<const char*, LogLevel> kLevels[] = {
      {"debug", LogLevel::Debug}, {"info", LogLevel::Info}, {"warning", LogLevel::Warning},
      {"error", LogLevel::Error}, {"none", LogLevel::None}};
  for (const auto& [name, level] : kLevels) {
    if (text == name) {
      out = level;
      return true;
    }
  }
  return false;
}

void Log::Write(LogType type, const std::string& message, const std::string& stackTrace) {
  auto& state = State();
  std::vector<std::shared_ptr<Listener>> listeners;
  {
    std::lock_guard lock(state.mutex);
    // The level filters only stderr. At Warning (2) a Log message ranks 1 and is not printed, yet
    // listeners still get it; at None (4) even errors, ranked 3, stay off stderr.
    if (LevelOf(type) >= state.level) {
      const char* tag = type == LogType::Log ? "info" : LogTypeName(type);
      std::fprintf(stderr, "[%s] %s\n", tag, message.c_str());
    }
    listeners = state.listeners;
  }
  // Called outside the lock so a listener may log or unsubscribe.
  for (const auto& l : listeners) {
    {
      // Testing `removed` and counting the call under one lock leaves Unsubscribe two cases: it
      // sees this call in the count and waits, or the call is skipped.
      std::lock_guard lock(state.mutex);
      if (l->removed) continue;
      ++l->calls;
    }
    t_calling.push_back(l.get());
    try {
      l->fn(message, stackTrace, type);
    } catch (...) {
      // A listener's failure is its own: the caller only logged.
    }
    t_calling.pop_back();
    {
      std::lock_guard lock(state.mutex);
      --l->calls;
    }
    // Wakes all waiters because threads unsubscribing different listeners share this one condition
    // variable; each rechecks its own entry's count.
    state.callEnded.notify_all();
  }
}

// Prints directly instead of through Write, as LogType has no debug kind; listeners don't receive
// these messages.
void Log::Debug(const std::string& message) {
  auto& state = State();
  std::lock_guard lock(state.mutex);
  if (state.level <= LogLevel::Debug) std::fprintf(stderr, "[debug] %s\n", message.c_str());
}

void Log::Info(const std::string& message) { Write(LogType::Log, message); }
void Log::Warning(const std::string& message) { Write(LogType::Warning, message); }
void Log::Error(const std::string& message) { Write(LogType::Error, message); }

void Log::Assert(bool condition, const std::string& message) {
  if (!condition) Write(LogType::Assert, message);
}

void Log::Exception(const std::exception& e) { Write(LogType::Exception, e.what()); }

void Log::Exception(std::exception_ptr e) {
  try {
    // A null pointer throws nothing here, so nothing is logged.
    if (e) std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    Exception(ex);
  } catch (...) {
    Write(LogType::Exception, "unknown exception");
  }
}

std::uint64_t Log::Subscribe(LogListener listener) {
  auto& state = State();
  std::lock_guard lock(state.mutex);
  const auto id = state.nextId++;
  auto entry = std::make_shared<Listener>();
  entry->id = id;
  entry->fn = std::move(listener);
  state.listeners.push_back(std::move(entry));
  return id;
}

// An unknown or already removed id returns at once. Since this may block, the caller must not hold
// a lock that the listener needs to finish.
void Log::Unsubscribe(std::uint64_t id) {
  auto& state = State();
  std::unique_lock lock(state.mutex);
  const auto it = std::find_if(state.listeners.begin(), state.listeners.end(),
                               [id](const std::shared_ptr<Listener>& l) { return l->id == id; });
  if (it == state.listeners.end()) return;
  const std::shared_ptr<Listener> entry = *it;
  state.listeners.erase(it);
  entry->removed = true;
  // Calls this thread is itself inside can't end while it waits, so they are allowed for. If a
  // listener unsubscribes itself while another thread also runs it, calls is 2 and own is 1, and
  // the wait ends when calls drops to 1.
  const int own = static_cast<int>(std::count(t_calling.begin(), t_calling.end(), entry.get()));
  state.callEnded.wait(lock, [&] { return entry->calls <= own; });
}

void Log::SetLevel(LogLevel level) {
  auto& state = State();
  std::lock_guard lock(state.mutex);
  state.level = level;
}

LogLevel Log::Level() {
  auto& state = State();
  std::lock_guard lock(state.mutex);
  return state.level;
}

}  // namespace zembra::engine
