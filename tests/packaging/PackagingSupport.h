#pragma once
// What the install and package tests share: commands run through the shell
// with their output, the tools they need (a test skips, saying which tool
// is missing), folder snapshots, PNG sizes and compressed manual pages.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>

namespace packagingtest {

namespace fs = std::filesystem;

// The build under test, and the source tree it came from (BRIMPLE_SOURCE_DIR
// when the tree has moved since).
inline const fs::path kBuild = BRIMPLE_BUILD_DIR;
inline fs::path SourceDir() {
  const char* source = std::getenv("BRIMPLE_SOURCE_DIR");
  return source ? fs::path(source) : fs::path(BRIMPLE_TEST_SOURCE_DIR);
}

struct CommandResult {
  int exitCode = -1;
  std::string output;  // stdout and stderr together, unless the command redirects them
};

// Runs `command` with /bin/sh; exit code 128 + n when a signal ended it.
inline CommandResult Shell(const std::string& command) {
  CommandResult result;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  std::array<char, 4096> buffer{};
  std::size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) result.output.append(buffer.data(), n);
  const int status = ::pclose(pipe);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// A single-quoted shell word.
inline std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The first of `tools` that is not on PATH, or "" when all are.
inline std::string MissingTool(std::initializer_list<const char*> tools) {
  for (const char* tool : tools) {
    if (Shell(std::string("command -v ") + tool + " >/dev/null 2>&1").exitCode != 0) return tool;
  }
  return "";
}

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every file and link under `root` by relative path, with its size, mode and
// modification time: two snapshots differ when anything was added, removed
// or written.
inline std::map<std::string, std::string> Snapshot(const fs::path& root) {
  std::map<std::string, std::string> entries;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    struct stat st {};
    ::lstat(it->path().c_str(), &st);
    entries[fs::relative(it->path(), root).string()] =
        std::to_string(st.st_size) + " " + std::to_string(st.st_mode) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
        std::to_string(st.st_mtim.tv_nsec);
  }
  return entries;
}

// Width and height from a PNG's header; {0, 0} for anything else.
inline std::pair<int, int> PngSize(const fs::path& path) {
  const std::string data = ReadFile(path);
  if (data.size() < 24 || data.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || data.compare(12, 4, "IHDR") != 0) return {0, 0};
  auto word = [&](std::size_t at) {
    return (static_cast<unsigned char>(data[at]) << 24) | (static_cast<unsigned char>(data[at + 1]) << 16) |
           (static_cast<unsigned char>(data[at + 2]) << 8) | static_cast<unsigned char>(data[at + 3]);
  };
  return {static_cast<int>(word(16)), static_cast<int>(word(20))};
}

// The options a program's --help lists ("--rounds", ...).
inline std::set<std::string> HelpOptions(const std::string& help) {
  std::set<std::string> options;
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) {
    const auto first = line.find_first_not_of(' ');
    if (first == std::string::npos || line.compare(first, 2, "--") != 0) continue;
    options.insert(line.substr(first, line.find(' ', first) - first));
  }
  return options;
}

// The manual page's text with troff's escaped minus signs as plain ones.
inline std::string ManualPage(const fs::path& gz) {
  std::string page = Shell("gzip -dc " + Quote(gz.string())).output;
  std::string plain;
  for (std::size_t i = 0; i < page.size(); ++i) {
    if (page[i] == '\\' && i + 1 < page.size() && page[i + 1] == '-') {
      plain += '-';
      ++i;
    } else {
      plain += page[i];
    }
  }
  return plain;
}

// The environment of a player's run: no development variables, a home of
// the test's own, and `unset` removed too.
inline std::string PlayerEnvironment(const fs::path& home, std::initializer_list<const char*> unset = {}) {
  std::string command = "env -u BRIMPLE_SOURCE_DIR -u BRIMPLE_DATA_DIR -u XDG_DATA_HOME";
  for (const char* name : unset) command += std::string(" -u ") + name;
  return command + " HOME=" + Quote(home.string()) + " ";
}

// The text with every run of white space as one space (tools wrap their lines).
inline std::string OneLine(const std::string& text) {
  std::string line;
  for (const char c : text) {
    const bool blank = c == ' ' || c == '\n' || c == '\t';
    if (!blank) {
      line += c;
    } else if (!line.empty() && line.back() != ' ') {
      line += ' ';
    }
  }
  return line;
}

}  // namespace packagingtest
