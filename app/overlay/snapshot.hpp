#pragma once
// The snapshot the pages draw from: {"pebblers":[...]}, compact, keys in
// the pages' order. The same text is the event payload and the answer to a
// page's own request.
#include <string>
#include <vector>

#include "core/views.hpp"

namespace pebbbblers {

// Never fails: text that is not valid UTF-8 is written with each bad
// sequence replaced by U+FFFD, so one odd byte in a path or a bubble cannot
// stop every page from hearing about every session.
std::string write_snapshot_json(const std::vector<SessionView>& entries);

inline constexpr const char* kSnapshotEvent = "pebblers://snapshot";

}  // namespace pebbbblers
