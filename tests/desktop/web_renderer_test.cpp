// Which renderer the shell asks WebKit for.
#include <cstdlib>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "shell/gl_renderer.hpp"
#include "shell/web_renderer.hpp"

namespace pebbbblers {
namespace {

EnvLookup env_of(const std::map<std::string, std::string>& vars) {
  return [vars](const char* name) -> const char* {
    auto it = vars.find(name);
    return it == vars.end() ? nullptr : it->second.c_str();
  };
}

TEST(WebRenderer, SoftwareGlIsNoRenderNodeMesaToldToDrawInSoftwareOrASoftwareRenderer) {
  struct Case {
    bool render_node;
    std::map<std::string, std::string> env;
    std::string renderer;
    bool software;
  };
  const std::string gpu = "AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)";
  const Case cases[] = {
      {false, {}, gpu, true},
      {true, {}, gpu, false},
      {true, {{"LIBGL_ALWAYS_SOFTWARE", "1"}}, gpu, true},
      {true, {{"LIBGL_ALWAYS_SOFTWARE", "true"}}, gpu, true},
      {true, {{"LIBGL_ALWAYS_SOFTWARE", "0"}}, gpu, false},
      {true, {{"LIBGL_ALWAYS_SOFTWARE", ""}}, gpu, false},
      {true, {{"GALLIUM_DRIVER", "llvmpipe"}}, gpu, true},
      {true, {{"GALLIUM_DRIVER", "softpipe"}}, gpu, true},
      {true, {{"GALLIUM_DRIVER", "radeonsi"}}, gpu, false},
      {false, {{"LIBGL_ALWAYS_SOFTWARE", "0"}}, gpu, true},
      // A render node whose driver failed: Mesa fell back to drawing in software.
      {true, {}, "llvmpipe (LLVM 15.0.6, 256 bits)", true},
      {true, {}, "softpipe", true},
      {true, {}, "Software Rasterizer", true},
      // No answer (a GL that is not Mesa's): the render node is taken at its word.
      {true, {}, "", false},
  };
  for (const Case& c : cases) {
    int asked = 0;
    const bool software = renders_in_software(c.render_node, env_of(c.env), [&] {
      ++asked;
      return c.renderer;
    });
    const std::string what = "render node " + std::to_string(c.render_node) + ", " +
                             (c.env.empty() ? "" : c.env.begin()->first + "=" + c.env.begin()->second) + ", " + c.renderer;
    EXPECT_EQ(software, c.software) << what;
    // GL is asked only when nothing else has settled it: it costs a driver load.
    EXPECT_LE(asked, 1) << what;
    if (!c.render_node) {
      EXPECT_EQ(asked, 0) << what;
    }
  }
}

TEST(WebRenderer, TheSurfacelessProbeNamesMesasSoftwareRendererWhenMesaIsToldToUseIt) {
  const char* before = std::getenv("LIBGL_ALWAYS_SOFTWARE");
  const std::string saved = before != nullptr ? before : "";
  ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  const std::string renderer = surfaceless_gl_renderer();
  if (before != nullptr) {
    ::setenv("LIBGL_ALWAYS_SOFTWARE", saved.c_str(), 1);
  } else {
    ::unsetenv("LIBGL_ALWAYS_SOFTWARE");
  }
  EXPECT_TRUE(names_software_renderer(renderer)) << "GL_RENDERER: \"" << renderer << "\"";
}

TEST(WebRenderer, SoftwareGlPaintsOnTheCpuWithOneLlvmpipeThreadUnlessTheUserChoseOtherwise) {
  using Vars = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(renderer_variables(true, env_of({})),
            (Vars{{"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1"}, {"LP_NUM_THREADS", "0"}}));
  EXPECT_EQ(renderer_variables(false, env_of({})), Vars{});
  // The user's own values stand, even an empty one.
  EXPECT_EQ(renderer_variables(true, env_of({{"LP_NUM_THREADS", "4"}})), (Vars{{"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1"}}));
  EXPECT_EQ(renderer_variables(true, env_of({{"WEBKIT_SKIA_ENABLE_CPU_RENDERING", ""}, {"LP_NUM_THREADS", "2"}})), Vars{});
}

}  // namespace
}  // namespace pebbbblers
