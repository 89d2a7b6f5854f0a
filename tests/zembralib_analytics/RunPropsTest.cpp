// The run properties: 90 keys in their fixed order, each with its value
// type; the engine's facts behind them; "err" alone when they cannot be read.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "zembralib/engine/core/SystemInfo.h"
#include "tests/support/LogCapture.h"
#include "tests/zembralib_analytics/AnalyticsFixture.h"
#include "zembralib/telemetry/ZembraAnalytics.h"
#include "zembralib/engine/EngineAlias.h"

namespace {

using analyticstest::AnalyticsTest;
using analyticstest::Json;

// f float, s string, i int (enumeration codes included), b bool.
const std::pair<const char*, char> kExpected[] = {
    {"sys_batteryLevel", 'f'},
    {"sys_batteryStatus", 'i'},
    {"sys_operatingSystem", 's'},
    {"sys_operatingSystemFamily", 'i'},
    {"sys_processorType", 's'},
    {"sys_processorFrequency", 'i'},
    {"sys_processorCount", 'i'},
    {"sys_systemMemorySize", 'i'},
    {"sys_deviceModel", 's'},
    {"sys_supportsAccelerometer", 'b'},
    {"sys_supportsGyroscope", 'b'},
    {"sys_supportsLocationService", 'b'},
    {"sys_supportsVibration", 'b'},
    {"sys_supportsAudio", 'b'},
    {"sys_deviceType", 'i'},
    {"sys_graphicsMemorySize", 'i'},
    {"sys_graphicsDeviceName", 's'},
    {"sys_graphicsDeviceVendor", 's'},
    {"sys_graphicsDeviceID", 'i'},
    {"sys_graphicsDeviceVendorID", 'i'},
    {"sys_graphicsDeviceType", 'i'},
    {"sys_graphicsUVStartsAtTop", 'b'},
    {"sys_graphicsDeviceVersion", 's'},
    {"sys_graphicsShaderLevel", 'i'},
    {"sys_graphicsMultiThreaded", 'b'},
    {"sys_renderingThreadingMode", 'i'},
    {"sys_hasHiddenSurfaceRemovalOnGPU", 'b'},
    {"sys_hasDynamicUniformArrayIndexingInFragmentShaders", 'b'},
    {"sys_supportsShadows", 'b'},
    {"sys_supportsRawShadowDepthSampling", 'b'},
    {"sys_supportsMotionVectors", 'b'},
    {"sys_supports3DTextures", 'b'},
    {"sys_supports2DArrayTextures", 'b'},
    {"sys_supports3DRenderTextures", 'b'},
    {"sys_supportsCubemapArrayTextures", 'b'},
    {"sys_copyTextureSupport", 'i'},
    {"sys_supportsComputeShaders", 'b'},
    {"sys_supportsGeometryShaders", 'b'},
    {"sys_supportsTessellationShaders", 'b'},
    {"sys_supportsInstancing", 'b'},
    {"sys_supportsHardwareQuadTopology", 'b'},
    {"sys_supports32bitsIndexBuffer", 'b'},
    {"sys_supportsSparseTextures", 'b'},
    {"sys_supportedRenderTargetCount", 'i'},
    {"sys_supportsSeparatedRenderTargetsBlend", 'b'},
    {"sys_supportedRandomWriteTargetCount", 'i'},
    {"sys_supportsMultisampledTextures", 'i'},
    {"sys_supportsMultisampleAutoResolve", 'b'},
    {"sys_supportsTextureWrapMirrorOnce", 'i'},
    {"sys_usesReversedZBuffer", 'b'},
    {"sys_npotSupport", 'i'},
    {"sys_maxTextureSize", 'i'},
    {"sys_maxCubemapSize", 'i'},
    {"sys_maxComputeBufferInputsVertex", 'i'},
    {"sys_maxComputeBufferInputsFragment", 'i'},
    {"sys_maxComputeBufferInputsGeometry", 'i'},
    {"sys_maxComputeBufferInputsDomain", 'i'},
    {"sys_maxComputeBufferInputsHull", 'i'},
    {"sys_maxComputeBufferInputsCompute", 'i'},
    {"sys_maxComputeWorkGroupSize", 'i'},
    {"sys_maxComputeWorkGroupSizeX", 'i'},
    {"sys_maxComputeWorkGroupSizeY", 'i'},
    {"sys_maxComputeWorkGroupSizeZ", 'i'},
    {"sys_supportsAsyncCompute", 'b'},
    {"sys_supportsGraphicsFence", 'b'},
    {"sys_supportsAsyncGPUReadback", 'b'},
    {"sys_supportsRayTracing", 'b'},
    {"sys_supportsSetConstantBuffer", 'b'},
    {"sys_minConstantBufferOffsetAlignment", 'b'},
    {"sys_hasMipMaxLevel", 'b'},
    {"sys_supportsMipStreaming", 'b'},
    {"sys_usesLoadStoreActions", 'b'},
    {"app_isPlaying", 'b'},
    {"app_isFocused", 'b'},
    {"app_buildGUID", 's'},
    {"app_runInBackground", 'b'},
    {"app_isBatchMode", 'b'},
    {"app_absoluteURL", 's'},
    {"app_velmoVersion", 's'},
    {"app_installerName", 's'},
    {"app_installMode", 'i'},
    {"app_sandboxType", 'i'},
    {"app_targetFrameRate", 'i'},
    {"app_backgroundLoadingPriority", 'i'},
    {"app_platform", 'i'},
    {"app_isMobilePlatform", 'b'},
    {"app_isConsolePlatform", 'b'},
    {"app_systemLanguage", 'i'},
    {"app_internetReachability", 'i'},
    {"app_isEditor", 'b'},
};

// Gives the letter that kExpected uses for a value's JSON type. Signed and unsigned whole numbers
// both give 'i'. Null, arrays and objects give '?', a letter that no row of the table has, so such
// a value fails the type check.
char TypeOf(const Json& value) {
  if (value.is_number_float()) return 'f';
  if (value.is_number_integer()) return 'i';
  if (value.is_string()) return 's';
  if (value.is_boolean()) return 'b';
  return '?';
}

// The table and the properties are walked side by side, by position, so a missing, added or
// swapped key fails here, and so does a value whose JSON type changed. A new property needs its
// row at the same place in kExpected, and both counts of 90 raised.
TEST_F(AnalyticsTest, RunPropertiesHaveTheNinetyKeysInOrderWithTheirTypes) {
  const Json props = zembra::ZembraAnalyticsBase::GetRunProps();
  ASSERT_EQ(std::size(kExpected), 90u);
  // This has to be an ASSERT: the loop below moves the iterator once per table row and never
  // compares it with end(). With 89 properties, the ninetieth step would read past the last one.
  ASSERT_EQ(props.size(), 90u) << props.dump();
  auto it = props.begin();
  for (const auto& [key, type] : kExpected) {
    EXPECT_EQ(it.key(), key);
    EXPECT_EQ(TypeOf(it.value()), type) << key << " = " << it.value().dump();
    ++it;
  }

  // What this machine and the headless engine tell.
  EXPECT_EQ(props["sys_processorCount"], sysconf(_SC_NPROCESSORS_ONLN));
  // Memory size and processor name differ between machines, so the test asks only for a positive
  // number and a text that is not empty.
  EXPECT_GT(props["sys_systemMemorySize"].get<int>(), 0);
  EXPECT_FALSE(props["sys_processorType"].get<std::string>().empty());
  EXPECT_EQ(props["sys_operatingSystemFamily"], 3);  // Linux
  EXPECT_EQ(props["sys_deviceType"], 3);             // Desktop
  EXPECT_EQ(props["sys_supportsAudio"], false);      // headless: no sound device
  EXPECT_EQ(props["app_isBatchMode"], true);
  EXPECT_EQ(props["app_isPlaying"], true);
  // Enumeration values are compared as plain numbers, since that is how they are reported.
  // Renumbering an enumerator would change the data and fail here.
  EXPECT_EQ(props["app_platform"], 13);
  EXPECT_EQ(props["app_targetFrameRate"], 60);
  // A SHA-1 digest has 20 bytes; at two hexadecimal digits each, that makes 40 characters.
  EXPECT_EQ(props["app_buildGUID"].get<std::string>().size(), 40u);  // the link's SHA-1 build id
  // Headless there is no GL context: the neutral graphics device.
  EXPECT_EQ(props["sys_graphicsDeviceName"], "Null Device");
  // The type code 4 goes with the "Null Device" name. Facts without a device are reported as an
  // empty text, 0 or false rather than left out, because the key count has to stay 90.
  EXPECT_EQ(props["sys_graphicsDeviceType"], 4);
  EXPECT_EQ(props["sys_graphicsDeviceVersion"], "");
  EXPECT_EQ(props["sys_maxTextureSize"], 0);
  EXPECT_EQ(props["sys_supportsInstancing"], false);
}

// Collects once after each change of the facts, to show that GetRunProps reads them anew on each
// call and keeps nothing from the call before.
TEST_F(AnalyticsTest, RunPropertiesReadTheFactsOfTheMomentTheyAreCollected) {
  engine::GraphicsFacts gpu;
  gpu.graphicsDeviceName = "llvmpipe";
  gpu.graphicsDeviceType = engine::GraphicsDeviceType::OpenGLCore;
  gpu.maxTextureSize = 16384;
  gpu.npotSupport = engine::NPOTSupport::Full;
  engine::SystemInfo::PublishGraphics(gpu);
  engine_->NotifyFocus(false);
  Json props = zembra::ZembraAnalyticsBase::GetRunProps();
  EXPECT_EQ(props["sys_graphicsDeviceName"], "llvmpipe");
  // The enumerators set above arrive as their codes: OpenGLCore as 17, and NPOTSupport::Full as 2.
  EXPECT_EQ(props["sys_graphicsDeviceType"], 17);
  EXPECT_EQ(props["sys_maxTextureSize"], 16384);
  EXPECT_EQ(props["sys_npotSupport"], 2);
  EXPECT_EQ(props["app_isFocused"], false);

  // Clearing the published facts brings the neutral device back, and the very next collection must
  // show it.
  engine::SystemInfo::ClearGraphics();
  engine_->NotifyFocus(true);
  props = zembra::ZembraAnalyticsBase::GetRunProps();
  EXPECT_EQ(props["sys_graphicsDeviceName"], "Null Device");
  EXPECT_EQ(props["app_isFocused"], true);
}

// The locale is read again on each collection, so the test can step through locales by changing
// its own process environment. That environment is shared by the whole process and has to be put
// back at the end.
TEST_F(AnalyticsTest, SystemLanguageComesFromTheLocale) {
  const char* saved[3] = {std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG")};
  // The texts are copied at once because setenv and unsetenv may invalidate what getenv returned.
  // From then on the saved pointers are only compared with null, which tells an unset variable
  // from an empty one.
  const std::string keep[3] = {saved[0] ? saved[0] : "", saved[1] ? saved[1] : "", saved[2] ? saved[2] : ""};
  // The language picks the code, and for Chinese the region does too: zh_CN gives 40, zh_TW gives
  // 41. The encoding suffix may be absent, as in en_US. Both C and the unknown xx_YY end at 42.
  const std::pair<const char*, int> cases[] = {
      {"de_DE.UTF-8", 15}, {"en_US", 10}, {"pt_BR.UTF-8", 28}, {"zh_CN.UTF-8", 40},
      {"zh_TW.UTF-8", 41}, {"nb_NO", 26},  {"C.UTF-8", 42},     {"xx_YY", 42},
  };
  // With these two gone, LC_ALL is the only one of the three variables that can supply a locale in
  // the loop.
  unsetenv("LC_MESSAGES");
  unsetenv("LANG");
  for (const auto& [locale, code] : cases) {
    // The last argument lets setenv overwrite. With 0, de_DE.UTF-8 would stay in place and the
    // en_US row would read 15 instead of 10.
    setenv("LC_ALL", locale, 1);
    EXPECT_EQ(zembra::ZembraAnalyticsBase::GetRunProps()["app_systemLanguage"], code) << locale;
  }
  const char* names[3] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  for (int i = 0; i < 3; ++i) {
    // A variable that was unset is removed again, since setting it to "" would leave it present in
    // the environment.
    if (saved[i]) {
      setenv(names[i], keep[i].c_str(), 1);
    } else {
      unsetenv(names[i]);
    }
  }
}

TEST_F(AnalyticsTest, WhenAPropertyCannotBeReadOnlyErrRemains) {
  // Without a running engine its facts cannot be read.
  engine_.reset();
  // The capture has to exist before the collection, or the warning would be logged with nothing
  // recording it.
  testsupport::LogCapture log;
  const Json props = zembra::ZembraAnalyticsBase::GetRunProps();
  // A single entry means that no property is reported beside the error, so a reader of the data
  // finds either the full set or "err".
  ASSERT_EQ(props.size(), 1u) << props.dump();
  ASSERT_TRUE(props["err"].is_string());
  const std::string err = props["err"];
  // A search with rfind from position 0 can match only at index 0, which makes this a starts-with
  // test.
  EXPECT_EQ(err.rfind("Failed to collect system props: ", 0), 0u) << err;
  EXPECT_GT(err.size(), std::string("Failed to collect system props: ").size()) << "the error's own text follows";
  const auto warnings = log.Of(engine::LogType::Warning);
  EXPECT_NE(std::find(warnings.begin(), warnings.end(), err), warnings.end()) << "the warning is the same text";
}

}  // namespace
