#pragma once
// A real full disk for a test: the test program runs itself again, this one
// test only, inside a private mount namespace (`unshare -rm`, which an
// ordinary user may do) with a small tmpfs mounted over a folder; the child
// runs the body, the parent passes or fails with the child. Where the
// system refuses the namespace, the test is skipped with the reason.
//
//   TEST(X, Y) {
//     BRIMPLE_ON_A_SMALL_DISK("256k");          // the parent returns here
//     const auto disk = testsupport::SmallDisk::Folder();
//     testsupport::SmallDisk::Fill(disk);       // ENOSPC from now on
//     ...
//   }
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace testsupport {

class SmallDisk {
 public:
  enum class Where { Here, RanInChild, Refused };

  // In the child: the tmpfs. Empty in the parent.
  static std::filesystem::path Folder() {
    const char* dir = std::getenv("BRIMPLE_SMALL_DISK");
    return dir ? std::filesystem::path(dir) : std::filesystem::path();
  }

  static Where Run(const std::string& size) {
    if (!Folder().empty()) return Where::Here;
    if (std::system("unshare -rm true >/dev/null 2>&1") != 0) return Where::Refused;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::filesystem::path mount =
        std::filesystem::temp_directory_path() / ("brimple-small-disk-" + std::to_string(::getpid()));
    std::filesystem::create_directories(mount);
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string command = "BRIMPLE_SMALL_DISK='" + mount.string() +
                                "' unshare -rm sh -c 'mount -t tmpfs -o size=" + size + " tmpfs \"$0\" && exec \"$1\" "
                                "--gtest_filter=\"$2\"' '" + mount.string() + "' '" + self + "' '" +
                                info->test_suite_name() + "." + info->name() + "' 2>&1";
    std::string output;
    FILE* child = ::popen(command.c_str(), "r");
    if (child == nullptr) return Where::Refused;
    char buffer[4096];
    while (std::fgets(buffer, sizeof(buffer), child)) output += buffer;
    const int status = ::pclose(child);
    std::error_code ec;
    std::filesystem::remove_all(mount, ec);
    const bool passed = WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
                        output.find("[  PASSED  ] 1 test") != std::string::npos;
    EXPECT_TRUE(passed) << "on a " << size << " tmpfs:\n" << Tail(output);
    return Where::RanInChild;
  }

  // Takes every free byte of `folder`'s file system; returns the filler.
  static std::filesystem::path Fill(const std::filesystem::path& folder, const std::string& name = "filler") {
    const std::filesystem::path filler = folder / name;
    std::ofstream out(filler, std::ios::binary | std::ios::app);
    const std::string block(4096, 'x');
    while (out.write(block.data(), static_cast<std::streamsize>(block.size())) && out.flush()) {
    }
    out.close();
    // What a partial block left: fill it byte by byte.
    for (;;) {
      std::ofstream more(filler, std::ios::binary | std::ios::app);
      if (!more.put('x') || !more.flush()) break;
    }
    return filler;
  }

 private:
  static std::string Tail(const std::string& output) {
    return output.size() > 6000 ? output.substr(output.size() - 6000) : output;
  }
};

}  // namespace testsupport

#define BRIMPLE_ON_A_SMALL_DISK(size)                                                    \
  if (const auto where_ = ::testsupport::SmallDisk::Run(size);                            \
      where_ != ::testsupport::SmallDisk::Where::Here) {                                  \
    if (where_ == ::testsupport::SmallDisk::Where::Refused)                               \
      GTEST_SKIP() << "no private mount namespace here (unshare -rm is refused): no tmpfs"; \
    return;                                                                               \
  }
