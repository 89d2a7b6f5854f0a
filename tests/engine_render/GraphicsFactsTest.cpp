// The graphics facts the SDL platform reads from its GL context (Mesa's
// software GL under Xvfb), and the neutral ones once it is gone.
#include <gtest/gtest.h>

#include <memory>

#include "WindowTestSupport.h"
#include "zembralib/engine/core/SystemInfo.h"
#include "zembralib/engine/platform/sdl/SdlPlatform.h"
#include "zembralib/engine/EngineAlias.h"

namespace {

using engine::SystemInfo;

// Only the platform is built here, with no engine around it: its constructor alone must fill in
// what SystemInfo::graphics() returns.
TEST(GraphicsFacts, TheWindowsContextTellsWhatTheDeviceCanDo) {
  ASSERT_TRUE(rendertest::XvfbEnvironment::ready()) << "no X server";
  engine::SdlPlatformOptions options;
  options.hidden = true;
  options.vsync = false;
  auto platform = std::make_unique<engine::SdlPlatform>(options);
  const auto facts = SystemInfo::graphics();
  EXPECT_NE(facts->graphicsDeviceName, "Null Device");
  EXPECT_FALSE(facts->graphicsDeviceName.empty());
  EXPECT_FALSE(facts->graphicsDeviceVendor.empty());
  // rfind with a start position of 0 can match only at index 0, so this is a starts-with check.
  // The prefix further along in the string would give npos and fail.
  EXPECT_EQ(facts->graphicsDeviceVersion.rfind("OpenGL ", 0), 0u) << facts->graphicsDeviceVersion;
  EXPECT_EQ(facts->graphicsDeviceType, engine::GraphicsDeviceType::OpenGLCore);
  EXPECT_GE(facts->graphicsShaderLevel, 33);
  EXPECT_GE(facts->maxTextureSize, 1024);
  EXPECT_GE(facts->maxCubemapSize, 1024);
  EXPECT_GE(facts->supportedRenderTargetCount, 1);
  EXPECT_TRUE(facts->supportsInstancing);
  EXPECT_EQ(facts->npotSupport, engine::NPOTSupport::Full);
  // Compute limits are checked only where compute shaders are reported, so a context without them
  // still passes.
  if (facts->supportsComputeShaders) {
    EXPECT_GT(facts->maxComputeWorkGroupSize, 0);
    EXPECT_GT(facts->maxComputeWorkGroupSizeX, 0);
  }

  // The facts are asked for again after the reset, not read through the earlier pointer, because
  // the point is what SystemInfo answers once no platform is left.
  platform.reset();
  EXPECT_EQ(SystemInfo::graphics()->graphicsDeviceName, "Null Device");
  EXPECT_EQ(SystemInfo::graphics()->maxTextureSize, 0);
}

}  // namespace
