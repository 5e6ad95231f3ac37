/*
 * Builds the fixed configuration and answers permission questions from it. The grants are derived
 * from the command table, so a command added there is granted without a change here, and the
 * checks match a window's label against the stored patterns, refusing whatever no pattern covers.
 */
#include "app/app_config.hpp"

#include <fnmatch.h>

#include "app/commands/table.hpp"

namespace pebbbblers {

namespace {

std::vector<CommandGrant> grant_table() {
  std::vector<CommandGrant> g;
  for (const CommandSpec& c : command_table())
    g.push_back({std::string(c.name), std::vector<std::string>(c.windows.begin(), c.windows.end())});
  return g;
}

std::string permission_id(std::string_view prefix, std::string_view command) {
  std::string id(prefix);
  // get_snapshot with the prefix "allow-" gives "allow-get-snapshot".
  for (char c : command) id.push_back(c == '_' ? '-' : c);
  return id;
}

}  // namespace

AppConfig make_app_config() {
  AppConfig c;
  c.product_name = "Pebbbblers";
  c.version = "0.1.1";
  c.identifier = "dev.vombat.pebbbblers";
  c.scheme = "pebblers";
  c.origin = "pebblers://localhost";
  c.csp = "default-src 'self'; connect-src " + c.origin +
          "; style-src 'self' 'unsafe-inline'; media-src 'self' data:; base-uri 'none'; form-action 'none'; "
          "frame-ancestors 'none'; object-src 'none'";
  c.grants = grant_table();
  c.window_patterns = {"main", "overlay-*", "settings"};
  return c;
}

bool label_matches(std::string_view pattern, std::string_view label) {
  // fnmatch needs NUL-terminated strings, which a string_view does not promise. The pattern
  // "overlay-*" matches "overlay-2" but not "overlay".
  const std::string p(pattern), l(label);
  return ::fnmatch(p.c_str(), l.c_str(), 0) == 0;
}

bool command_allowed(const AppConfig& config, std::string_view label, std::string_view command) {
  for (const CommandGrant& g : config.grants) {
    // Grants that repeat a command add up; a command with no grant is refused for every label.
    if (g.command != command) continue;
    for (const std::string& pattern : g.windows)
      if (label_matches(pattern, label)) return true;
  }
  return false;
}

bool shell_operations_allowed(const AppConfig& config, std::string_view label) {
  for (const std::string& pattern : config.window_patterns)
    if (label_matches(pattern, label)) return true;
  return false;
}

std::string allow_permission_id(std::string_view command) { return permission_id("allow-", command); }
std::string deny_permission_id(std::string_view command) { return permission_id("deny-", command); }

std::string csp_for_start_page(const AppConfig& config, std::string_view sha256_base64) {
  const std::string_view head = "default-src 'self'";
  std::string csp = config.csp;
  // The hash is spliced in right after this head, so a policy that starts otherwise is returned
  // unchanged.
  if (csp.compare(0, head.size(), head) != 0) return csp;
  return std::string(head) + " 'sha256-" + std::string(sha256_base64) + "'" + csp.substr(head.size());
}

}  // namespace pebbbblers
