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

// Reads the library's dynamic symbol table through readelf and sorts each defined name by its
// prefix into `exported` or `foreign`. A C++ symbol that leaks out of the library lands in
// `foreign` and fails the test.
TEST_F(InstallTest, SharedLibraryExportsTheCInterfaceAlone) {
  if (const std::string missing = MissingTool({"readelf"}); !missing.empty()) GTEST_SKIP() << missing << " is not installed";
  const std::string library = (Prefix() / ZEMBRALIB_LIBDIR_TEXT "/libzembralib.so.0").string();
  // The soname is what a linked program records and the loader later looks for, so it has to match
  // the name of the installed file.
  EXPECT_NE(Shell("readelf -d " + Quote(library)).output.find("Library soname: [libzembralib.so.0]"), std::string::npos);
  // Defined dynamic symbols: name in the last column, section index neither
  // UND nor ABS (the version's own name).
  std::istringstream lines(Shell("readelf --wide --dyn-syms " + Quote(library)).output);
  std::vector<std::string> exported, foreign;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::vector<std::string> f;
    for (std::string x; fields >> x;) f.push_back(x);
    // A symbol row splits into Num, Value, Size, Type, Bind, Vis, Ndx and Name, so f[3] is the
    // type, f[6] the section index and f[7] the name. The table's title has fewer than eight
    // fields, and the column header is caught by its own "Ndx".
    if (f.size() < 8 || f[6] == "UND" || f[6] == "ABS" || f[6] == "Ndx" || f[3] == "SECTION" || f[3] == "FILE") continue;
    // Cuts a version suffix: "zembra_start@@V" becomes "zembra_start". Without an '@', find gives
    // npos and substr keeps the whole name.
    const std::string name = f[7].substr(0, f[7].find('@'));
    (name.rfind("zembra_", 0) == 0 ? exported : foreign).push_back(name);
  }
  // Guards the next check: if readelf printed nothing, `foreign` would be empty too and would pass
  // by itself.
  EXPECT_GE(exported.size(), 15u);
  // Compared with an empty list rather than tested for emptiness, so that a failure prints the
  // stray names.
  EXPECT_EQ(foreign, std::vector<std::string>{});
}

