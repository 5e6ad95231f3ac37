#include "shell/web_renderer.hpp"

#include "shell/gl_renderer.hpp"

#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace pebbbblers {

namespace {

bool said_yes(const char* value) {
  if (value == nullptr) return false;
  const std::string_view v(value);
  return !v.empty() && v != "0" && v != "false";
}

}  // namespace

bool renders_in_software(bool render_node, const EnvLookup& env, const std::function<std::string()>& gl_renderer) {
  if (!render_node) return true;
  if (said_yes(env("LIBGL_ALWAYS_SOFTWARE"))) return true;
  if (const char* driver = env("GALLIUM_DRIVER")) {
    const std::string_view d(driver);
    if (d == "llvmpipe" || d == "softpipe") return true;
  }
  // A driver that fails on its render node leaves Mesa drawing in software.
  return names_software_renderer(gl_renderer());
}

std::vector<std::pair<std::string, std::string>> renderer_variables(bool software, const EnvLookup& env) {
  std::vector<std::pair<std::string, std::string>> out;
  if (!software) return out;
  // Compositing a strip through llvmpipe costs more than painting it with
  // Skia's CPU rasteriser and handing over the bitmap, and llvmpipe's thread
  // per core only adds hand-offs for frames this small.
  for (const auto& [name, value] : {std::pair<const char*, const char*>{"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1"},
                                    {"LP_NUM_THREADS", "0"}}) {
    if (env(name) == nullptr) out.emplace_back(name, value);
  }
  return out;
}

bool has_render_node() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("renderD", 0) == 0 && ::access(entry.path().c_str(), R_OK | W_OK) == 0) return true;
  }
  return false;
}

void choose_web_renderer() {
  // Turning the DMA-BUF renderer off, a common cure for blank web views, also
  // turns off WebKit's composited mode, and its other mode never clears what a
  // transparent page drew before: everything that moves on the overlay leaves
  // a trail. Its shared-memory transfer avoids DMA-BUF just as well and keeps
  // the composited mode (WebKit 2.46 and later).
  const char* disabled = std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER");
  const bool newer = webkit_get_major_version() > 2 || (webkit_get_major_version() == 2 && webkit_get_minor_version() >= 46);
  if (disabled != nullptr && std::string_view(disabled) != "0" && newer &&
      std::getenv("WEBKIT_DMABUF_RENDERER_FORCE_SHM") == nullptr) {
    ::setenv("WEBKIT_DMABUF_RENDERER_FORCE_SHM", "1", 1);
    ::unsetenv("WEBKIT_DISABLE_DMABUF_RENDERER");
  }
  // WebKit 2.50's damage-based compositing (UseDamagingInformationForCompositing)
  // stays off: for a page that is not opaque it clears the whole buffer and
  // then draws only what changed, so whatever stands still on the strip is
  // never shown.
  const EnvLookup env = [](const char* name) { return std::getenv(name); };
  // With every variable already set by the user the answer changes nothing,
  // and asking GL loads its driver into this process.
  if (renderer_variables(true, env).empty()) return;
  const bool software = renders_in_software(has_render_node(), env, surfaceless_gl_renderer);
  for (const auto& [name, value] : renderer_variables(software, env)) {
    ::setenv(name.c_str(), value.c_str(), 0);
  }
}

}  // namespace pebbbblers
