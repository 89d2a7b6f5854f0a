#pragma once
// What every fuzz target shares: the check of a property, and a private data
// folder for the readers that go through files.
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace fuzz {

// A property of a reader that did not hold. Not an engine::Error, so no
// reader's own error handling swallows it: the fuzzer entry turns it into a
// crash with the message, the regression test into a test failure.
struct PropertyViolation : std::logic_error {
  using std::logic_error::logic_error;
};

inline void Check(bool holds, const std::string& what) {
  if (!holds) throw PropertyViolation(what);
}

// A printable excerpt of an input for violation messages.
std::string Excerpt(std::string_view text, std::size_t limit = 200);

// The process's own empty data folder, made the persistent data path on the
// first call and removed at exit. Targets clear what they wrote after each input.
const std::filesystem::path& Sandbox();

// Writes `content` to `name` in the sandbox.
void WriteSandboxFile(const std::string& name, std::string_view content);
// Removes everything in the sandbox.
void ClearSandbox();

}  // namespace fuzz
