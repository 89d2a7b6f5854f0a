/*
 * Turns the UI system's drawables and single label requests into quads drawn by one GL program,
 * whose fragment shader picks the shape from a mode number. DrawCanvases runs once per frame: it
 * creates the GL objects on first use, sets the state, walks the drawables and sends text and
 * images through Quad, which collects vertices until the texture changes. The last flush comes
 * before eviction, because eviction deletes textures. DrawLabel takes the same route for one
 * string and shares the batch, the text cache and the frame counter.
 */
#include "zembralib/engine/ui/UiGlRenderer.h"

#include <cmath>
#include <string>
#include <unordered_map>
#include <vector>

#include "zembralib/engine/core/Engine.h"
#include "zembralib/engine/core/Log.h"
#include "zembralib/engine/render/GlApi.h"
#include "zembralib/engine/render/GlProgram.h"
#include "zembralib/engine/render/GlRenderer.h"
#include "zembralib/engine/ui/GuiSink.h"
#include "zembralib/engine/ui/Image.h"
#include "zembralib/engine/ui/ImageCanvas.h"
#include "zembralib/engine/ui/Text.h"
#include "zembralib/engine/ui/TextRasterizer.h"
#include "zembralib/engine/ui/UISystem.h"

namespace zembra::engine {

namespace {

// Positions arrive in pixels with the origin at the bottom left and are mapped to clip space: with
// uFrame.x = 800, x = 200 becomes 200 / 800 * 2 - 1 = -0.5. Half size and params are flat because
// the vertices of a quad all carry the same values.
constexpr const char* kUiVertex = R"(
layout(location = 0) in vec2 aPosition;
layout(location = 1) in vec2 aLocal;
layout(location = 2) in vec2 aHalf;
layout(location = 3) in vec2 aUv;
layout(location = 4) in vec4 aColor;
layout(location = 5) in vec2 aParams;
uniform vec2 uFrame;
out vec2 vLocal;
flat out vec2 vHalf;
out vec2 vUv;
out vec4 vColor;
flat out vec2 vParams;
void main() {
  gl_Position = vec4(aPosition / uFrame * 2.0 - 1.0, 0.0, 1.0);
  vLocal = aLocal;
  vHalf = aHalf;
  vUv = aUv;
  vColor = aColor;
  vParams = aParams;
}
)";

// Modes: 0 solid rectangle, 1 rounded rectangle (radius in pixels), 2 ellipse, 3 texture.
constexpr const char* kUiFragment = R"(
in vec2 vLocal;
flat in vec2 vHalf;
in vec2 vUv;
in vec4 vColor;
flat in vec2 vParams;
uniform sampler2D uTexture;
out vec4 fragColor;
void main() {
  int mode = int(vParams.x + 0.5);
  vec4 c = vColor;
  if (mode == 1) {
    float r = min(vParams.y, min(vHalf.x, vHalf.y));
    vec2 q = abs(vLocal) - vHalf + vec2(r);
    float d = length(max(q, 0.0)) + min(max(q.x, q.y), 0.0) - r;
    c.a *= clamp(0.5 - d, 0.0, 1.0);
  } else if (mode == 2) {
    vec2 p = vLocal / max(vHalf, vec2(1e-3));
    float d = (length(p) - 1.0) * min(vHalf.x, vHalf.y);
    c.a *= clamp(0.5 - d, 0.0, 1.0);
  } else if (mode == 3) {
    c *= texture(uTexture, vUv);
  }
  fragColor = c;
}
)";

// The field offsets feed the attribute pointers in Init, and the order follows the shader's
// locations 0 to 5. A field added here needs both of those changed as well.
struct UiVertex {
  Vec2 position;
  // Pixel offset from the quad's centre. The shader derives the distance d to the shape's edge
  // from it and fades alpha over one pixel: d = 0.25 outside leaves 0.25 of the alpha, d = 0.5
  // leaves none.
  Vec2 local;
  Vec2 half;
  Vec2 uv;
  Color color;
  Vec2 params;
};

