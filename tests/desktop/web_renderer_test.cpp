// Which renderer the shell asks WebKit for.
#include <map>

#include <gtest/gtest.h>

#include "shell/web_renderer.hpp"

namespace pebbbblers {
namespace {

EnvLookup env_of(const std::map<std::string, std::string>& vars) {
  return [vars](const char* name) -> const char* {
    auto it = vars.find(name);
    return it == vars.end() ? nullptr : it->second.c_str();
  };
}

TEST(WebRenderer, SoftwareGlIsNoRenderNodeOrMesaToldToDrawInSoftware) {
  struct Case {
    bool render_node;
    std::map<std::string, std::string> env;
    bool software;
  };
  const Case cases[] = {
      {false, {}, true},
      {true, {}, false},
      {true, {{"LIBGL_ALWAYS_SOFTWARE", "1"}}, true},
      {true, {{"LIBGL_ALWAYS_SOFTWARE", "true"}}, true},
      {true, {{"LIBGL_ALWAYS_SOFTWARE", "0"}}, false},
      {true, {{"LIBGL_ALWAYS_SOFTWARE", ""}}, false},
      {true, {{"GALLIUM_DRIVER", "llvmpipe"}}, true},
      {true, {{"GALLIUM_DRIVER", "softpipe"}}, true},
      {true, {{"GALLIUM_DRIVER", "radeonsi"}}, false},
      {false, {{"LIBGL_ALWAYS_SOFTWARE", "0"}}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(renders_in_software(c.render_node, env_of(c.env)), c.software)
        << "render node " << c.render_node << ", " << (c.env.empty() ? "" : c.env.begin()->first + "=" + c.env.begin()->second);
  }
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