// Three processes take part: this test serving the settings, the installed devserver storing
// beacons in SQLite, and the compiled example talking to both. The results are read only after the
// example and the devserver have ended.
TEST_F(InstallTest, CExampleBuildsWithCcAgainstThePrefixAndReportsToTheBackend) {
  if (const std::string missing = MissingTool({"cc", "pkg-config"}); !missing.empty()) {
    GTEST_SKIP() << missing << " is not installed";
  }
  testsupport::TempDir work;
  const std::string program = (work / "hello-zembralib-c").string();
  // Only a command prefix: the shell runs it inside $(...) in the compile line, so the flags come
  // from the installed .pc file and not from the build tree.
  const std::string pc = "PKG_CONFIG_PATH=" + Quote((Prefix() / ZEMBRALIB_LIBDIR_TEXT "/pkgconfig").string()) + " pkg-config ";
  // With -Wpedantic and -Werror, a warning from the example or from the installed header it
  // includes fails the build. 2>&1 puts the compiler's messages into the output shown on failure.
  const CommandResult compile =
      Shell("cc -std=c11 -Wall -Wextra -Wpedantic -Werror " +
            Quote((Prefix() / "share/doc/zembralib-dev/examples/hello-zembralib-c/main.c").string()) + " -o " +
            Quote(program) + " $(" + pc + "--cflags --libs zembralib-c) 2>&1");
  ASSERT_EQ(compile.exitCode, 0) << compile.output;

  httplib::Server configServer;
  // The handler runs on the server's threads while the test body runs here, so `configRequests` is
  // touched only under this lock.
  std::mutex mutex;
  std::vector<std::string> configRequests;
  configServer.Get("/hello-zembralib-c/config.json", [&](const httplib::Request& request, httplib::Response& response) {
    {
      std::lock_guard lock(mutex);
      // Notes whether device_id was sent, as 1 or 0, and not its value, so the expected text can
      // be fixed.
      configRequests.push_back("system=" + request.get_param_value("system") +
                               " device_id=" + std::to_string(request.has_param("device_id")));
    }
    // The greeting and the 2 rounds served here are what the example must print below.
    response.set_content(R"({"_version":"1.0.1","greeting":"Hello from the test's server","rounds":2})",
                         "application/json");
  });
  // Binding comes before the thread starts, so the port is known here and can go into the
  // example's environment.
  const int configPort = configServer.bind_to_any_port("127.0.0.1");
  std::thread configThread([&] { configServer.listen_after_bind(); });
  while (!configServer.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  const fs::path db = work / "beacons.sqlite";
  // Port 0 lets the system choose a free port; the devserver names it on stderr, where the
  // pattern's group picks out the digits.
  devtest::ChildProcess backend({(Prefix() / "bin/brimple-devserver").string(), "--port", "0", "--db", db.string()});
  const std::string port = backend.WaitForStderr(R"(listening on http://127\.0\.0\.1:(\d+))");
  ASSERT_FALSE(port.empty()) << backend.stderrText();
  const std::string backendUrl = "http://127.0.0.1:" + port;

  // The settings and beacon addresses reach the example through its environment. Data and home
  // directories lie in the temporary directory, so a run neither reads nor leaves state in the
  // user's own.
  devtest::ChildProcess game({program},
                             {"LD_LIBRARY_PATH=" + (Prefix() / ZEMBRALIB_LIBDIR_TEXT).string(),
                              "HELLO_ZEMBRALIB_C_DATA_DIR=" + (work / "data").string(),
                              "HELLO_ZEMBRALIB_C_CONFIG_URL=http://127.0.0.1:" + std::to_string(configPort),
                              "HELLO_ZEMBRALIB_C_LOGGING_URL=" + backendUrl, "HELLO_ZEMBRALIB_C_GEO_URL=" + backendUrl,
                              "HOME=" + (work / "home").string()},
                             /*captureStdout=*/true);
  const int exitCode = game.WaitAtMost(std::chrono::seconds(60));
  // Stopped only once the example has ended, so its final flush still finds a listener. Waiting
  // for the exit also means the devserver is done with the database before it is queried.
  backend.Signal(SIGTERM);
  EXPECT_EQ(backend.Wait(), 0) << backend.stderrText();
  // Makes listen_after_bind return; without it the join would wait forever.
  configServer.stop();
  configThread.join();
  // Asserted only after the join: a failed ASSERT returns from the test, and destroying a
  // std::thread that is still joinable ends the whole process.
  ASSERT_EQ(exitCode, 0) << game.stderrText();

  // The remote settings, read by name...
  EXPECT_EQ(game.stdoutText(), "Hello from the test's server (2 rounds)\n") << game.stderrText();
  {
    std::lock_guard lock(mutex);
    // A list of one entry, so a second request for the settings fails as well as a wrong one.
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
  // The whole list in record order: a lost, doubled or reordered beacon fails, and so would
  // 'hello.broken' if it had been sent.
  const std::vector<std::string> expected = {"app.open",  "level.start",   "level.lost", "level.start",
                                             "level.lost", "hello.greeted", "app.close"};
  EXPECT_EQ(events, expected);
}

// A C game without a loop of its own: the library on its own thread, called
// from two threads of the game, and what each call answers to bad input.
constexpr const char* kOwnThreadGame = R"C(
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zembralib/zembralib.h>

#define CHECK(condition) do { if (!(condition)) { \
  fprintf(stderr, "failed: %s (%s)\n", #condition, zembra_last_error()); exit(2); } } while (0)

static void* Worker(void* unused) {
  (void)unused;
  double rounds = 0;
  CHECK(zembra_config_number("rounds", &rounds) == ZEMBRA_OK && rounds == 3);
  CHECK(zembra_track("info", "worker.event", "{\"n\": 1}") == ZEMBRA_OK);
  return NULL;
}

int main(void) {
  zembra_settings settings;
  zembra_settings_init(&settings);
  settings.name = "Loopless C";
  settings.version = "2.0.0";
  settings.default_document = "{\"_version\": \"1.0.0\", \"trelvo_dev_key\": \"\", \"ios_app_id\": \"\","
      " \"session_inactivity_timeout_sec\": 1800, \"greeting\": \"hello\", \"rounds\": 3, \"flag\": true,"
      " \"speed\": {\"values\": [{\"value\": 1.5, \"weight\": 1}, {\"value\": 2, \"weight\": 1}]}}";
  settings.logging_endpoint = getenv("LOGGING_URL");
  settings.own_thread = 1;
  CHECK(zembra_start(&settings) == ZEMBRA_OK);
  CHECK(zembra_start(&settings) == ZEMBRA_ERROR_STATE);
  pthread_t worker;
  CHECK(pthread_create(&worker, NULL, Worker, NULL) == 0);
  CHECK(pthread_join(worker, NULL) == 0);

  double number = 0;
  int flag = 0;
  char small[4];
  size_t length = 0;
  CHECK(zembra_config_bool("flag", &flag) == ZEMBRA_OK && flag == 1);
  CHECK(zembra_config_number("speed", &number) == ZEMBRA_OK && (number == 1.5 || number == 2));
  CHECK(zembra_config_number("greeting", &number) == ZEMBRA_ERROR_TYPE);
  CHECK(zembra_config_number("nothing", &number) == ZEMBRA_ERROR_NOT_FOUND);
  CHECK(strstr(zembra_last_error(), "nothing") != NULL);
  CHECK(zembra_config_text("greeting", small, sizeof small, &length) == ZEMBRA_ERROR_TRUNCATED);
  CHECK(length == 5 && strcmp(small, "hel") == 0);
  CHECK(zembra_config_text("rounds", small, sizeof small, &length) == ZEMBRA_OK && strcmp(small, "3") == 0);
  CHECK(zembra_track("loud", "x", NULL) == ZEMBRA_ERROR_ARGUMENT);
  CHECK(zembra_track("info", "", NULL) == ZEMBRA_ERROR_ARGUMENT);
  CHECK(zembra_track("info", "x", "{\"a\": ") == ZEMBRA_ERROR_JSON);
  CHECK(zembra_track("info", "x", "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["
                                  "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[")
        == ZEMBRA_ERROR_JSON);
  CHECK(zembra_track("info", "main.event", NULL) == ZEMBRA_OK);
  CHECK(zembra_flush(20000) == ZEMBRA_OK);
  CHECK(zembra_quit() == ZEMBRA_OK);
  CHECK(zembra_track("info", "after.quit", NULL) == ZEMBRA_OK);
  CHECK(zembra_focus(1) == ZEMBRA_ERROR_STATE);
  zembra_shutdown();
  CHECK(zembra_pump() == 0);
  puts("ok");
  return 0;
}
)C";

// Most of the checks are in the C program itself: its CHECK prints the failed condition with the
// library's last error and exits with 2. The test adds what the program cannot see, namely which
// events reached the backend and in what order.
TEST_F(InstallTest, CGameWithoutALoopCallsFromAnyThread) {
  if (const std::string missing = MissingTool({"cc", "pkg-config"}); !missing.empty()) {
    GTEST_SKIP() << missing << " is not installed";
  }
  testsupport::TempDir work;
  work.Write("game.c", kOwnThreadGame);
  const std::string program = (work / "game").string();
  const std::string pc = "PKG_CONFIG_PATH=" + Quote((Prefix() / ZEMBRALIB_LIBDIR_TEXT "/pkgconfig").string()) + " pkg-config ";
  // -std=c11 alone makes glibc hide declarations outside the C standard; the _POSIX_C_SOURCE
  // definition asks for the POSIX ones, which the thread calls belong to.
  const CommandResult compile = Shell("cc -std=c11 -D_POSIX_C_SOURCE=200809L -Wall -Wextra -Werror -pthread " +
                                      Quote((work / "game.c").string()) + " -o " + Quote(program) + " $(" + pc +
                                      "--cflags --libs zembralib-c) 2>&1");
  ASSERT_EQ(compile.exitCode, 0) << compile.output;

  const fs::path db = work / "beacons.sqlite";
  devtest::ChildProcess backend({(Prefix() / "bin/brimple-devserver").string(), "--port", "0", "--db", db.string()});
  const std::string port = backend.WaitForStderr(R"(listening on http://127\.0\.0\.1:(\d+))");
  ASSERT_FALSE(port.empty()) << backend.stderrText();
  // The program reads LOGGING_URL itself with getenv and passes it on as its logging endpoint. It
  // sets no address for remote settings, and its checks expect the values of its built-in
  // document, such as 3 rounds.
  devtest::ChildProcess game({program},
                             {"LD_LIBRARY_PATH=" + (Prefix() / ZEMBRALIB_LIBDIR_TEXT).string(),
                              "LOOPLESS_C_DATA_DIR=" + (work / "data").string(), "LOGGING_URL=http://127.0.0.1:" + port,
                              "HOME=" + (work / "home").string()},
                             /*captureStdout=*/true);
  const int exitCode = game.WaitAtMost(std::chrono::seconds(60));
  backend.Signal(SIGTERM);
  EXPECT_EQ(backend.Wait(), 0) << backend.stderrText();
  ASSERT_EQ(exitCode, 0) << game.stderrText();
  // "ok" is printed after the last CHECK, so it shows that main ran to its end, past the shutdown.
  EXPECT_EQ(game.stdoutText(), "ok\n");
  std::vector<std::string> events;
  for (const auto& row : QueryRows(db, "SELECT event FROM beacons ORDER BY record_num")) events.push_back(row[0]);
  // The worker is joined before main.event is tracked, which fixes the order of the two. The calls
  // refused for a bad level, name or JSON leave no row, and neither does "after.quit", although
  // that call returns ZEMBRA_OK.
  const std::vector<std::string> expected = {"app.open", "worker.event", "main.event", "app.close"};
  EXPECT_EQ(events, expected);
}

}  // namespace
}  // namespace packagingtest
