// The sky quad: vertex colours, cross-fades, and how the camera sees it.
#include <gtest/gtest.h>

#include "zembralib/engine/render/Camera.h"
#include "zembralib/engine/render/Mesh.h"
#include "zembralib/engine/render/MeshRenderer.h"
#include "game/GameLookBuilders.h"
#include "game/GradientQuad.h"
#include "tests/game_look/LookFixture.h"
#include "zembralib/engine/EngineAlias.h"

namespace {

using engine::Color;

// Checks the sky quad's colours at the mesh's vertices and its coverage of the screen through an
// isometric camera. Target colours go in through UpdateColor, an optional Transition blends them
// with the From colours, and the result is read back from the mesh, with the lower edge in
// vertices 0 and 1 and the upper in 2 and 3. The last test projects the vertices to screen points
// instead of trusting the scale.
const Color kBlack{0, 0, 0, 1};
const Color kWhite{1, 1, 1, 1};

class SkyTest : public LookTest {
 protected:
  // The camera is configured inside the build so its size is set before it wakes, and the sky
  // comes afterwards because it is built for that camera. The closing frame lets the quad start
  // and draw.
  SkyTest() {
    Build([&] {
      auto& cameraObject = engine::GameObject::Create("Main Camera");
      // An isometric view, as the game's camera has.
      cameraObject.transform().SetPosition({-10.0f, 12.0f, -10.0f});
      cameraObject.transform().SetRotation(engine::EulerDegrees({35.264f, 45.0f, 0.0f}));
      camera = &cameraObject.AddComponent<engine::Camera>();
      camera->orthographicSize = 4.0f;
    });
    sky = &GameLookBuilders::BuildSky(*camera);
    quad = sky->GetComponent<GradientQuad>();
    engine.RunFrames(1);
  }

  std::vector<Color> Colors() const { return sky->GetComponent<engine::MeshRenderer>()->mesh->colors; }
  // The size check leaves this helper early, so a mesh with too few colours is reported and never
  // indexed past its end.
  void ExpectEdges(const Color& bottom, const Color& top) const {
    const auto c = Colors();
    ASSERT_EQ(c.size(), 4u);
    for (int i = 0; i < 4; ++i)
      for (int ch = 0; ch < 4; ++ch)
        EXPECT_NEAR(c[i][ch], (i < 2 ? bottom : top)[ch], 1e-5f) << "vertex " << i << " channel " << ch;
  }

  // Borrowed from the scene, which owns the objects.
  engine::Camera* camera = nullptr;
  engine::GameObject* sky = nullptr;
  GradientQuad* quad = nullptr;
};

TEST_F(SkyTest, StartsBoundWithItsDefaultsOnTheMesh) {
  ASSERT_NE(quad, nullptr);
  EXPECT_TRUE(quad->mf);
  EXPECT_EQ(quad->colorTop, kWhite);
  EXPECT_EQ(quad->colorBottom, kBlack);
  EXPECT_FALSE(quad->Transition.has_value());
  ExpectEdges(kBlack, kWhite);  // lower edge = vertices 0, 1
}

TEST_F(SkyTest, NewTargetsRedrawButUnchangedOnesDoNot) {
  // The channels differ within and between the two colours, so swapped edges or channels cannot
  // pass.
  const Color top{0.2f, 0.4f, 0.6f, 1}, bottom{0.9f, 0.1f, 0.3f, 1};
  quad->UpdateColor(top, bottom);
  ExpectEdges(bottom, top);
  // Same targets: the mesh is left alone (a marker written into it survives).
  auto& mesh = *sky->GetComponent<engine::MeshRenderer>()->mesh;
  mesh.colors.assign(4, Color{0.5f, 0.5f, 0.5f, 0.5f});
  quad->UpdateColor(top, bottom);
  EXPECT_EQ(mesh.colors[0], Color(0.5f, 0.5f, 0.5f, 0.5f));
}

TEST_F(SkyTest, CrossFadeBlendsFromTheStartingColoursAndClamps) {
  quad->FromTop = kBlack;
  quad->FromBottom = kBlack;
  quad->UpdateColor(kWhite, kWhite);
  quad->SetTransition(0.5f);
  // Halfway from black to white is 0.5 in the colour channels; alpha stays 1 because both ends are
  // opaque.
  ExpectEdges({0.5f, 0.5f, 0.5f, 1}, {0.5f, 0.5f, 0.5f, 1});
  quad->SetTransition(0.0f);
  ExpectEdges(kBlack, kBlack);
  quad->SetTransition(1.7f);  // past the end shows the targets
  ExpectEdges(kWhite, kWhite);
  quad->SetTransition(-3.0f);
  ExpectEdges(kBlack, kBlack);
  // Emptied: the targets show at the next redraw.
  quad->Transition.reset();
  // The targets have not changed, yet this call must redraw, because the mesh still shows the
  // black left by the clamped -3.
  quad->UpdateColor();
  ExpectEdges(kWhite, kWhite);
}

TEST_F(SkyTest, FillsTheScreenBehindEverythingAsTheCameraSeesIt) {
  const auto* renderer = sky->GetComponent<engine::MeshRenderer>();
  EXPECT_FALSE(renderer->lit);
  EXPECT_LT(renderer->sortingOrder, 0);  // a background: drawn first, no depth writes
  const engine::Vec2 screen = engine.platform().ScreenSize();
  // At size 4 the sky is scaled to 16 by 8, and 8 is the full height of the view, as
  // orthographicSize is half of it. The second size shows that the rule holds beyond the fixture's
  // own value.
  for (float size : {4.0f, 11.5f}) {
    camera->orthographicSize = size;
    // What the controller's camera step does every frame.
    sky->transform().localScale = {4.0f * size, 2.0f * size, 1.0f};
    const auto& mesh = *renderer->mesh;
    // Inverted bounds, so the first vertex replaces both.
    engine::Vec2 lo{1e9f}, hi{-1e9f};
    for (const auto& v : mesh.vertices) {
      const engine::Vec3 p = camera->WorldToScreenPoint(sky->transform().TransformPoint(v));
      lo = glm::min(lo, engine::Vec2(p));
      hi = glm::max(hi, engine::Vec2(p));
      // Points outside the clip planes would be cut away even if they covered the screen.
      EXPECT_GT(p.z, camera->nearClipPlane);
      EXPECT_LT(p.z, camera->farClipPlane);
    }
    EXPECT_LE(lo.x, 0.5f);
    EXPECT_LE(lo.y, 0.5f);
    EXPECT_GE(hi.x, screen.x - 0.5f);
    EXPECT_GE(hi.y, screen.y - 0.5f);
    // Vertex 0 is bottom-left on screen, vertex 3 top-right.
    const engine::Vec3 v0 = camera->WorldToScreenPoint(sky->transform().TransformPoint(mesh.vertices[0]));
    const engine::Vec3 v3 = camera->WorldToScreenPoint(sky->transform().TransformPoint(mesh.vertices[3]));
    // The bounds above would accept a mirrored quad; this fixes its orientation, and with it which
    // edge is the lower one.
    EXPECT_LT(v0.x, v3.x);
    EXPECT_LT(v0.y, v3.y);
  }
}

}  // namespace
