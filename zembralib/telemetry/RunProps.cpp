#include "zembralib/telemetry/RunProps.h"

#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "zembralib/engine/core/Application.h"
#include "zembralib/engine/core/Engine.h"
#include "zembralib/engine/core/SystemInfo.h"
#include "zembralib/core/JsonRecords.h"

namespace zembra {

namespace {

using Json = nlohmann::ordered_json;

// Appends in order without the per-key search of operator[]: the keys are
// distinct by construction.
class Props {
 public:
  // The order of the two fields matters: json_ is declared first, so it already holds its object
  // when map_ is bound to the inside of it. The reserve matches the 90 Add calls in
  // CollectRunProps, so the vector is allocated once; more keys would still work, at the price of
  // moving the entries.
  Props() : json_(Json::object()), map_(json_.get_ref<Json::object_t&>()) { map_.reserve(90); }

  // The type is decayed first, so a const field of the graphics facts and a temporary from a
  // getter take the same branch. The branches are chosen at compile time, which is why the cast to
  // int need not compile for strings. Adding a key twice would leave both entries in the object,
  // since nothing here looks for an earlier one.
  template <class V>
  void Add(const char* key, V&& value) {
    using T = std::decay_t<V>;
    // Enumerations are stored as numbers, so renaming an enumerator leaves the output alone while
    // renumbering changes it.
    if constexpr (std::is_enum_v<T>) {
      base().emplace_back(key, static_cast<int>(value));
    } else if constexpr (std::is_same_v<T, float>) {
      // Only an exact float comes here, through the shared record conversion; a double would take
      // the last branch.
      base().emplace_back(key, ValueToJson(value));
    } else {
      // Forwarding lets a string returned by value be moved into the entry, while a field of the
      // const graphics facts is copied.
      base().emplace_back(key, std::forward<V>(value));
    }
  }
  // Must be the last call on the builder. The move hands the object to the caller and leaves json_
  // null, while map_ still refers to the object that was given away.
  Json Take() { return std::move(json_); }

 private:
  using Base = Json::object_t::Container;
  // The library's ordered map derives from a vector of key and value pairs, so this cast reaches
  // the same storage json_ owns. Going through the map's own insertion would compare each new key
  // with those before it: 0 + 1 + ... + 89, or 4005 comparisons for 90 keys.
  Base& base() { return static_cast<Base&>(map_); }

