// Sprites and particles (camera-facing or placed quads, back to front), the
// first frame's warm-up of every program, and the scene pass that runs them.
#include <algorithm>

#include "zembralib/engine/core/GameObject.h"
#include "zembralib/engine/render/Camera.h"
#include "zembralib/engine/render/GlRendererImpl.h"
#include "zembralib/engine/render/ParticleSystem.h"
#include "zembralib/engine/render/RenderRegistry.h"
#include "zembralib/engine/render/SpriteRenderer.h"

namespace zembra::engine {

void GlRenderer::Impl::DrawSprites(const Camera& camera, const Mat4& viewProj) {
  const Vec3 camPos = camera.transform().position();
  const Quat camRot = camera.transform().rotation();
  const Vec3 camForward = camRot * Vec3(0, 0, 1);
  const Vec3 camRight = camRot * Vec3(1, 0, 0);
  const Vec3 camUp = camRot * Vec3(0, 1, 0);

  spriteScratch.clear();
  spriteItems.clear();
  auto addQuad = [&](int order, const Vec3 corners[4], const Color& color, SpriteShape shape, float thickness) {
    const Vec3 center = (corners[0] + corners[3]) * 0.5f;
    spriteItems.push_back({order, glm::dot(center - camPos, camForward), spriteScratch.size()});
    const Vec2 uvs[4] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    const Vec2 params{static_cast<float>(shape), thickness};
    for (int i = 0; i < 4; ++i) spriteScratch.push_back({corners[i], uvs[i], color, params});
  };

  for (const SpriteRenderer* s : RenderRegistry::Get().sprites.items()) {
    if (s->color.a <= 0.0f || !s->isActiveAndEnabled()) continue;
    const Transform& t = s->transform();
    const Vec2 h = s->size * 0.5f;
    Vec3 corners[4];
    if (s->billboard) {
      const Vec3 c = t.position();
      const Vec3 scale = t.lossyScale();
      const Vec3 r = camRight * h.x * scale.x, u = camUp * h.y * scale.y;
      corners[0] = c - r - u;
      corners[1] = c + r - u;
      corners[2] = c - r + u;
      corners[3] = c + r + u;
    } else {
      const Mat4 m = t.localToWorldMatrix();
      corners[0] = Vec3(m * Vec4(-h.x, -h.y, 0, 1));
      corners[1] = Vec3(m * Vec4(h.x, -h.y, 0, 1));
      corners[2] = Vec3(m * Vec4(-h.x, h.y, 0, 1));
      corners[3] = Vec3(m * Vec4(h.x, h.y, 0, 1));
    }
    addQuad(s->sortingOrder, corners, s->color, s->shape, s->thickness);
  }
  for (const ParticleSystem* ps : RenderRegistry::Get().particleSystems.items()) {
    if (ps->particles().empty() || !ps->isActiveAndEnabled()) continue;
    const float scale = ps->uniformScale();
    for (const auto& p : ps->particles()) {
      Color color = ps->startColor;
      color.a *= ps->AlphaOf(p);
      if (color.a <= 0.0f) continue;
      const float h = p.size * scale * 0.5f;
      const Vec3 r = camRight * h, u = camUp * h;
      const Vec3 corners[4] = {p.position - r - u, p.position + r - u, p.position - r + u, p.position + r + u};
      addQuad(ps->sortingOrder, corners, color, ps->particleShape, 0.1f);
    }
  }
  if (spriteItems.empty()) return;

  std::stable_sort(spriteItems.begin(), spriteItems.end(), [](const SpriteItem& a, const SpriteItem& b) {
    if (a.sortingOrder != b.sortingOrder) return a.sortingOrder < b.sortingOrder;
    return a.depth > b.depth;
  });
  spriteSorted.resize(spriteScratch.size());
  for (std::size_t i = 0; i < spriteItems.size(); ++i)
    std::copy_n(spriteScratch.begin() + static_cast<std::ptrdiff_t>(spriteItems[i].firstVertex), 4,
                spriteSorted.begin() + static_cast<std::ptrdiff_t>(i * 4));

  EnsureQuadIndices(spriteItems.size());
  spriteVertices.Upload(spriteSorted.data(), spriteSorted.size() * sizeof(SpriteVertex));
  glUseProgram(spriteProgram);
  glUniformMatrix4fv(uSpriteViewProj, 1, GL_FALSE, &viewProj[0][0]);
  glEnable(GL_DEPTH_TEST);
  glDepthMask(GL_FALSE);
  glEnable(GL_BLEND);
  glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  glBindVertexArray(spriteVao);
  const auto indexCount = static_cast<GLsizei>(spriteItems.size() * 6);
  glDrawElements(GL_TRIANGLES, indexCount, GL_UNSIGNED_INT, nullptr);
  CountDraw(indexCount / 3);
  stats.sprites += static_cast<int>(spriteItems.size());
  glBindVertexArray(0);
  glDepthMask(GL_TRUE);
  glDisable(GL_BLEND);
}

// Mesa's software rasteriser compiles a program's machine code for each
// combination of state at its first draw, which takes tens of milliseconds.
// Left to chance, that happens when the base brick or the dust first shows,
// in the middle of the intro; so the first frame draws one empty triangle
// (three equal corners: nothing reaches the screen) with each program in
// the state its real draws use, into the same frame buffer.
void GlRenderer::Impl::WarmUp(const Mat4& viewProj) {
  warmedUp = true;
  EnsureQuadIndices(1);
  glDisable(GL_CULL_FACE);
  glDisable(GL_DEPTH_CLAMP);

  const BoxVertex box[4] = {};
  boxVertices.Upload(box, sizeof(box));
  glUseProgram(boxProgram);
  glUniformMatrix4fv(uBoxViewProj, 1, GL_FALSE, &viewProj[0][0]);
  glEnable(GL_DEPTH_TEST);
  glDepthMask(GL_TRUE);
  glDisable(GL_BLEND);
  glBindVertexArray(boxVao);
  glDrawElements(GL_TRIANGLES, 3, GL_UNSIGNED_INT, nullptr);

  const SpriteVertex sprite[4] = {};
  spriteVertices.Upload(sprite, sizeof(sprite));
  glUseProgram(spriteProgram);
  glUniformMatrix4fv(uSpriteViewProj, 1, GL_FALSE, &viewProj[0][0]);
  glDepthMask(GL_FALSE);
  glEnable(GL_BLEND);
  glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  glBindVertexArray(spriteVao);
  glDrawElements(GL_TRIANGLES, 3, GL_UNSIGNED_INT, nullptr);

  glBindVertexArray(0);
  glDepthMask(GL_TRUE);
  glDisable(GL_BLEND);
}

void GlRenderer::Impl::DrawScene(const Camera& camera, Vec2) {
  const Mat4 viewProj = camera.viewProjectionMatrix();
  glDisable(GL_CULL_FACE);  // meshes are drawn two-sided: quads may face either way
  DrawMeshes(camera, viewProj);
  DrawSprites(camera, viewProj);
  if (!warmedUp) WarmUp(viewProj);
}

}  // namespace zembra::engine
