#pragma once
// Making folders: every missing ancestor of a path, as `mkdir -p` does.
#include <sys/types.h>

#include <string>

#include "core/result.hpp"

namespace pebbbblers {

// Creates `folder` and its missing ancestors with `mode` (less the umask).
// Folders already there are left as they are; a part that exists but is no
// folder fails with the system's text.
Result<void> create_folders(const std::string& folder, mode_t mode = 0777);

}  // namespace pebbbblers
