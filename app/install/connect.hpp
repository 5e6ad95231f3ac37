#pragma once
// The page commands that connect and disconnect the app's hooks in one agent
// setup, and the hook status every overview and the start-up recovery read.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/install/hook_entries.hpp"
#include "app/setups/registry.hpp"
#include "core/agent_kind.hpp"
#include "app/state.hpp"
#include "core/guarded.hpp"
#include "core/result.hpp"

namespace pebbbblers {

// Worked out from the setup's agent file on every call; errors name the file.
Result<HookStatus> hook_status(const std::string& setup_folder, const std::string& program);

// The status word the page gets, or the error text.
Result<std::string> hook_status_reply(const Result<HookStatus>& status);

// `config_dir` must be a listed setup. Both answer the status word read
// after the edit; they broadcast nothing and hold no lock but the file's
// edit lock while they edit.
Result<std::string> connect_setup(Guarded<Registry>& registry, const std::string& config_dir);
Result<std::string> disconnect_setup(Guarded<Registry>& registry, const std::string& config_dir);

// The same with the program path and the removal's own path given, for
// callers (and tests) that already know them.
Result<std::string> connect_setup_with(Guarded<Registry>& registry, const std::string& config_dir,
                                       const std::string& program);
Result<std::string> disconnect_setup_with(Guarded<Registry>& registry, const std::string& config_dir,
                                          const std::string& program, std::optional<std::string_view> own_program);

// The speech status word of one setup, read from its files (for Claude Code
// its ".claude.json" and the say rule), for the settings overview.
Result<std::string> setup_speech_status(AgentKind kind, const std::string& setup_folder, const std::string& program,
                                        const std::string& app_dir, const std::string& home);

// Connects (`wanted`) or removes the speech server in one setup and answers
// its speech status word. Blocks on files and on `claude` runs of up to 20 s
// each: never call it on the main thread.
Result<std::string> connect_speech(AppState& app, const std::string& config_dir, bool wanted);

// The same on a thread of its own; `reply` is called there with the result
// ("the speech connect task did not finish: {}" when the work itself broke).
void connect_speech_async(SharedAppState app, std::string config_dir, bool wanted,
                          std::function<void(Result<std::string>)> reply);

}  // namespace pebbbblers
