#pragma once
// `cmake --install` of this build into a temporary prefix, once for every
// test of the program that uses this fixture.
#include <gtest/gtest.h>

#include <string>

#include "tests/packaging/PackagingSupport.h"
#include "tests/support/TempDir.h"

namespace packagingtest {

class InstallTest : public ::testing::Test {
 protected:
  // One install for every test of the program.
  static void SetUpTestSuite() {
    root_ = new testsupport::TempDir;
    install_ = new CommandResult(Shell(std::string(CMAKE_COMMAND) + " --install " + Quote(kBuild.string()) +
                                     " --prefix " + Quote(Prefix().string()) + " 2>&1"));
  }
  static void TearDownTestSuite() {
    delete install_;
    delete root_;
  }
  void SetUp() override { ASSERT_EQ(install_->exitCode, 0) << install_->output; }

  static fs::path Prefix() { return root_->path() / "prefix"; }

  static inline testsupport::TempDir* root_ = nullptr;
  static inline CommandResult* install_ = nullptr;
};

}  // namespace packagingtest
