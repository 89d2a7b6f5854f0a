#pragma once
// The few error kinds the engine, the library and the game raise. Every error
// is an exception carrying a message; asynchronous boundaries catch and log them.
#include <exception>
#include <stdexcept>
#include <string>

namespace zembra::engine {

// Base of every error of ours, so a boundary can catch them all at once.
struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Data that does not have the shape it must have (a settings document, a stored file).
struct InvalidDataError : Error {
  using Error::Error;
};

// A text that cannot be parsed as the value it should hold.
struct FormatError : Error {
  using Error::Error;
};

// An argument outside what the operation accepts.
struct ArgumentError : Error {
  using Error::Error;
};

// An operation called in a state that does not allow it.
struct InvalidOperationError : Error {
  using Error::Error;
};

// A value that must be present is missing.
struct NullReferenceError : Error {
  using Error::Error;
};

// An operation ran out of time. The default message is the one HTTP requests
// report when their armed time-out fires.
struct TimeoutError : Error {
  TimeoutError() : Error("Request timed out") {}
  using Error::Error;
};

// A task or wait was cancelled (also the outcome of a wait that timed out).
struct OperationCanceledError : Error {
  OperationCanceledError() : Error("The operation was canceled.") {}
  using Error::Error;
};

// The message of a caught error, for a log line: what() of a standard
// exception, else "unknown error".
inline std::string ErrorText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace zembra::engine
