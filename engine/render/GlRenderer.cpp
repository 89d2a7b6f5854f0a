#include "engine/render/GlRenderer.h"

#include "engine/core/Engine.h"

namespace engine {

struct GlRenderer::Impl {};

GlRenderer::GlRenderer() : impl_(std::make_unique<Impl>()) {}
GlRenderer::~GlRenderer() = default;

GlRenderer* GlRenderer::Current() { return Engine::HasCurrent() ? Engine::Current().GetSystem<GlRenderer>() : nullptr; }
void GlRenderer::Render() {}
void GlRenderer::Quit() {}
void GlRenderer::AddPass(std::function<void(Vec2)>) {}
void GlRenderer::FinishFrame(Vec2) {}
bool GlRenderer::WritePng(const std::filesystem::path&) { return false; }
std::vector<unsigned char> GlRenderer::ReadPixels(int& width, int& height) {
  width = height = 0;
  return {};
}
void GlRenderer::RequestCapture(const std::filesystem::path&, bool) {}

}  // namespace engine
