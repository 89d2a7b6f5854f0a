#pragma once
// A throwaway PostgreSQL server for tests and benchmarks: Debian's initdb
// and pg_ctl make a cluster in a temporary folder and serve it on a free
// port of 127.0.0.1 (held by the object) with password-less local logins. PostgreSQL refuses to
// run as root, so under root the server runs as the "postgres" system user
// that Debian's postgresql package creates.
#include <fcntl.h>
#include <glob.h>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/LoopbackPort.h"

namespace testsupport {

class PostgresServer {
 public:
  // `serverOptions` go to the server as "-c name=value" settings.
  explicit PostgresServer(std::vector<std::string> serverOptions = {}) : options_(std::move(serverOptions)) {
    bin_ = FindBinaries();
    if (bin_.empty()) {
      whyNot_ = "PostgreSQL server binaries not found (/usr/lib/postgresql/*/bin/initdb): run scripts/install-deps";
      return;
    }
    uid_ = ::geteuid();
    gid_ = ::getegid();
    if (uid_ == 0) {
      const passwd* user = ::getpwnam("postgres");
      if (!user) {
        whyNot_ = "running as root and there is no 'postgres' user to run PostgreSQL as";
        return;
      }
      uid_ = user->pw_uid;
      gid_ = user->pw_gid;
    }
    char pattern[] = "/tmp/brimple-pg-XXXXXX";
    if (!::mkdtemp(pattern)) {
      whyNot_ = "cannot make a temporary folder";
      return;
    }
    dir_ = pattern;
    if (::chown(dir_.c_str(), uid_, gid_) != 0) {
      whyNot_ = "cannot hand the temporary folder to the server's user";
      return;
    }
    const std::string data = (dir_ / "data").string();
    if (Run({bin_ + "/initdb", "-D", data, "-U", "postgres", "-A", "trust", "-E", "UTF8", "--locale=C", "--no-sync"},
            dir_ / "initdb.log") != 0) {
      whyNot_ = "initdb failed: " + Read(dir_ / "initdb.log");
      return;
    }
    // The port stays held for the server's life: no other program takes it
    // between our choosing it and the server's bind, or after.
    port_.emplace(LoopbackPort::ForAListener());
    std::string settings = "-c listen_addresses=127.0.0.1 -p " + std::to_string(port_->port()) + " -k " + dir_.string();
    for (const auto& o : options_) settings += " -c " + o;
    running_ = Run({bin_ + "/pg_ctl", "-D", data, "-l", (dir_ / "server.log").string(), "-w", "-t", "60", "-o",
                    settings, "start"},
                   dir_ / "pg_ctl.log") == 0;
    if (!running_) whyNot_ = "the PostgreSQL server did not start: " + Read(dir_ / "server.log");
  }

  ~PostgresServer() {
    if (running_) {
      Run({bin_ + "/pg_ctl", "-D", (dir_ / "data").string(), "-m", "immediate", "-w", "stop"}, dir_ / "stop.log");
    }
    if (!dir_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
    }
  }
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  // Stops the server at once, as a crash would (every connection broken),
  // and starts it again on the same port and data. False when it did not
  // come back.
  bool Restart() {
    if (!running_) return false;
    const std::string data = (dir_ / "data").string();
    Run({bin_ + "/pg_ctl", "-D", data, "-m", "immediate", "-w", "stop"}, dir_ / "stop.log");
    std::string settings = "-c listen_addresses=127.0.0.1 -p " + std::to_string(port_->port()) + " -k " + dir_.string();
    for (const auto& o : options_) settings += " -c " + o;
    running_ = Run({bin_ + "/pg_ctl", "-D", data, "-l", (dir_ / "server.log").string(), "-w", "-t", "60", "-o",
                    settings, "start"},
                   dir_ / "pg_ctl.log") == 0;
    return running_;
  }

  bool running() const { return running_; }
  // What the server has logged so far (with "log_connections=on", a line
  // per connection).
  std::string ServerLog() const {
    std::ifstream in(dir_ / "server.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  const std::string& whyNot() const { return whyNot_; }
  std::string Uri(const std::string& database = "postgres") const {
    return "postgresql://postgres@127.0.0.1:" + std::to_string(port_ ? port_->port() : 0) + "/" + database;
  }

 private:
  static std::string FindBinaries() {
    glob_t found{};
    std::vector<std::string> dirs;
    if (::glob("/usr/lib/postgresql/*/bin/initdb", 0, nullptr, &found) == 0) {
      for (std::size_t i = 0; i < found.gl_pathc; ++i) {
        dirs.push_back(std::filesystem::path(found.gl_pathv[i]).parent_path().string());
      }
    }
    ::globfree(&found);
    // The newest major version: numeric order of the folder names.
    std::sort(dirs.begin(), dirs.end(), [](const std::string& a, const std::string& b) {
      const auto version = [](const std::string& d) {
        return std::atoi(std::filesystem::path(d).parent_path().filename().c_str());
      };
      return version(a) < version(b);
    });
    return dirs.empty() ? "" : dirs.back();
  }

  static std::string Read(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    std::string text = s.str();
    if (text.size() > 2000) text = text.substr(text.size() - 2000);
    return text;
  }

  // Runs a program as the server's user, its output into `log`; the exit code.
  int Run(std::vector<std::string> argv, const std::filesystem::path& log) const {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    std::string lc = "LC_ALL=C", path = "PATH=/usr/bin:/bin", home = "HOME=" + dir_.string();
    char* env[] = {lc.data(), path.data(), home.data(), nullptr};
    const std::string logName = log.string();
    const uid_t uid = uid_;
    const gid_t gid = gid_;
    const bool switchUser = ::geteuid() != uid;
    const pid_t pid = ::fork();
    if (pid == 0) {
      // Only async-signal-safe calls between fork and exec.
      const int fd = ::open(logName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd >= 0) {
        ::dup2(fd, 1);
        ::dup2(fd, 2);
      }
      if (switchUser && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)) ::_exit(126);
      ::execve(args[0], args.data(), env);
      ::_exit(127);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::vector<std::string> options_;
  std::string bin_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  std::filesystem::path dir_;
  std::optional<LoopbackPort> port_;
  bool running_ = false;
  std::string whyNot_;
};

}  // namespace testsupport
