/*
 * Drives the OpenGL frame and owns the setup and release of the GL objects behind it. Render
 * builds programs and vertex layouts on first use, picks a target, clears it, draws the scene,
 * resolves multisampling and runs the registered passes; FinishFrame then writes screenshots,
 * copies an offscreen frame to the window and publishes the statistics. Both work on one shared
 * Impl, so Render must come before FinishFrame in a frame. Prepare can do the costly setup
 * earlier, and Quit writes the screenshots held back until the end.
 */
#include "zembralib/engine/render/GlRenderer.h"

#include <algorithm>
#include <chrono>

#include "zembralib/engine/core/Engine.h"
#include "zembralib/engine/core/Log.h"
#include "zembralib/engine/render/Camera.h"
#include "zembralib/engine/render/GlRendererImpl.h"
#include "zembralib/engine/render/GlShaders.h"
#include "zembralib/engine/render/RenderStats.h"

namespace zembra::engine {

void GlRenderer::Impl::Init() {
  // Render calls this every frame, so a failed build is remembered: it is logged once and not
  // tried again.
  if (ready || failed) return;
  try {
    meshProgram = gl::BuildProgram("mesh", shaders::kMeshVertex, shaders::kMeshFragment);
    spriteProgram = gl::BuildProgram("sprite", shaders::kSpriteVertex, shaders::kSpriteFragment);
    boxProgram = gl::BuildProgram("box", shaders::kBoxVertex, shaders::kBoxFragment);
  } catch (const std::exception& e) {
    failed = true;
    Log::Error(std::string("Renderer: ") + e.what());
    return;
  }
  uMeshViewProj = gl::Uniform(meshProgram, "uViewProj");
  uMeshLightDir = gl::Uniform(meshProgram, "uLightDir");
  uMeshLightColor = gl::Uniform(meshProgram, "uLightColor");
  uMeshAmbient = gl::Uniform(meshProgram, "uAmbient");
  uMeshLit = gl::Uniform(meshProgram, "uLit");
  uSpriteViewProj = gl::Uniform(spriteProgram, "uViewProj");
  uBoxViewProj = gl::Uniform(boxProgram, "uViewProj");

  instances.Create();
  spriteVertices.Create();
  glGenVertexArrays(1, &spriteVao);
  glBindVertexArray(spriteVao);
  // glVertexAttribPointer captures the buffer bound at the time of the call, so this bind has to
  // come before the attribute setup.
  glBindBuffer(GL_ARRAY_BUFFER, spriteVertices.id());
  const auto stride = static_cast<GLsizei>(sizeof(SpriteVertex));
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(offsetof(SpriteVertex, position)));
  glEnableVertexAttribArray(1);
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(offsetof(SpriteVertex, uv)));
  glEnableVertexAttribArray(2);
  glVertexAttribPointer(2, 4, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(offsetof(SpriteVertex, color)));
  glEnableVertexAttribArray(3);
  glVertexAttribPointer(3, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(offsetof(SpriteVertex, shape)));
  glGenBuffers(1, &quadIndices);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, quadIndices);  // recorded in the sprite VAO
  glBindVertexArray(0);

  boxVertices.Create();
  glGenVertexArrays(1, &boxVao);
  glBindVertexArray(boxVao);
  glBindBuffer(GL_ARRAY_BUFFER, boxVertices.id());
  const auto boxStride = static_cast<GLsizei>(sizeof(BoxVertex));
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, boxStride, reinterpret_cast<void*>(offsetof(BoxVertex, position)));
  glEnableVertexAttribArray(1);
  // GL_TRUE normalizes the bytes: 255 reaches the shader as 1.0 and 0 as 0.0, matching its vec4
  // input.
  glVertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, boxStride, reinterpret_cast<void*>(offsetof(BoxVertex, color)));
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, quadIndices);  // the same four-vertex quads as sprites
  glBindVertexArray(0);
  ready = true;
}