  Json json_;
  Json::object_t& map_;
};

}  // namespace

Json CollectRunProps() {
  using engine::Application;
  using engine::SystemInfo;
  // The engine's own facts first: without a running engine they cannot be read.
  const engine::Engine& running = engine::Engine::Current();
  // This pointer keeps the facts alive for as long as g refers to them, and makes all the graphics
  // values below come from one object.
  const std::shared_ptr<const engine::GraphicsFacts> graphics = SystemInfo::graphics();
  const engine::GraphicsFacts& g = *graphics;

  // From here on every Add both reads a value and fixes its place: 15 device facts, then 57 from
  // g, then 18 application facts. A new key also needs the reserve in Props raised if the single
  // allocation is to hold.
  Props p;
  // The one float of the set, so the one value that goes through ValueToJson.
  p.Add("sys_batteryLevel", SystemInfo::batteryLevel());
  p.Add("sys_batteryStatus", SystemInfo::batteryStatus());
  p.Add("sys_operatingSystem", SystemInfo::operatingSystem());
  p.Add("sys_operatingSystemFamily", SystemInfo::operatingSystemFamily());
  p.Add("sys_processorType", SystemInfo::processorType());
  p.Add("sys_processorFrequency", SystemInfo::processorFrequency());
  p.Add("sys_processorCount", SystemInfo::processorCount());
  p.Add("sys_systemMemorySize", SystemInfo::systemMemorySize());
  p.Add("sys_deviceModel", SystemInfo::deviceModel());
  p.Add("sys_supportsAccelerometer", SystemInfo::supportsAccelerometer());
  p.Add("sys_supportsGyroscope", SystemInfo::supportsGyroscope());
  p.Add("sys_supportsLocationService", SystemInfo::supportsLocationService());
  p.Add("sys_supportsVibration", SystemInfo::supportsVibration());
  p.Add("sys_supportsAudio", SystemInfo::supportsAudio());
  p.Add("sys_deviceType", SystemInfo::deviceType());
  p.Add("sys_graphicsMemorySize", g.graphicsMemorySize);
  p.Add("sys_graphicsDeviceName", g.graphicsDeviceName);
  p.Add("sys_graphicsDeviceVendor", g.graphicsDeviceVendor);
  p.Add("sys_graphicsDeviceID", g.graphicsDeviceID);
  p.Add("sys_graphicsDeviceVendorID", g.graphicsDeviceVendorID);
  p.Add("sys_graphicsDeviceType", g.graphicsDeviceType);
  p.Add("sys_graphicsUVStartsAtTop", g.graphicsUVStartsAtTop);
  p.Add("sys_graphicsDeviceVersion", g.graphicsDeviceVersion);
  p.Add("sys_graphicsShaderLevel", g.graphicsShaderLevel);
  p.Add("sys_graphicsMultiThreaded", g.graphicsMultiThreaded);
  p.Add("sys_renderingThreadingMode", g.renderingThreadingMode);
  p.Add("sys_hasHiddenSurfaceRemovalOnGPU", g.hasHiddenSurfaceRemovalOnGPU);
  p.Add("sys_hasDynamicUniformArrayIndexingInFragmentShaders", g.hasDynamicUniformArrayIndexingInFragmentShaders);
  p.Add("sys_supportsShadows", g.supportsShadows);
  p.Add("sys_supportsRawShadowDepthSampling", g.supportsRawShadowDepthSampling);
  p.Add("sys_supportsMotionVectors", g.supportsMotionVectors);
  p.Add("sys_supports3DTextures", g.supports3DTextures);
  p.Add("sys_supports2DArrayTextures", g.supports2DArrayTextures);
  p.Add("sys_supports3DRenderTextures", g.supports3DRenderTextures);
  p.Add("sys_supportsCubemapArrayTextures", g.supportsCubemapArrayTextures);
  p.Add("sys_copyTextureSupport", g.copyTextureSupport);
  p.Add("sys_supportsComputeShaders", g.supportsComputeShaders);
  p.Add("sys_supportsGeometryShaders", g.supportsGeometryShaders);
  p.Add("sys_supportsTessellationShaders", g.supportsTessellationShaders);
  p.Add("sys_supportsInstancing", g.supportsInstancing);
  p.Add("sys_supportsHardwareQuadTopology", g.supportsHardwareQuadTopology);
  p.Add("sys_supports32bitsIndexBuffer", g.supports32bitsIndexBuffer);
  p.Add("sys_supportsSparseTextures", g.supportsSparseTextures);
  p.Add("sys_supportedRenderTargetCount", g.supportedRenderTargetCount);
  p.Add("sys_supportsSeparatedRenderTargetsBlend", g.supportsSeparatedRenderTargetsBlend);
  p.Add("sys_supportedRandomWriteTargetCount", g.supportedRandomWriteTargetCount);
  p.Add("sys_supportsMultisampledTextures", g.supportsMultisampledTextures);
  p.Add("sys_supportsMultisampleAutoResolve", g.supportsMultisampleAutoResolve);
  p.Add("sys_supportsTextureWrapMirrorOnce", g.supportsTextureWrapMirrorOnce);
  p.Add("sys_usesReversedZBuffer", g.usesReversedZBuffer);
  p.Add("sys_npotSupport", g.npotSupport);
  p.Add("sys_maxTextureSize", g.maxTextureSize);
  p.Add("sys_maxCubemapSize", g.maxCubemapSize);
  p.Add("sys_maxComputeBufferInputsVertex", g.maxComputeBufferInputsVertex);
  p.Add("sys_maxComputeBufferInputsFragment", g.maxComputeBufferInputsFragment);
  p.Add("sys_maxComputeBufferInputsGeometry", g.maxComputeBufferInputsGeometry);
  p.Add("sys_maxComputeBufferInputsDomain", g.maxComputeBufferInputsDomain);
  p.Add("sys_maxComputeBufferInputsHull", g.maxComputeBufferInputsHull);
  p.Add("sys_maxComputeBufferInputsCompute", g.maxComputeBufferInputsCompute);
  p.Add("sys_maxComputeWorkGroupSize", g.maxComputeWorkGroupSize);
  p.Add("sys_maxComputeWorkGroupSizeX", g.maxComputeWorkGroupSizeX);
  p.Add("sys_maxComputeWorkGroupSizeY", g.maxComputeWorkGroupSizeY);
  p.Add("sys_maxComputeWorkGroupSizeZ", g.maxComputeWorkGroupSizeZ);
  p.Add("sys_supportsAsyncCompute", g.supportsAsyncCompute);
  p.Add("sys_supportsGraphicsFence", g.supportsGraphicsFence);
  p.Add("sys_supportsAsyncGPUReadback", g.supportsAsyncGPUReadback);
  p.Add("sys_supportsRayTracing", g.supportsRayTracing);
  p.Add("sys_supportsSetConstantBuffer", g.supportsSetConstantBuffer);
  p.Add("sys_minConstantBufferOffsetAlignment", g.minConstantBufferOffsetAlignment);
  p.Add("sys_hasMipMaxLevel", g.hasMipMaxLevel);
  p.Add("sys_supportsMipStreaming", g.supportsMipStreaming);
  p.Add("sys_usesLoadStoreActions", g.usesLoadStoreActions);
  // Inverted on purpose: an engine that has not quit gives true. This value and the target frame
  // rate come from the engine object obtained at the top, the other application facts from
  // Application.
  p.Add("app_isPlaying", !running.hasQuit());
  p.Add("app_isFocused", Application::isFocused());
  p.Add("app_buildGUID", Application::buildGUID());
  p.Add("app_runInBackground", Application::runInBackground());
  p.Add("app_isBatchMode", Application::isBatchMode());
  p.Add("app_absoluteURL", Application::absoluteURL());
  p.Add("app_velmoVersion", Application::engineVersion());
  p.Add("app_installerName", Application::installerName());
  p.Add("app_installMode", Application::installMode());
  p.Add("app_sandboxType", Application::sandboxType());
  p.Add("app_targetFrameRate", running.targetFrameRate);
  p.Add("app_backgroundLoadingPriority", Application::backgroundLoadingPriority());
  p.Add("app_platform", Application::runtimePlatform());
  p.Add("app_isMobilePlatform", Application::isMobilePlatform());
  p.Add("app_isConsolePlatform", Application::isConsolePlatform());
  p.Add("app_systemLanguage", Application::systemLanguage());
  p.Add("app_internetReachability", Application::internetReachability());
  p.Add("app_isEditor", Application::isEditor());
  // Moving the object out spares a copy of all the entries.
  return p.Take();
}

}  // namespace zembra
