#pragma once
// How WebKit draws: the variables its processes read at start-up.
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace pebbbblers {

// Before the first web view: picks the renderer for this machine (see the
// definition) and puts it into the environment the web processes inherit.
void choose_web_renderer();

// Reads one variable of the environment; nullptr when unset.
using EnvLookup = std::function<const char*(const char*)>;

// Whether GL here is Mesa's software rasteriser: no render node to draw on,
// the user told Mesa to draw in software, or the renderer GL names (asked
// only when the rest leaves it open) is a software one.
bool renders_in_software(bool has_render_node, const EnvLookup& env, const std::function<std::string()>& gl_renderer);

// The variables to set before WebKit starts, each only where the user has
// not set it: on software GL, Skia paints on the CPU and llvmpipe draws the
// tiny frames on the calling thread.
std::vector<std::pair<std::string, std::string>> renderer_variables(bool software, const EnvLookup& env);

// Any render node this user may open.
bool has_render_node();

}  // namespace pebbbblers
