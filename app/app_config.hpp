#pragma once
// The app's compiled-in configuration: identity, the content security policy
// of the built-in pages, and which window may invoke which command.
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace pebbbblers {

struct CommandGrant {
  std::string command;
  // Window label patterns as fnmatch reads them; "*" matches any run of
  // characters, the empty run too.
  std::vector<std::string> windows;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  // The built-in pages' scheme and the origin they are served from.
  std::string scheme;
  std::string origin;
  // The policy sent with every page; the start page's one inline script is
  // allowed by adding its hash (see csp_for_start_page).
  std::string csp;
  std::vector<CommandGrant> grants;
  // The label patterns of the built-in pages' windows; the shell's own event
  // and menu operations are granted to all of them, and to no other label.
  std::vector<std::string> window_patterns;
};

// The configuration; a few small tables, built on the calling thread.
AppConfig make_app_config();

bool label_matches(std::string_view pattern, std::string_view label);

// The app command is granted to a window with this label.
bool command_allowed(const AppConfig& config, std::string_view label, std::string_view command);

// Listening, emitting and native menus.
bool shell_operations_allowed(const AppConfig& config, std::string_view label);

// "allow-get-snapshot" / "deny-get-snapshot".
std::string allow_permission_id(std::string_view command);
std::string deny_permission_id(std::string_view command);

// The policy for the start page: scripts fall under default-src, so the hash
// goes there; style-src stays exactly as configured. `sha256_base64` is the
// base64 digest of the inline script's body.
std::string csp_for_start_page(const AppConfig& config, std::string_view sha256_base64);

}  // namespace pebbbblers
