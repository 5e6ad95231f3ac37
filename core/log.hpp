#pragma once
#include <string_view>

namespace pebbbblers {

// Writes "[pebblers] {message}\n" to standard error in one write, so lines
// from several threads never interleave.
void log_line(std::string_view message);

}  // namespace pebbbblers
