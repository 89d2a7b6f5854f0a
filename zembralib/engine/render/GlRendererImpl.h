#pragma once
// The renderer's inner state and its jobs, shared by the files that do them:
//   GlRenderer.cpp     the frame (Render, FinishFrame, Quit, Prepare), programs, release;
//   GlMeshPass.cpp     meshes: upload, culling, instanced draws, the box batcher;
//   GlSpritePass.cpp   sprites and particles, the first frame's warm-up, the scene pass;
//   GlFrameTargets.cpp the offscreen and multisampled frame buffers, the resolve, screenshots.
// Only these files include it.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "zembralib/engine/core/Math.h"
#include "zembralib/engine/render/GlApi.h"
#include "zembralib/engine/render/GlProgram.h"
#include "zembralib/engine/render/GlRenderer.h"
#include "zembralib/engine/render/GpuFrameTimer.h"
#include "zembralib/engine/render/RenderStats.h"

namespace zembra::engine {

class Camera;
class Mesh;
class MeshRenderer;

struct GlRenderer::Impl {
  // Interleaved mesh vertex: position, normal, colour.
  struct MeshVertex {
    Vec3 position;
    Vec3 normal;
    Color color;
  };

  // Per-instance data of the mesh shader.
  struct Instance {
    Mat4 model;
    Color color;
  };

  // Sprite / particle vertex: world position, shape coordinates, colour, shape parameters.
  struct SpriteVertex {
    Vec3 position;
    Vec2 uv;
    Color color;
    Vec2 shape;  // shape id, outline thickness
  };

  // Vertex of the box batches: world position and lit colour, computed on the CPU.
  struct BoxVertex {
    Vec3 position;
    std::uint8_t color[4];
  };

  // The GL copy of one Mesh, refreshed when code changes the mesh's arrays.
  struct GpuMesh {
    std::weak_ptr<Mesh> owner;
    GLuint vao = 0, vbo = 0, ibo = 0;
    GLsizei indexCount = 0;
    std::vector<Vec3> vertices, normals;
    std::vector<Color> colors;
    std::vector<std::uint32_t> triangles;
    Vec3 boundsCenter{0.0f};
    float boundsRadius = 0.0f;  // bounding sphere in mesh space
    bool closed = false;        // every edge shared by two triangles: back faces never show
    long lastUsed = 0;
  };

  // One draw of the mesh pass: a mesh with its instances [first, first + count).
  struct MeshBatch {
    GpuMesh* mesh;
    bool lit;
    std::size_t first, count;
    bool mirrored;  // an instance with a negative scale: its faces wind the other way
    bool box;       // instances of the shared cube: drawn by the box batcher
  };

  // Candidate for the mesh pass.
  struct MeshItem {
    Mesh* mesh;
    const MeshRenderer* renderer;
    std::uint32_t model;  // index into the frame's model matrices (keeps the item small to sort)
    int sortingOrder;
    bool lit;
    bool blended;
    float depth;  // along the camera's forward direction
  };

  struct SpriteItem {
    int sortingOrder;
    float depth;
    std::size_t firstVertex;  // 4 vertices in the scratch array
  };

  bool ready = false;
  bool failed = false;
  GLuint meshProgram = 0, spriteProgram = 0;
  GLint uMeshViewProj = -1, uMeshLightDir = -1, uMeshLightColor = -1, uMeshAmbient = -1, uMeshLit = -1;
  GLint uSpriteViewProj = -1;
  GLuint boxProgram = 0, boxVao = 0;
  GLint uBoxViewProj = -1;
  gl::StreamBuffer boxVertices{GL_ARRAY_BUFFER};
  std::vector<BoxVertex> boxScratch;
  gl::StreamBuffer instances{GL_ARRAY_BUFFER};
  gl::StreamBuffer spriteVertices{GL_ARRAY_BUFFER};
  GLuint spriteVao = 0, quadIndices = 0;
  std::size_t quadIndexCapacity = 0;  // quads the index buffer covers

  GLuint fbo = 0, colorBuffer = 0, depthBuffer = 0;
  int fboWidth = 0, fboHeight = 0;
  // The multisampled target every frame draws into when multisampling is on;
  // resolved at the end of the frame into the window (or into fbo while a
  // screenshot at quit is pending), so screenshots show the smoothed edges.
  int samplesWanted = GlRenderer::kDefaultSamples;
  GLuint msaaFbo = 0, msaaColor = 0, msaaDepth = 0;
  int msaaWidth = 0, msaaHeight = 0, msaaSamples = 0;
  bool msaaFailed = false;
  bool drawnMultisampled = false;  // this frame is in msaaFbo
  int frameWidth = 1, frameHeight = 1;  // size of this frame's target

  std::unordered_map<const Mesh*, GpuMesh> meshes;
  std::vector<std::function<void(Vec2)>> passes;
  std::vector<std::filesystem::path> nextFrameCaptures, quitCaptures;
  bool frameRendered = false;
  bool offscreen = false;        // this frame draws into fbo
  bool offscreenFrameValid = false;  // fbo holds the last presented frame
  long frame = 0;
  RenderStats stats;
  std::chrono::steady_clock::time_point renderStart;
  GpuFrameTimer gpuTimer;  // from the scene's first command to the end of FinishFrame

  // Scratch arrays kept between frames to avoid reallocations.
  std::vector<MeshItem> meshItems;
  std::vector<Mat4> itemModels;
  std::vector<Instance> instanceData;
  std::vector<MeshBatch> batches;
  std::vector<SpriteVertex> spriteScratch, spriteSorted;
  std::vector<SpriteItem> spriteItems;

  void Init();
  void EnsureFramebuffer(int width, int height);
  bool EnsureMultisampled(int width, int height);
  GpuMesh& Upload(const std::shared_ptr<Mesh>& mesh);
  void EnsureQuadIndices(std::size_t quads);
  void DrawScene(const Camera& camera, Vec2 pixels);
  void WarmUp(const Mat4& viewProj);
  bool warmedUp = false;
  void DrawMeshes(const Camera& camera, const Mat4& viewProj);
  struct Lighting {
    Vec3 direction, color, ambient;
  };
  void DrawBoxes(const MeshBatch& batch, const Camera& camera, const Mat4& viewProj, const Lighting& light);
  void DrawSprites(const Camera& camera, const Mat4& viewProj);
  void CountDraw(int triangles) {
    ++stats.drawCalls;
    stats.triangles += triangles;
  }
  // Averages the multisampled scene into the frame that is shown and read.
  void ResolveScene();
  // The offscreen frame (drawn there while a screenshot at quit is pending) to the window.
  void CopyOffscreenToWindow(Vec2 windowPixels);
  void WriteCaptures(std::vector<std::filesystem::path>& paths);
  void Release();
};

}  // namespace zembra::engine