// Grows the shared index buffer to cover at least this many quads and never shrinks it. With room
// for 256, a request for 300 allocates 512, so slowly rising counts do not rebuild it each frame.
void GlRenderer::Impl::EnsureQuadIndices(std::size_t quads) {
  if (quads <= quadIndexCapacity) return;
  const std::size_t capacity = std::max<std::size_t>(quads, std::max<std::size_t>(quadIndexCapacity * 2, 256));
  std::vector<std::uint32_t> indices;
  indices.reserve(capacity * 6);
  for (std::uint32_t q = 0; q < capacity; ++q) {
    const std::uint32_t b = q * 4;  // lower left, lower right, upper left, upper right
    // Two triangles share the diagonal from lower right to upper left and wind the same way; quad
    // 1 gives 4, 5, 6 and 6, 5, 7.
    for (std::uint32_t i : {0u, 1u, 2u, 2u, 1u, 3u}) indices.push_back(b + i);
  }
  // Through the sprite VAO, which holds the buffer; the box VAO shares the same buffer object.
  glBindVertexArray(spriteVao);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, quadIndices);
  // New storage goes under the same buffer name, so both vertex arrays stay valid without being
  // set up again.
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices.size() * sizeof(std::uint32_t)),
               indices.data(), GL_STATIC_DRAW);
  glBindVertexArray(0);
  quadIndexCapacity = capacity;
}

void GlRenderer::Impl::Release() {
  // Without a finished Init or a frame buffer there is no GL work here. The resets at the end make
  // a second call return at this point.
  if (!ready && !fbo) return;
  for (auto& [mesh, gpu] : meshes) {
    glDeleteVertexArrays(1, &gpu.vao);
    glDeleteBuffers(1, &gpu.vbo);
    glDeleteBuffers(1, &gpu.ibo);
  }
  meshes.clear();
  if (meshProgram) glDeleteProgram(meshProgram);
  if (spriteProgram) glDeleteProgram(spriteProgram);
  if (spriteVao) glDeleteVertexArrays(1, &spriteVao);
  if (boxVao) glDeleteVertexArrays(1, &boxVao);
  if (boxProgram) glDeleteProgram(boxProgram);
  if (quadIndices) glDeleteBuffers(1, &quadIndices);
  if (fbo) {
    glDeleteFramebuffers(1, &fbo);
    glDeleteRenderbuffers(1, &colorBuffer);
    glDeleteRenderbuffers(1, &depthBuffer);
  }
  if (msaaFbo) {
    glDeleteFramebuffers(1, &msaaFbo);
    glDeleteRenderbuffers(1, &msaaColor);
    glDeleteRenderbuffers(1, &msaaDepth);
  }
  fbo = 0;
  msaaFbo = 0;
  ready = false;
}

GlRenderer::GlRenderer() : impl_(std::make_unique<Impl>()) {}

// The GL context must still be current here, because Release deletes GL objects.
GlRenderer::~GlRenderer() { impl_->Release(); }

GlRenderer* GlRenderer::Current() { return Engine::HasCurrent() ? Engine::Current().GetSystem<GlRenderer>() : nullptr; }

// Passes run in the order they were added, and the class offers no way to remove one, so whatever
// a pass captures must outlive the last frame rendered.
void GlRenderer::AddPass(std::function<void(Vec2)> pass) { impl_->passes.push_back(std::move(pass)); }

void GlRenderer::CountDraw(int triangles) { impl_->CountDraw(triangles); }

