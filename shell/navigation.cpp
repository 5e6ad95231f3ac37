/*
 * Answers WebKit's policy questions so that a navigation goes ahead only when is_own_uri finds its
 * address under the given origin. Responses pass, and what remains, new windows included, is
 * logged and ignored.
 */
#include "shell/navigation.hpp"

#include "core/log.hpp"

namespace pebbbblers {

bool is_own_uri(std::string_view origin, std::string_view uri) {
  if (origin.empty() || uri.compare(0, origin.size(), origin) != 0) return false;
  if (uri.size() == origin.size()) return true;
  char next = uri[origin.size()];
  // A matching prefix is not enough, the origin must also end there: with origin "a:b", "a:b/c"
  // passes and "a:bc" does not.
  return next == '/' || next == '?' || next == '#';
}

void decide_navigation(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, std::string_view origin,
                       const std::string& label) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    webkit_policy_decision_use(decision);
    return;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri != nullptr && is_own_uri(origin, uri)) {
      webkit_policy_decision_use(decision);
      return;
    }
  }
  log_line("a page of " + label + " tried to leave the built-in pages; refused");
  webkit_policy_decision_ignore(decision);
}

}  // namespace pebbbblers
