#pragma once
// The engine log: one line per message on stderr ("[level] message") and a
// log-message event that anyone (the library's error forwarding, tests) can
// subscribe to. Safe to call from any thread; listeners run on the thread
// that logged.
#include <cstdint>
#include <exception>
#include <functional>
#include <string>

namespace zembra::engine {

// What kind of message was logged, as listeners see it.
enum class LogType { Error, Assert, Warning, Log, Exception };

// What reaches stderr: messages at or above the level.
enum class LogLevel { Debug = 0, Info = 1, Warning = 2, Error = 3, None = 4 };

const char* LogTypeName(LogType type);  // "log", "warning", "error", "assert", "exception"
bool ParseLogLevel(const std::string& text, LogLevel& out);  // debug|info|warning|error|none

using LogListener = std::function<void(const std::string& message, const std::string& stackTrace, LogType type)>;

class Log {
 public:
  static void Debug(const std::string& message);
  static void Info(const std::string& message);
  static void Warning(const std::string& message);
  static void Error(const std::string& message);
  static void Assert(bool condition, const std::string& message);
  // Logs an exception as kind Exception: "<type-free message>".
  static void Exception(const std::exception& e);
  static void Exception(std::exception_ptr e);
  static void Write(LogType type, const std::string& message, const std::string& stackTrace = "");

  // Listeners are called for every message whatever the stderr level.
  // The id unsubscribes; Unsubscribe returns once no other thread is still
  // inside that listener, so its owner may go right after. What a listener
  // throws goes no further.
  static std::uint64_t Subscribe(LogListener listener);
  static void Unsubscribe(std::uint64_t id);

  static void SetLevel(LogLevel level);
  static LogLevel Level();
};

}  // namespace zembra::engine
