/*
 * Makes a throwaway GLES 2 context with no window or surface, reads its GL_RENDERER and tears it
 * all down; a second function matches such a name against software rasterisers. Each EGL step
 * first checks for the extension it needs, and a failed step gives an empty string.
 */
#include "shell/gl_renderer.hpp"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace pebbbblers {
namespace {

bool has_extension(const char* list, const char* name) {
  if (list == nullptr) return false;
  const std::size_t n = std::strlen(name);
  for (const char* p = list; (p = std::strstr(p, name)) != nullptr; p += n) {
    // Only a whole word counts: a name that is merely the start of a longer extension name has '_'
    // after it, not a space or the end, and the search goes on.
    if ((p == list || p[-1] == ' ') && (p[n] == ' ' || p[n] == '\0')) return true;
  }
  return false;
}

}  // namespace

std::string surfaceless_gl_renderer() {
  const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (!has_extension(client, "EGL_MESA_platform_surfaceless")) return {};
  EGLDisplay display = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (display == EGL_NO_DISPLAY || eglInitialize(display, nullptr, nullptr) != EGL_TRUE) return {};
  std::string renderer;
  const char* extensions = eglQueryString(display, EGL_EXTENSIONS);
  if (has_extension(extensions, "EGL_KHR_no_config_context") && has_extension(extensions, "EGL_KHR_surfaceless_context") &&
      eglBindAPI(EGL_OPENGL_ES_API) == EGL_TRUE) {
    const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 2, EGL_NONE};
    EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
    if (context != EGL_NO_CONTEXT) {
      if (eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context) == EGL_TRUE) {
        // GL owns this string, so it is copied while the context still exists.
        if (const GLubyte* name = glGetString(GL_RENDERER)) renderer = reinterpret_cast<const char*>(name);
        // A context that is still current would only be marked for deletion, so it is released
        // first.
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      }
      eglDestroyContext(display, context);
    }
  }
  eglTerminate(display);
  eglReleaseThread();
  return renderer;
}

bool names_software_renderer(const std::string& renderer) {
  std::string lower(renderer);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const char* name : {"llvmpipe", "softpipe", "software rasterizer", "swrast"}) {
    if (lower.find(name) != std::string::npos) return true;
  }
  return false;
}

}  // namespace pebbbblers
