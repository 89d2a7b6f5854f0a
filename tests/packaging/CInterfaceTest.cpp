// The C interface as another studio's C game uses it: the shared library
// exports zembra_* alone under its soname, and the C example, compiled with
// `cc` against the installed prefix alone (pkg-config zembralib-c), reads
// its remote settings by name and delivers its beacons to a backend.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <csignal>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/devserver/ChildProcess.h"
#include "tests/packaging/InstallFixture.h"
#include "tests/packaging/PackagingSupport.h"
#include "tests/packaging/SqliteRows.h"
#include "tests/support/TempDir.h"

namespace packagingtest {
namespace {

TEST_F(InstallTest, SharedLibraryExportsTheCInterfaceAlone) {
  if (const std::string missing = MissingTool({"readelf"}); !missing.empty()) GTEST_SKIP() << missing << " is not installed";
  const std::string library = (Prefix() / "lib/libzembralib.so.0").string();
  EXPECT_NE(Shell("readelf -d " + Quote(library)).output.find("Library soname: [libzembralib.so.0]"), std::string::npos);
  // Defined dynamic symbols: name in the last column, section index neither
  // UND nor ABS (the version's own name).
  std::istringstream lines(Shell("readelf --wide --dyn-syms " + Quote(library)).output);
  std::vector<std::string> exported, foreign;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::vector<std::string> f;
    for (std::string x; fields >> x;) f.push_back(x);
    if (f.size() < 8 || f[6] == "UND" || f[6] == "ABS" || f[6] == "Ndx" || f[3] == "SECTION" || f[3] == "FILE") continue;
    const std::string name = f[7].substr(0, f[7].find('@'));
    (name.rfind("zembra_", 0) == 0 ? exported : foreign).push_back(name);
  }
  EXPECT_GE(exported.size(), 15u);
  EXPECT_EQ(foreign, std::vector<std::string>{});
}

TEST_F(InstallTest, CExampleBuildsWithCcAgainstThePrefixAndReportsToTheBackend) {
  if (const std::string missing = MissingTool({"cc", "pkg-config"}); !missing.empty()) {
    GTEST_SKIP() << missing << " is not installed";
  }
  testsupport::TempDir work;
  const std::string program = (work / "hello-zembralib-c").string();
  const std::string pc = "PKG_CONFIG_PATH=" + Quote((Prefix() / "lib/pkgconfig").string()) + " pkg-config ";
  const CommandResult compile =
      Shell("cc -std=c11 -Wall -Wextra -Wpedantic -Werror " +
            Quote((Prefix() / "share/doc/zembralib-dev/examples/hello-zembralib-c/main.c").string()) + " -o " +
            Quote(program) + " $(" + pc + "--cflags --libs zembralib-c) 2>&1");
  ASSERT_EQ(compile.exitCode, 0) << compile.output;

  httplib::Server configServer;
  std::mutex mutex;
  std::vector<std::string> configRequests;
  configServer.Get("/hello-zembralib-c/config.json", [&](const httplib::Request& request, httplib::Response& response) {
    {
      std::lock_guard lock(mutex);
      configRequests.push_back("system=" + request.get_param_value("system") +
                               " device_id=" + std::to_string(request.has_param("device_id")));
    }
    response.set_content(R"({"_version":"1.0.1","greeting":"Hello from the test's server","rounds":2})",
                         "application/json");
  });
  const int configPort = configServer.bind_to_any_port("127.0.0.1");
  std::thread configThread([&] { configServer.listen_after_bind(); });
  while (!configServer.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  const fs::path db = work / "beacons.sqlite";
  devtest::ChildProcess backend({(Prefix() / "bin/brimple-devserver").string(), "--port", "0", "--db", db.string()});
  const std::string port = backend.WaitForStderr(R"(listening on http://127\.0\.0\.1:(\d+))");
  ASSERT_FALSE(port.empty()) << backend.stderrText();
  const std::string backendUrl = "http://127.0.0.1:" + port;

  devtest::ChildProcess game({program},
                             {"LD_LIBRARY_PATH=" + (Prefix() / "lib").string(),
                              "HELLO_ZEMBRALIB_C_DATA_DIR=" + (work / "data").string(),
                              "HELLO_ZEMBRALIB_C_CONFIG_URL=http://127.0.0.1:" + std::to_string(configPort),
                              "HELLO_ZEMBRALIB_C_LOGGING_URL=" + backendUrl, "HELLO_ZEMBRALIB_C_GEO_URL=" + backendUrl,
                              "HOME=" + (work / "home").string()},
                             /*captureStdout=*/true);
  const int exitCode = game.WaitAtMost(std::chrono::seconds(60));
  backend.Signal(SIGTERM);
  EXPECT_EQ(backend.Wait(), 0) << backend.stderrText();
  configServer.stop();
  configThread.join();
  ASSERT_EQ(exitCode, 0) << game.stderrText();

  // The remote settings, read by name...
  EXPECT_EQ(game.stdoutText(), "Hello from the test's server (2 rounds)\n") << game.stderrText();
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(configRequests, std::vector<std::string>{"system=hello-zembralib-c device_id=1"});
  }
  // ...the refused text named in one line...
  EXPECT_NE(game.stderrText().find("zembra_track: 'hello.broken' not recorded"), std::string::npos)
      << game.stderrText();
  // ...and every beacon recorded, delivered with the final flush.
  std::vector<std::string> events;
  for (const auto& row : QueryRows(db, "SELECT event, system FROM beacons ORDER BY record_num")) {
    events.push_back(row[0]);
    EXPECT_EQ(row[1], "hello-zembralib-c");
  }
  const std::vector<std::string> expected = {"app.open",  "level.start",   "level.lost", "level.start",
                                             "level.lost", "hello.greeted", "app.close"};
  EXPECT_EQ(events, expected);
}

}  // namespace
}  // namespace packagingtest
