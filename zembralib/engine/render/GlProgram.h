#pragma once
// Small helpers around GL objects shared by the scene and UI renderers.
#include <string>

#include "zembralib/engine/render/GlApi.h"

namespace zembra::engine::gl {

// Compiles and links a vertex + fragment program ("#version 330 core" is
// prepended); throws engine::Error with the driver's log on failure.
GLuint BuildProgram(const std::string& name, const std::string& vertex, const std::string& fragment);
GLint Uniform(GLuint program, const char* name);

// A growable GL buffer refilled every frame (orphaned, then written).
class StreamBuffer {
 public:
  explicit StreamBuffer(GLenum target = GL_ARRAY_BUFFER) : target_(target) {}
  ~StreamBuffer();
  StreamBuffer(const StreamBuffer&) = delete;
  StreamBuffer& operator=(const StreamBuffer&) = delete;
  void Create();
  GLuint id() const { return id_; }
  // Binds and uploads bytes (reallocating when larger than before).
  void Upload(const void* data, std::size_t bytes);

 private:
  GLenum target_;
  GLuint id_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace zembra::engine::gl
