/*
 * Fills a GraphicsFacts by querying the GL context current on the calling thread. The version and
 * the extension set are collected first, because the later feature tests are built on them through
 * two small lambdas. Some fields are then fixed by how this renderer works, some follow from the
 * version or an extension, and the numeric limits are asked of the driver. Limits newer than 3.3
 * are queried only behind a matching test, and fields whose test fails keep the defaults of
 * GraphicsFacts. Pending GL error flags are drained before the result is returned.
 */
#include "zembralib/engine/render/GlFacts.h"

#include <set>
#include <string>

#include "zembralib/engine/render/GlApi.h"

namespace zembra::engine {

namespace {

// GL_NVX_gpu_memory_info: dedicated video memory in kB.
constexpr GLenum kGpuMemoryDedicatedNvx = 0x9047;

// Turns a null result into an empty string, since building a std::string from a null pointer is
// undefined.
std::string GlText(GLenum name) {
  const auto* text = reinterpret_cast<const char*>(glGetString(name));
  return text ? text : "";
}

// The zero start value matters: a rejected query writes nothing, so the caller gets 0 instead of
// an indeterminate number.
int GlInt(GLenum name) {
  GLint value = 0;
  glGetIntegerv(name, &value);
  return value;
}

// Same fallback to 0 as GlInt, for limits that GL keeps per index, such as one per axis.
int GlIndexedInt(GLenum name, GLuint index) {
  GLint value = 0;
  glGetIntegeri_v(name, index, &value);
  return value;
}

}  // namespace

GraphicsFacts ReadGlFacts() {
  GraphicsFacts f;
  const int major = GlInt(GL_MAJOR_VERSION);
  const int minor = GlInt(GL_MINOR_VERSION);
  // The minor version counts only when the majors are equal: 4.1 passes atLeast(3, 2) because 4 >
  // 3, while 3.3 fails atLeast(4, 0).
  auto atLeast = [&](int ma, int mi) { return major > ma || (major == ma && minor >= mi); };
  std::set<std::string> extensions;
  // Core profiles dropped the single extension string, so names are fetched one by one. If the
  // count query fails it gives 0 and the set stays empty.
  const int extensionCount = GlInt(GL_NUM_EXTENSIONS);
  for (int i = 0; i < extensionCount; ++i) {
    // glGetStringi returns null on an error; such an entry is skipped.
    if (const auto* name = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)))) {
      extensions.insert(name);
    }
  }
  auto has = [&](const char* name) { return extensions.count(name) > 0; };

  f.graphicsDeviceName = GlText(GL_RENDERER);
  f.graphicsDeviceVendor = GlText(GL_VENDOR);
  f.graphicsDeviceVersion = "OpenGL " + GlText(GL_VERSION);
  f.graphicsDeviceType = GraphicsDeviceType::OpenGLCore;
  // Two digits, major then minor: a 4.6 context gives 46, a 3.3 one gives 33.
  f.graphicsShaderLevel = major * 10 + minor;
  // The token is valid only with this extension. The driver answers in kB and the field holds MB:
  // 8388608 / 1024 = 8192.
  if (has("GL_NVX_gpu_memory_info")) f.graphicsMemorySize = GlInt(kGpuMemoryDedicatedNvx) / 1024;
  // GL has no portable query for PCI identifiers: they stay 0.

  // The renderer draws on the main thread, straight into the context.
  f.graphicsMultiThreaded = false;
  f.renderingThreadingMode = RenderingThreadingMode::Direct;
  // GL texture coordinates start at the bottom row.
  f.graphicsUVStartsAtTop = false;
  f.usesReversedZBuffer = false;
  f.hasHiddenSurfaceRemovalOnGPU = false;  // desktop GPUs are not tile-deferred
  f.supportsHardwareQuadTopology = false;
  f.supportsMultisampleAutoResolve = false;  // GL resolves with an explicit blit
  f.supportsAsyncCompute = false;
  f.supportsRayTracing = false;
  f.supportsMipStreaming = false;
  f.usesLoadStoreActions = false;

  // What every GL 3.3 core context has.
  f.hasDynamicUniformArrayIndexingInFragmentShaders = true;
  f.supportsShadows = true;
  f.supportsRawShadowDepthSampling = true;
  f.supportsMotionVectors = true;
  f.supports3DTextures = true;
  f.supports2DArrayTextures = true;
  f.supports3DRenderTextures = true;
  // In core since 3.2, so a 3.3 context passes this and the other 3.2 tests below.
  f.supportsGeometryShaders = atLeast(3, 2);
  f.supportsInstancing = true;
  f.supports32bitsIndexBuffer = true;
  f.supportsMultisampledTextures = atLeast(3, 2) ? 1 : 0;
  f.supportsGraphicsFence = atLeast(3, 2);
  f.supportsAsyncGPUReadback = atLeast(3, 2);  // pixel buffers read behind a fence
  f.supportsSetConstantBuffer = true;
  f.hasMipMaxLevel = true;
  f.npotSupport = NPOTSupport::Full;

  // From here on a feature counts if the version has it in core or an older context offers the
  // extension: 3.3 with the cube map array extension gives true.
  f.supportsCubemapArrayTextures = atLeast(4, 0) || has("GL_ARB_texture_cube_map_array");
  f.supportsTessellationShaders = atLeast(4, 0) || has("GL_ARB_tessellation_shader");
  f.supportsSeparatedRenderTargetsBlend = atLeast(4, 0) || has("GL_ARB_draw_buffers_blend");
  f.supportsComputeShaders = atLeast(4, 3) || has("GL_ARB_compute_shader");
  f.supportsSparseTextures = has("GL_ARB_sparse_texture");
  // The conditional binds more loosely than ||, so the whole chain selects 1 or 0.
  f.supportsTextureWrapMirrorOnce =
      atLeast(4, 4) || has("GL_ARB_texture_mirror_clamp_to_edge") || has("GL_EXT_texture_mirror_clamp") ? 1 : 0;
  if (atLeast(4, 3) || has("GL_ARB_copy_image")) {
    f.copyTextureSupport = kCopyTextureBasic | kCopyTextureCopy3D | kCopyTextureDifferentTypes |
                           kCopyTextureTextureToRT | kCopyTextureRTToTexture;
  }

  f.maxTextureSize = GlInt(GL_MAX_TEXTURE_SIZE);
  f.maxCubemapSize = GlInt(GL_MAX_CUBE_MAP_TEXTURE_SIZE);
  f.supportedRenderTargetCount = GlInt(GL_MAX_DRAW_BUFFERS);
  if (atLeast(4, 2) || has("GL_ARB_shader_image_load_store")) f.supportedRandomWriteTargetCount = GlInt(GL_MAX_IMAGE_UNITS);
  // Holds whether offsets need aligning, not the alignment itself: 256 gives true, 1 gives false.
  f.minConstantBufferOffsetAlignment = GlInt(GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT) > 1;

  // Without storage buffers these tokens are unknown to the driver, and each query would only
  // raise an error flag.
  if (atLeast(4, 3) || has("GL_ARB_shader_storage_buffer_object")) {
    f.maxComputeBufferInputsVertex = GlInt(GL_MAX_VERTEX_SHADER_STORAGE_BLOCKS);
    f.maxComputeBufferInputsFragment = GlInt(GL_MAX_FRAGMENT_SHADER_STORAGE_BLOCKS);
    f.maxComputeBufferInputsGeometry = GlInt(GL_MAX_GEOMETRY_SHADER_STORAGE_BLOCKS);
    f.maxComputeBufferInputsDomain = GlInt(GL_MAX_TESS_EVALUATION_SHADER_STORAGE_BLOCKS);
    f.maxComputeBufferInputsHull = GlInt(GL_MAX_TESS_CONTROL_SHADER_STORAGE_BLOCKS);
    f.maxComputeBufferInputsCompute = GlInt(GL_MAX_COMPUTE_SHADER_STORAGE_BLOCKS);
  }
  // Reuses the flag set above, so it must stay after that assignment.
  if (f.supportsComputeShaders) {
    f.maxComputeWorkGroupSize = GlInt(GL_MAX_COMPUTE_WORK_GROUP_INVOCATIONS);
    // Indices 0, 1 and 2 select the x, y and z axes.
    f.maxComputeWorkGroupSizeX = GlIndexedInt(GL_MAX_COMPUTE_WORK_GROUP_SIZE, 0);
    f.maxComputeWorkGroupSizeY = GlIndexedInt(GL_MAX_COMPUTE_WORK_GROUP_SIZE, 1);
    f.maxComputeWorkGroupSizeZ = GlIndexedInt(GL_MAX_COMPUTE_WORK_GROUP_SIZE, 2);
  }
  // A query the driver did not know leaves its value 0 and an error flag:
  // clear the flags so the renderer's own checks start clean.
  for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
  }
  return f;
}

}  // namespace zembra::engine
