#pragma once
// The window tests share one Xvfb server for the whole program.
#include <gtest/gtest.h>

#include <memory>

#include "tests/support/XvfbServer.h"

namespace rendertest {

class XvfbEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    try {
      server_ = std::make_unique<XvfbServer>();
    } catch (const std::exception& e) {
      GTEST_FAIL() << e.what();
    }
  }
  void TearDown() override { server_.reset(); }
  static bool ready() { return server_ != nullptr; }

 private:
  static inline std::unique_ptr<XvfbServer> server_;
};

}  // namespace rendertest
