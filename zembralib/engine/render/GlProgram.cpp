/*
 * Builds GL programs from source text and manages a buffer meant for refilling. Each shader stage
 * is compiled on its own and then linked; a failure deletes the failed object and throws with the
 * driver's log. The stream buffer needs Create before its first Upload, and all of it needs a
 * current GL context.
 */
#include "zembralib/engine/render/GlProgram.h"

#include <vector>

#include "zembralib/engine/core/Errors.h"

namespace zembra::engine::gl {

namespace {

GLuint Compile(const std::string& name, GLenum kind, const std::string& source) {
  const std::string full = "#version 330 core\n" + source;
  GLuint shader = glCreateShader(kind);
  const char* text = full.c_str();
  glShaderSource(shader, 1, &text, nullptr);
  glCompileShader(shader);
  GLint ok = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    GLint length = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    // At least one zeroed char, so log.data() is a valid empty string even when the driver reports
    // no log.
    std::vector<char> log(static_cast<std::size_t>(std::max(length, 1)));
    glGetShaderInfoLog(shader, length, nullptr, log.data());
    glDeleteShader(shader);
    throw Error("GL shader '" + name + "' does not compile: " + std::string(log.data()));
  }
  return shader;
}

}  // namespace

GLuint BuildProgram(const std::string& name, const std::string& vertex, const std::string& fragment) {
  const GLuint vs = Compile(name, GL_VERTEX_SHADER, vertex);
  const GLuint fs = Compile(name, GL_FRAGMENT_SHADER, fragment);
  GLuint program = glCreateProgram();
  glAttachShader(program, vs);
  glAttachShader(program, fs);
  glLinkProgram(program);
  // Attached shaders are only marked for deletion here; GL frees them once the program is deleted.
  glDeleteShader(vs);
  glDeleteShader(fs);
  GLint ok = GL_FALSE;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  if (!ok) {
    GLint length = 0;
    glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
    std::vector<char> log(static_cast<std::size_t>(std::max(length, 1)));
    glGetProgramInfoLog(program, length, nullptr, log.data());
    glDeleteProgram(program);
    throw Error("GL program '" + name + "' does not link: " + std::string(log.data()));
  }
  return program;
}

// Gives -1 for a name that is not an active uniform, including one the linker removed; glUniform
// calls ignore that location.
GLint Uniform(GLuint program, const char* name) { return glGetUniformLocation(program, name); }

StreamBuffer::~StreamBuffer() {
  if (id_) glDeleteBuffers(1, &id_);
}

// Does nothing when the buffer already exists. The constructor makes no GL calls, so an object can
// be constructed before there is a context.
void StreamBuffer::Create() {
  if (!id_) glGenBuffers(1, &id_);
}

void StreamBuffer::Upload(const void* data, std::size_t bytes) {
  glBindBuffer(target_, id_);
  if (bytes > capacity_) {
    // Growing at least twofold keeps reallocations rare: with capacity 1000, a request for 1200
    // gives 2000 and one for 5000 gives 5000.
    capacity_ = std::max(bytes, capacity_ * 2);
    glBufferData(target_, static_cast<GLsizeiptr>(capacity_), nullptr, GL_STREAM_DRAW);
  } else {
    // Same size, fresh storage: draws still reading the old contents keep them, so the write below
    // need not wait for the GPU.
    glBufferData(target_, static_cast<GLsizeiptr>(capacity_), nullptr, GL_STREAM_DRAW);  // orphan
  }
  if (bytes) glBufferSubData(target_, 0, static_cast<GLsizeiptr>(bytes), data);
}

}  // namespace zembra::engine::gl