// A plain record that does not free its texture, so whoever erases or replaces an entry must
// delete the GL name first.
struct CachedTexture {
  GLuint texture = 0;
  int width = 0, height = 0;
  // Set for icons only; a text entry needs no version because its key holds everything it was
  // rendered from.
  std::uint64_t version = 0;
  long lastUsed = 0;
};

GLuint MakeTexture(const std::uint8_t* rgba, int width, int height) {
  GLuint tex = 0;
  glGenTextures(1, &tex);
  glBindTexture(GL_TEXTURE_2D, tex);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
  // There are no mipmaps, and GL's default minifying filter expects them: without this line the
  // texture would count as incomplete and not sample properly.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  // Clamping keeps linear filtering from blending the opposite edge into the border pixels.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  return tex;
}

}  // namespace

struct UiGlRenderer::Impl : GuiSink {
  GlRenderer* renderer = nullptr;
  // At most one of these becomes true. A failed build is remembered, so it is logged once and not
  // tried again every frame.
  bool ready = false, failed = false;
  GLuint program = 0, vao = 0, white = 0;
  GLint uFrame = -1, uTexture = -1;
  gl::StreamBuffer vertices{GL_ARRAY_BUFFER};
  TextRasterizer text;
  std::unordered_map<std::string, CachedTexture> textCache;
  // Sum of TextureBytes over textCache; every insertion and removal has to adjust it, or the
  // budget check in Evict drifts.
  std::size_t textCacheBytes = 0;
  // Keyed by the object's address, not its contents, so two images with equal icons hold separate
  // textures.
  std::unordered_map<const Image*, CachedTexture> iconCache;
  long frame = 0;
  // Size given to the latest Begin, reused by DrawLabel, which receives none. Starting at 1 keeps
  // the shader's division finite if a label comes before the first canvas pass.
  Vec2 framePixels{1.0f};

  // The batch being built: quads sharing one texture.
  std::vector<UiVertex> batch;
  // 0 means untextured; Flush then binds the white texture.
  GLuint batchTexture = 0;
  bool warmedUp = false;

  ~Impl() override {
    // Another sink may have been set since Install, and that one must stay.
    if (CurrentGuiSink() == this) SetGuiSink(nullptr);
    // Without a successful Init no texture, vertex array or program of this object exists to
    // delete.
    if (!ready) return;
    for (auto& [k, t] : textCache) glDeleteTextures(1, &t.texture);
    for (auto& [k, t] : iconCache) glDeleteTextures(1, &t.texture);
    glDeleteTextures(1, &white);
    glDeleteVertexArrays(1, &vao);
    glDeleteProgram(program);
  }

  bool Init() {
    if (ready || failed) return ready;
    try {
      program = gl::BuildProgram("ui", kUiVertex, kUiFragment);
    } catch (const std::exception& e) {
      failed = true;
      Log::Error(std::string("UI: ") + e.what());
      return false;
    }
    uFrame = gl::Uniform(program, "uFrame");
    uTexture = gl::Uniform(program, "uTexture");
    const std::uint8_t px[4] = {255, 255, 255, 255};
    // Gives the sampler a complete texture to be bound to while shapes are drawn that do not
    // sample it.
    white = MakeTexture(px, 1, 1);
    vertices.Create();
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    // The vertex array records the buffer bound at each glVertexAttribPointer call, so this bind
    // must come first. Flush later binds only the vertex array and relies on the buffer keeping
    // its id.
    glBindBuffer(GL_ARRAY_BUFFER, vertices.id());
    const auto stride = static_cast<GLsizei>(sizeof(UiVertex));
    auto attrib = [&](GLuint index, GLint size, std::size_t offset) {
      glEnableVertexAttribArray(index);
      glVertexAttribPointer(index, size, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(offset));
    };
    attrib(0, 2, offsetof(UiVertex, position));
    attrib(1, 2, offsetof(UiVertex, local));
    attrib(2, 2, offsetof(UiVertex, half));
    attrib(3, 2, offsetof(UiVertex, uv));
    attrib(4, 4, offsetof(UiVertex, color));
    attrib(5, 2, offsetof(UiVertex, params));
    glBindVertexArray(0);
    ready = true;
    return true;
  }

