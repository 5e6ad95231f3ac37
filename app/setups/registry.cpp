#include "app/setups/registry.hpp"

#include <stdlib.h>

namespace pebbbblers {

Registry make_registry(const std::string& home, std::optional<std::string> claude_config_dir) {
  Registry r;
  r.home = canonical_or_given(home);
  r.claude_config_dir = std::move(claude_config_dir);
  return r;
}

Registry registry_from_environment() {
  std::string home;
  if (const char* h = ::getenv("HOME")) {
    home = h;
  } else if (const char* u = ::getenv("USERPROFILE")) {
    home = u;
  }
  std::optional<std::string> claude;
  if (const char* c = ::getenv("CLAUDE_CONFIG_DIR")) claude = c;
  return make_registry(home, std::move(claude));
}

SharedRegistry make_shared_registry(Registry registry) {
  return std::make_shared<Guarded<Registry>>("registry", std::move(registry));
}

}  // namespace pebbbblers
