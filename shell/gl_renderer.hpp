#pragma once
// Asks the system's GL which renderer it draws with, as the web processes
// will find it.
#include <string>

namespace pebbbblers {

// GL_RENDERER of a context on Mesa's surfaceless platform (the render node
// the web processes draw on, or Mesa's software fallback when its driver
// fails); empty when no such context can be made, as with a GL that is not
// Mesa's.
std::string surfaceless_gl_renderer();

// Whether a GL_RENDERER names one of Mesa's software rasterisers.
bool names_software_renderer(const std::string& renderer);

}  // namespace pebbbblers
