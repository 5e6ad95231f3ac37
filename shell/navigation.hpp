#pragma once
// Where a page may go: every loaded page gets the bridge, so only the
// built-in pages' origin may load, and no page opens windows of its own.
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

namespace pebbbblers {

// The origin itself, or a path, query or fragment under it; nothing is
// under an empty origin.
bool is_own_uri(std::string_view origin, std::string_view uri);

// Decides one policy question of a web view of the window `label`.
void decide_navigation(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, std::string_view origin,
                       const std::string& label);

}  // namespace pebbbblers
