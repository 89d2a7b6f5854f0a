#pragma once
// What the graphics device can do, as the renderer found it. The SDL platform
// reads these from the GL context once, on the main thread, when it creates
// the context, and publishes them through SystemInfo::PublishGraphics.
// Without a GL context (headless) the defaults below stand: a "Null Device"
// that supports nothing, every count and size 0.
#include <string>

namespace zembra::engine {

// Integer codes are part of the telemetry these facts feed: never renumber.
enum class GraphicsDeviceType { Null = 4, OpenGLCore = 17 };
enum class RenderingThreadingMode { Direct = 0, SingleThreaded = 1, MultiThreaded = 2 };
enum class NPOTSupport { None = 0, Restricted = 1, Full = 2 };
// Flags: which texture copies the device can do.
enum CopyTextureSupport : int {
  kCopyTextureNone = 0,
  kCopyTextureBasic = 1,
  kCopyTextureCopy3D = 2,
  kCopyTextureDifferentTypes = 4,
  kCopyTextureTextureToRT = 8,
  kCopyTextureRTToTexture = 16,
};

struct GraphicsFacts {
  int graphicsMemorySize = 0;  // MB, 0 when the driver does not tell
  std::string graphicsDeviceName = "Null Device";
  std::string graphicsDeviceVendor;
  int graphicsDeviceID = 0;
  int graphicsDeviceVendorID = 0;
  GraphicsDeviceType graphicsDeviceType = GraphicsDeviceType::Null;
  bool graphicsUVStartsAtTop = false;
  std::string graphicsDeviceVersion;
  int graphicsShaderLevel = 0;  // GL major * 10 + minor (45 for GL 4.5)
  bool graphicsMultiThreaded = false;
  RenderingThreadingMode renderingThreadingMode = RenderingThreadingMode::Direct;
  bool hasHiddenSurfaceRemovalOnGPU = false;
  bool hasDynamicUniformArrayIndexingInFragmentShaders = false;
  bool supportsShadows = false;
  bool supportsRawShadowDepthSampling = false;
  bool supportsMotionVectors = false;
  bool supports3DTextures = false;
  bool supports2DArrayTextures = false;
  bool supports3DRenderTextures = false;
  bool supportsCubemapArrayTextures = false;
  int copyTextureSupport = kCopyTextureNone;
  bool supportsComputeShaders = false;
  bool supportsGeometryShaders = false;
  bool supportsTessellationShaders = false;
  bool supportsInstancing = false;
  bool supportsHardwareQuadTopology = false;
  bool supports32bitsIndexBuffer = false;
  bool supportsSparseTextures = false;
  int supportedRenderTargetCount = 0;
  bool supportsSeparatedRenderTargetsBlend = false;
  int supportedRandomWriteTargetCount = 0;
  int supportsMultisampledTextures = 0;  // a count of support levels: 0 none, 1 yes
  bool supportsMultisampleAutoResolve = false;
  int supportsTextureWrapMirrorOnce = 0;  // 0 none, 1 yes
  bool usesReversedZBuffer = false;
  NPOTSupport npotSupport = NPOTSupport::None;
  int maxTextureSize = 0;
  int maxCubemapSize = 0;
  int maxComputeBufferInputsVertex = 0;
  int maxComputeBufferInputsFragment = 0;
  int maxComputeBufferInputsGeometry = 0;
  int maxComputeBufferInputsDomain = 0;
  int maxComputeBufferInputsHull = 0;
  int maxComputeBufferInputsCompute = 0;
  int maxComputeWorkGroupSize = 0;
  int maxComputeWorkGroupSizeX = 0;
  int maxComputeWorkGroupSizeY = 0;
  int maxComputeWorkGroupSizeZ = 0;
  bool supportsAsyncCompute = false;
  bool supportsGraphicsFence = false;
  bool supportsAsyncGPUReadback = false;
  bool supportsRayTracing = false;
  bool supportsSetConstantBuffer = false;
  bool minConstantBufferOffsetAlignment = false;  // constant-buffer offsets must be aligned
  bool hasMipMaxLevel = false;
  bool supportsMipStreaming = false;
  bool usesLoadStoreActions = false;
};

}  // namespace zembra::engine
