#pragma once
// OpenGL 3.3 core declarations. On Linux the GL library exports every core
// entry point, so no loader is needed; this header is the one place that says so.
#ifndef GL_GLEXT_PROTOTYPES
#define GL_GLEXT_PROTOTYPES 1
#endif
#include <GL/glcorearb.h>
