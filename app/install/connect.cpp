#include "app/install/connect.hpp"

#include "app/install/agent_hooks.hpp"
#include "app/install/file_access.hpp"
#include "app/install/program_path.hpp"
#include "app/setups/mod.hpp"

namespace pebbbblers {
namespace {

const AgentHookSpec* spec_for(AgentKind kind) {
  switch (kind) {
    case AgentKind::Codex:
      return &CODEX_HOOK_SPEC;
    case AgentKind::Gemini:
      return &GEMINI_HOOK_SPEC;
    case AgentKind::ClaudeCode:
      break;
  }
  return nullptr;
}

// Nothing may point an agent at a program that is unknown or about to vanish.
std::optional<std::string> program_problem(const std::string& program) {
  if (program.empty()) return install_error_message("", InstallError{InstallError::Kind::UnknownAppPath, {}});
  if (app_path_problem(program)) {
    return install_error_message("", InstallError{InstallError::Kind::TemporaryCopy, {}});
  }
  return std::nullopt;
}

}  // namespace

Result<HookStatus> hook_status(const std::string& setup_folder, const std::string& program) {
  if (const AgentHookSpec* spec = spec_for(agent_kind_of_folder(setup_folder))) {
    return spec_hooks_status(*spec, setup_folder, program);
  }
  auto status = hooks_installed(setup_folder, program);
  if (!status) return make_error(install_error_message("settings.json", status.error()));
  return *status;
}

Result<std::string> hook_status_reply(const Result<HookStatus>& status) {
  if (!status) return make_error(status.error());
  return std::string(hook_status_word(*status));
}

Result<std::string> connect_setup_with(Guarded<Registry>& registry, const std::string& config_dir,
                                       const std::string& program) {
  auto folder = find_setup_by_folder(registry, config_dir);
  if (!folder) return make_error(folder.error());
  const AgentHookSpec* spec = spec_for(agent_kind_of_folder(*folder));
  if (auto problem = program_problem(program)) return make_error(*problem);
  auto edited = spec != nullptr ? connect_agent_hooks(*spec, *folder, program) : connect_claude_hooks(*folder, program);
  if (!edited) return make_error(edited.error());
  return hook_status_reply(hook_status(*folder, program));
}

Result<std::string> disconnect_setup_with(Guarded<Registry>& registry, const std::string& config_dir,
                                          const std::string& program, std::optional<std::string_view> own_program) {
  auto folder = find_setup_by_folder(registry, config_dir);
  if (!folder) return make_error(folder.error());
  const AgentHookSpec* spec = spec_for(agent_kind_of_folder(*folder));
  auto edited = spec != nullptr ? disconnect_agent_hooks(*spec, *folder, own_program)
                                : disconnect_claude_hooks(*folder, own_program);
  if (!edited) return make_error(edited.error());
  return hook_status_reply(hook_status(*folder, program));
}

Result<std::string> connect_setup(Guarded<Registry>& registry, const std::string& config_dir) {
  // First, so its log line is written even for an unknown setup.
  const std::string program = hook_exe_path();
  return connect_setup_with(registry, config_dir, program);
}

Result<std::string> disconnect_setup(Guarded<Registry>& registry, const std::string& config_dir) {
  const std::string program = hook_exe_path();
  const std::optional<std::string>& own = own_program_path();
  return disconnect_setup_with(registry, config_dir, program,
                               own ? std::optional<std::string_view>(*own) : std::nullopt);
}

}  // namespace pebbbblers