  // Sets all the state the quads rely on and restores nothing afterwards, so each drawing entry
  // point calls it again.
  void Begin(Vec2 pixels) {
    framePixels = pixels;
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glEnable(GL_BLEND);
    // Colours are not premultiplied, hence source alpha for RGB. Alpha uses a factor of one so
    // that coverage accumulates: 0.5 over an opaque pixel gives 0.5 + 1 * 0.5 = 1, where source
    // alpha would give 0.75 and leave the frame translucent.
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glUseProgram(program);
    glUniform2f(uFrame, pixels.x, pixels.y);
    glUniform1i(uTexture, 0);
    glActiveTexture(GL_TEXTURE0);
  }

  // Draws and empties the batch but leaves batchTexture as it was; callers reset it when the
  // texture may go away.
  void Flush() {
    if (batch.empty()) return;
    vertices.Upload(batch.data(), batch.size() * sizeof(UiVertex));
    glBindVertexArray(vao);
    glBindTexture(GL_TEXTURE_2D, batchTexture ? batchTexture : white);
    glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(batch.size()));
    if (renderer) renderer->CountDraw(static_cast<int>(batch.size() / 3));
    glBindVertexArray(0);
    batch.clear();
  }

  // A quad from min to max (pixels, origin bottom-left); uv (0,0)-(1,1) bottom to top.
  void Quad(Vec2 min, Vec2 max, Color color, int mode, float radius, GLuint texture, bool flipV = false) {
    // Quads blend over what is already there, so their order must hold. A change of texture
    // therefore draws the pending quads at once instead of sorting them, and alternating text and
    // shapes costs a draw call per switch.
    if (texture != batchTexture && !batch.empty()) Flush();
    batchTexture = texture;
    const Vec2 half = (max - min) * 0.5f;
    const Vec2 params{static_cast<float>(mode), radius};
    auto v = [&](float x, float y, float u, float t) {
      const Vec2 p{x, y};
      // The local coordinate is the corner minus the centre: for min (10, 20) and max (30, 60),
      // half is (10, 20) and the first corner gets (-10, -20).
      batch.push_back({p, p - (min + half), half, {u, flipV ? 1.0f - t : t}, color, params});
    };
    v(min.x, min.y, 0, 0);
    v(max.x, min.y, 1, 0);
    v(min.x, max.y, 0, 1);
    v(min.x, max.y, 0, 1);
    v(max.x, min.y, 1, 0);
    v(max.x, max.y, 1, 1);
  }

  // Returns the cached texture for a string, rendering it on a miss, or null when the bitmap is
  // empty. The pointer survives later insertions, since unordered_map does not move its elements,
  // but not the entry's eviction.
  CachedTexture* TextTexture(const std::string& s, int pixelSize, int alignment) {
    std::string key = s;
    // Separates the text from the numbers: without it "A1" at size 2 and "A" at size 12 would
    // share the key "A12:0".
    key += '\x1f';
    key += std::to_string(pixelSize) + ":" + std::to_string(alignment);
    auto it = textCache.find(key);
    if (it == textCache.end()) {
      TextBitmap bmp = text.Render(s, pixelSize, alignment);
      if (bmp.width <= 0 || bmp.height <= 0) return nullptr;
      CachedTexture t;
      t.texture = MakeTexture(bmp.rgba.data(), bmp.width, bmp.height);
      t.width = bmp.width;
      t.height = bmp.height;
      textCacheBytes += TextureBytes(t);
      it = textCache.emplace(std::move(key), t).first;
    }
    it->second.lastUsed = frame;
    return &it->second;
  }

  CachedTexture* IconTexture(const Image& image, int width, int height) {
    width = std::clamp(width, 1, 1024);
    height = std::clamp(height, 1, 1024);
    // A new entry starts with texture 0, which forces the first rendering below.
    CachedTexture& t = iconCache[&image];
    if (!t.texture || t.version != image.iconVersion() || t.width != width || t.height != height) {
      ImageCanvas canvas(width, height);
      try {
        // If the icon function throws, the canvas is still uploaded with whatever was drawn and
        // its version recorded, so the failure does not repeat until the version or size changes.
        image.icon()(canvas);
      } catch (const std::exception& e) {
        Log::Exception(e);
      }
      // The canvas stores rows from the bottom, as GL textures do.
      if (t.texture) glDeleteTextures(1, &t.texture);
      t.texture = MakeTexture(canvas.pixels().data(), width, height);
      t.width = width;
      t.height = height;
      t.version = image.iconVersion();
    }
    t.lastUsed = frame;
    return &t;
  }

  void DrawText(const Text& label, const UISystem::Drawable& d) {
    if (label.text.empty()) return;
    Color color = label.color * d.tint;
    color.a *= d.alpha;
    if (color.a <= 0.0f) return;
    // Font size in real pixels, at least 1: 18 at a scale of 1.5 is rasterised at 27.
    const int pixelSize = std::max(1, static_cast<int>(std::lround(label.fontSize * d.scale)));
    const int align = label.alignment == Text::Left ? 0 : label.alignment == Text::Right ? 2 : 1;
    CachedTexture* t = TextTexture(label.text, pixelSize, align);
    if (!t) return;
    // Rasterised at rest size; a scale animation stretches the quad.
    const Vec2 size = Vec2(t->width, t->height) * d.uiScale;
    const Vec2 center = (d.screenMin + d.screenMax) * 0.5f;
    // Text is not clipped to its box: centred text that is too wide spills over both sides, left
    // and right aligned text over the far one. Vertically it is centred in every case.
    float x = center.x - size.x * 0.5f;
    if (align == 0) x = d.screenMin.x;
    if (align == 2) x = d.screenMax.x - size.x;
    Vec2 min{x, center.y - size.y * 0.5f};
    if (d.uiScale == Vec2(1.0f)) min = glm::round(min);  // crisp at rest
    Quad(min, min + size, color, 3, 0.0f, t->texture, /*flipV=*/true);
  }

  void DrawImage(const Image& image, const UISystem::Drawable& d) {
    Color color = image.color * d.tint;
    color.a *= d.alpha;
    if (color.a <= 0.0f) return;
    if (image.hasIcon()) {
      // Undoes the scale animation so that the icon is not rendered again at each step: 120 pixels
      // at a uiScale of 1.2 give a texture 100 wide. The lower bound avoids dividing by zero when
      // an image is scaled to nothing.
      const Vec2 rest = (d.screenMax - d.screenMin) / glm::max(d.uiScale, Vec2(1e-3f));
      CachedTexture* t = IconTexture(image, static_cast<int>(std::lround(rest.x)), static_cast<int>(std::lround(rest.y)));
      Quad(d.screenMin, d.screenMax, color, 3, 0.0f, t->texture);
      return;
    }
    const int mode = image.shape == Image::Shape::RoundedRect ? 1 : image.shape == Image::Shape::Circle ? 2 : 0;
    Quad(d.screenMin, d.screenMax, color, mode, image.cornerRadius * d.scale * d.uiScale.x, 0);
  }

  // The software rasteriser compiles the UI program's machine code at its
  // first draw, and again for textures whose sides are not powers of two
  // (text): a first frame with empty triangles of each kind keeps that out of
  // the moment the title or the home screen first shows.
  void WarmUp() {
    warmedUp = true;
    const std::uint8_t px[9 * 4] = {};
    const GLuint odd = MakeTexture(px, 3, 3);
    for (GLuint texture : {white, odd}) {
      Quad(Vec2(0.0f), Vec2(0.0f), Color(0.0f), 3, 0.0f, texture);
      Flush();
    }
    // Must not keep naming the texture deleted next, as GL may hand the same name out again.
    batchTexture = 0;
    glDeleteTextures(1, &odd);
  }

  void DrawCanvases(Vec2 pixels) {
    ++frame;
    if (!Init()) return;
    Begin(pixels);
    if (!warmedUp) WarmUp();
    if (auto* ui = Engine::Current().GetSystem<UISystem>()) {
      ui->ForEachDrawable([&](const UISystem::Drawable& d) {
        // Elements that are neither Text nor Image draw nothing.
        if (const auto* label = dynamic_cast<const Text*>(d.element)) {
          DrawText(*label, d);
        } else if (const auto* image = dynamic_cast<const Image*>(d.element)) {
          DrawImage(*image, d);
        }
      });
    }
    Flush();
    batchTexture = 0;
    Evict();
  }

  // Draws one left-aligned string at once and returns the height it takes, with a fallback height
  // if nothing could be drawn. The position counts from the top left and is flipped: in a frame
  // 720 high, y = 10 and a 20 pixel texture put the lower edge at 690.
  float DrawLabel(Vec2 topLeft, const std::string& s, int fontSize, Color color) override {
    if (!Init()) return static_cast<float>(fontSize);
    CachedTexture* t = TextTexture(s, fontSize, 0);
    if (!t) return static_cast<float>(text.LineHeight(fontSize));
    Begin(framePixels);
    const Vec2 min{std::round(topLeft.x), std::round(framePixels.y - topLeft.y - t->height)};
    Quad(min, min + Vec2(t->width, t->height), color, 3, 0.0f, t->texture, /*flipV=*/true);
    Flush();
    batchTexture = 0;
    return static_cast<float>(t->height);
  }

  static std::size_t TextureBytes(const CachedTexture& t) {
    // Widened before multiplying, so large sides cannot overflow int. A 200 by 50 texture counts
    // as 40000 bytes.
    return static_cast<std::size_t>(t.width) * static_cast<std::size_t>(t.height) * 4;
  }

  void EvictText(long unusedFrames) {
    std::erase_if(textCache, [&](auto& entry) {
      if (frame - entry.second.lastUsed <= unusedFrames) return false;
      textCacheBytes -= TextureBytes(entry.second);
      glDeleteTextures(1, &entry.second.texture);
      return true;
    });
  }

  void Evict() {
    // Text that changes every frame (the frame statistics) would otherwise
    // pile up a texture per frame for seconds: past the budget, keep only
    // what the last two frames drew.
    constexpr std::size_t kTextCacheBudget = 16u << 20;
    // One frame of slack matters for labels: one drawn after this pass carries the current frame
    // number and is one frame old when the next pass evicts.
    if (textCacheBytes > kTextCacheBudget) EvictText(1);
    // The sweep runs on every 60th frame, so an unused icon goes 301 to 360 frames after its last
    // use.
    if (frame % 60 != 0) return;
    constexpr long kUnusedFrames = 300;
    EvictText(kUnusedFrames);
    std::erase_if(iconCache, [&](auto& entry) {
      if (frame - entry.second.lastUsed <= kUnusedFrames) return false;
      glDeleteTextures(1, &entry.second.texture);
      return true;
    });
  }
};

UiGlRenderer::UiGlRenderer() : impl_(std::make_unique<Impl>()) {}
// Defined here, where Impl is complete, because unique_ptr needs the full type to delete it.
UiGlRenderer::~UiGlRenderer() = default;

void UiGlRenderer::Install(GlRenderer& renderer) {
  impl_->renderer = &renderer;
  // The pass captures this and the sink is a bare pointer, so neither keeps the drawer alive.
  renderer.AddPass([this](Vec2 pixels) { Draw(pixels); });
  SetGuiSink(impl_.get());
}

void UiGlRenderer::Draw(Vec2 framePixels) { impl_->DrawCanvases(framePixels); }

}  // namespace zembra::engine
