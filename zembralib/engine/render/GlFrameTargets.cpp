// The frame's targets: the offscreen frame buffer (kept while a screenshot
// at quit is pending, so the last frame can still be read after the final
// swap), the multisampled one every frame draws into, the resolve between
// them, and the screenshots read from the resolved frame.
#include <algorithm>
#include <string>

#include "zembralib/engine/core/Log.h"
#include "zembralib/engine/render/GlRendererImpl.h"
#include "zembralib/engine/render/PngWriter.h"

namespace zembra::engine {

void GlRenderer::Impl::EnsureFramebuffer(int width, int height) {
  width = std::max(width, 1);
  height = std::max(height, 1);
  if (fbo && width == fboWidth && height == fboHeight) return;
  if (!fbo) {
    glGenFramebuffers(1, &fbo);
    glGenRenderbuffers(1, &colorBuffer);
    glGenRenderbuffers(1, &depthBuffer);
  }
  glBindRenderbuffer(GL_RENDERBUFFER, colorBuffer);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
  glBindRenderbuffer(GL_RENDERBUFFER, depthBuffer);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width, height);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colorBuffer);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depthBuffer);
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
    Log::Error("Renderer: the frame buffer is incomplete at " + std::to_string(width) + "x" + std::to_string(height));
  fboWidth = width;
  fboHeight = height;
}

bool GlRenderer::Impl::EnsureMultisampled(int width, int height) {
  if (samplesWanted <= 1 || msaaFailed) return false;
  GLint maxSamples = 0;
  glGetIntegerv(GL_MAX_SAMPLES, &maxSamples);
  const int samples = std::min(samplesWanted, static_cast<int>(maxSamples));
  if (samples <= 1) return false;
  if (msaaFbo && width == msaaWidth && height == msaaHeight && samples == msaaSamples) return true;
  if (!msaaFbo) {
    glGenFramebuffers(1, &msaaFbo);
    glGenRenderbuffers(1, &msaaColor);
    glGenRenderbuffers(1, &msaaDepth);
  }
  glBindRenderbuffer(GL_RENDERBUFFER, msaaColor);
  glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_RGBA8, width, height);
  glBindRenderbuffer(GL_RENDERBUFFER, msaaDepth);
  glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_DEPTH_COMPONENT24, width, height);
  glBindFramebuffer(GL_FRAMEBUFFER, msaaFbo);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, msaaColor);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, msaaDepth);
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
    // Drawing goes on without: straight into the window, as before.
    Log::Warning("Renderer: no " + std::to_string(samples) + "x multisampled frame buffer; edges stay unsmoothed");
    msaaFailed = true;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return false;
  }
  msaaWidth = width;
  msaaHeight = height;
  msaaSamples = samples;
  return true;
}

void GlRenderer::Impl::ResolveScene() {
  // Average the scene's samples into the frame that is shown and read. The
  // UI, whose shapes and text carry their own smooth edges, then draws
  // single-sampled on top, which costs a quarter of the fill.
  glBindFramebuffer(GL_READ_FRAMEBUFFER, msaaFbo);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, offscreen ? fbo : 0);
  glBlitFramebuffer(0, 0, frameWidth, frameHeight, 0, 0, frameWidth, frameHeight, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  glBindFramebuffer(GL_FRAMEBUFFER, offscreen ? fbo : 0);
  CountDraw(0);
}

void GlRenderer::Impl::CopyOffscreenToWindow(Vec2 windowPixels) {
  glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  const int w = static_cast<int>(windowPixels.x), h = static_cast<int>(windowPixels.y);
  glViewport(0, 0, w, h);
  glBlitFramebuffer(0, 0, fboWidth, fboHeight, 0, 0, w, h, GL_COLOR_BUFFER_BIT,
                    w == fboWidth && h == fboHeight ? GL_NEAREST : GL_LINEAR);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  CountDraw(0);
  offscreenFrameValid = true;
}

void GlRenderer::Impl::WriteCaptures(std::vector<std::filesystem::path>& paths) {
  if (paths.empty()) return;
  if (!frameRendered) {
    for (const auto& p : paths) Log::Warning("Screenshot: nothing rendered yet, " + p.string() + " not written");
    paths.clear();
    return;
  }
  // The frame being finished: the offscreen buffer, or the window's back buffer.
  std::vector<unsigned char> rgba(static_cast<std::size_t>(frameWidth) * frameHeight * 4);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, offscreen ? fbo : 0);
  glReadBuffer(offscreen ? GL_COLOR_ATTACHMENT0 : GL_BACK);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, frameWidth, frameHeight, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  for (const auto& p : paths) {
    std::string error;
    if (WritePngFile(p, rgba, frameWidth, frameHeight, /*bottomUp=*/true, &error))
      Log::Info("Screenshot written to " + p.string());
    else
      Log::Error("Screenshot: " + error);
  }
  paths.clear();
}

}  // namespace zembra::engine