void GlRenderer::Render() {
  Impl& d = *impl_;
  d.renderStart = std::chrono::steady_clock::now();
  // Cleared before any drawing, so draws that passes report through CountDraw add up for this
  // frame alone.
  d.stats = RenderStats{};
  ++d.frame;
  d.Init();
  if (!d.ready) return;
  d.gpuTimer.BeginFrame();

  const Vec2 pixels = Engine::Current().platform().ScreenSize();
  // A window of zero size still gets a 1 by 1 target, so no buffer is created with an empty size.
  d.frameWidth = std::max(static_cast<int>(pixels.x), 1);
  d.frameHeight = std::max(static_cast<int>(pixels.y), 1);
  d.offscreen = !d.quitCaptures.empty();
  if (d.offscreen) {
    d.EnsureFramebuffer(d.frameWidth, d.frameHeight);
  } else {
    d.offscreenFrameValid = false;
  }
  d.drawnMultisampled = d.EnsureMultisampled(d.frameWidth, d.frameHeight);
  // The multisampled buffer takes priority even when offscreen; the scene then reaches its final
  // target through ResolveScene.
  glBindFramebuffer(GL_FRAMEBUFFER, d.drawnMultisampled ? d.msaaFbo : d.offscreen ? d.fbo : 0);
  glViewport(0, 0, d.frameWidth, d.frameHeight);
  // glClear respects the depth mask, so with depth writes left off the old depth values would
  // survive the clear.
  glDepthMask(GL_TRUE);
  const Camera* camera = Camera::main();
  const Color clear = camera ? camera->backgroundColor : Color(0.0f, 0.0f, 0.0f, 1.0f);
  glClearColor(clear.r, clear.g, clear.b, 1.0f);
  glClearDepth(1.0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  // With no main camera the frame is just the black clear and the passes.
  if (camera) d.DrawScene(*camera, pixels);

  if (d.drawnMultisampled) d.ResolveScene();

  // Screen-space passes (UI) draw without depth over the scene.
  glDisable(GL_DEPTH_TEST);
  for (auto& pass : d.passes) pass(Vec2(static_cast<float>(d.frameWidth), static_cast<float>(d.frameHeight)));
  d.frameRendered = true;

  // Forget GPU copies of meshes nobody has drawn for a while (freed meshes).
  if (d.frame % 120 == 0) {
    for (auto it = d.meshes.begin(); it != d.meshes.end();) {
      // The map is keyed by raw pointer, so entries of destroyed meshes must go. Living ones go
      // after more than 600 unused frames, checked every 120: last used at frame 100, a mesh stays
      // at 600 (500 unused) and goes at 720 (620).
      if (it->second.owner.expired() || d.frame - it->second.lastUsed > 600) {
        glDeleteVertexArrays(1, &it->second.vao);
        glDeleteBuffers(1, &it->second.vbo);
        glDeleteBuffers(1, &it->second.ibo);
        it = d.meshes.erase(it);
      } else {
        ++it;
      }
    }
  }
}

void GlRenderer::FinishFrame(Vec2 windowPixels) {
  Impl& d = *impl_;
  if (!d.ready || !d.frameRendered) return;
  d.WriteCaptures(d.nextFrameCaptures);
  if (d.offscreen) d.CopyOffscreenToWindow(windowPixels);
  // Ends after the captures and the copy, so their GL work counts towards the frame's GPU time.
  d.gpuTimer.EndFrame();
  d.stats.cpuMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - d.renderStart).count();
  RenderStats::mutableLastFrame() = d.stats;
}

const GpuFrameTimes& GlRenderer::gpuFrameTimes() const { return impl_->gpuTimer.latest(); }

void GlRenderer::Quit() {
  Impl& d = *impl_;
  if (d.quitCaptures.empty()) return;
  if (!d.ready || !d.offscreenFrameValid) {
    for (const auto& p : d.quitCaptures) Log::Warning("Screenshot: no frame rendered, " + p.string() + " not written");
    d.quitCaptures.clear();
    return;
  }
  // The offscreen frame buffer still holds the last frame presented.
  d.offscreen = true;
  d.WriteCaptures(d.quitCaptures);
}

void GlRenderer::Prepare(Vec2 pixels) {
  Impl& d = *impl_;
  d.Init();
  if (!d.ready) return;
  d.frameWidth = std::max(static_cast<int>(pixels.x), 1);
  d.frameHeight = std::max(static_cast<int>(pixels.y), 1);
  const bool multisampled = d.EnsureMultisampled(d.frameWidth, d.frameHeight);
  glBindFramebuffer(GL_FRAMEBUFFER, multisampled ? d.msaaFbo : 0);
  glViewport(0, 0, d.frameWidth, d.frameHeight);
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  // The identity matrix is enough, since all corners of the warm-up triangles lie at the origin.
  // WarmUp also sets warmedUp, so DrawScene does not repeat it.
  d.WarmUp(Mat4(1.0f));
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDisable(GL_DEPTH_TEST);
  // The passes (the UI) warm up on their first call; nothing is registered to draw yet.
  for (auto& pass : d.passes) pass(Vec2(static_cast<float>(d.frameWidth), static_cast<float>(d.frameHeight)));
  // Waits for the GL to finish, so the cost of this work falls here and not in the first visible
  // frame.
  glFinish();
}

void GlRenderer::SetMultisampling(int samples) {
  impl_->samplesWanted = std::max(samples, 1);
  // Clearing the failure mark lets a new sample count be tried after an earlier one failed.
  impl_->msaaFailed = false;
}

// Reports what Render used, not what was requested, so it is 1 until the first frame has been
// drawn.
int GlRenderer::multisampling() const { return impl_->drawnMultisampled ? impl_->msaaSamples : 1; }

// A pending quit capture switches Render to the offscreen buffer from the next frame on.
void GlRenderer::RequestCapture(const std::filesystem::path& path, bool atQuit) {
  (atQuit ? impl_->quitCaptures : impl_->nextFrameCaptures).push_back(path);
}

}  // namespace zembra::engine
