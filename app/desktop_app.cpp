#include "app/desktop_app.hpp"

#include "app/install/connect.hpp"
#include "app/install/program_path.hpp"
#include "app/intake/start.hpp"
#include "app/intake/listener.hpp"
#include "app/overlay/broadcaster.hpp"
#include "app/overlay/screens.hpp"
#include "app/overlay/supervisor.hpp"
#include "app/recovery.hpp"
#include "app/repo/readings_worker.hpp"
#include "app/setups/app_files.hpp"
#include "app/setups/prefs.hpp"
#include "app/setups/watcher.hpp"
#include "app/tick.hpp"
#include "core/folders.hpp"
#include "core/paths.hpp"
#include "core/log.hpp"

namespace pebbbblers {

// The state owns its broadcaster, and the broadcaster reads the state's
// prefs and registry: it is made first and attached to the state after.
DesktopApp::DesktopApp(Shell& shell)
    : shell_(shell), overlays_(make_overlay_states()),
      autostart_(std::make_shared<Autostart>(Autostart::from_environment())) {
  auto broadcaster = std::make_shared<OverlayBroadcaster>(shell_, overlays_);
  state_ = make_app_state(broadcaster, registry_from_environment());
  broadcaster->attach(state_);
  DispatcherDeps deps;
  deps.app = state_;
  deps.shell = &shell_;
  deps.overlays = overlays_;
  deps.autostart = autostart_;
  deps.tray = [this] { return tray_.get(); };
  deps.settings_sources.program = [] { return hook_exe_path(); };
  deps.settings_sources.hook_status = [](const Setup& setup, const std::string& program) {
    return hook_status_reply(hook_status(setup.config_dir, program));
  };
  deps.settings_sources.speech_status = [](const Setup& setup, const std::string& program, const std::string& app_dir,
                                           const std::string& home) {
    return setup_speech_status(setup.agent, setup.config_dir, program, app_dir, home);
  };
  deps.settings_sources.monitors = [&shell = shell_] { return shell.monitors(); };
  deps.settings_sources.autostart_enabled = [a = autostart_] { return a->is_enabled(); };
  // Bodies that touch files, locks or sockets leave the main thread.
  dispatcher_ = std::make_shared<AppDispatcher>(std::move(deps), /*with_worker=*/true);
}

void DesktopApp::load_app_files() {
  AppState& app = *state_;
  std::optional<std::string> folder = app_config_dir();
  if (!folder) return;
  {
    auto registry = app.registry.lock();
    if (auto made = create_folders(*folder); !made) {
      log_line("cannot create the app's config folder " + *folder + ": " + made.error());
    }
    registry->config_dir = canonical_or_given(*folder);
  }
  if (auto path = app_config_file("added.json")) {
    auto registry = app.registry.lock();
    apply_added(*registry, load_added(*path));
  }
  auto path = app_config_file("prefs.json");
  if (!path) return;
  Prefs prefs = load_prefs(*path);
  std::vector<MonitorInfo> monitors;
  if (auto listed = shell_.monitors()) monitors = std::move(*listed);
  if (migrate_display_names(prefs, screens_from_monitors(monitors))) {
    if (auto saved = save_prefs(*path, prefs); !saved) {
      log_line("cannot save migrated display assignments: " + saved.error());
    }
  }
  app.sessions.lock()->paranoid = prefs.paranoid;
  *app.prefs.lock() = std::move(prefs);
}

Result<void> DesktopApp::setup(const TrayBuilder& build_tray) {
  shell_.set_dispatcher(dispatcher_);
  load_app_files();

  std::optional<HookListener> listener = open_hook_listener();
  if (listener) {
    if (auto started = start_readings_worker(state_, make_repo_cache()); !started) return started;
    if (auto started = start_hook_intake(state_, std::move(listener)); !started) {
      return make_error(started.error());
    }
  }
  if (auto started = start_recovery(state_); !started) return started;
  if (auto started = start_tick(state_); !started) return started;
  if (auto started = start_settings_watcher(state_); !started) return started;
  SupervisorHandles supervisor;
  supervisor.shell = &shell_;
  supervisor.states = overlays_;
  supervisor.app = state_;
  if (auto started = start_overlay_supervisor(std::move(supervisor)); !started) return started;

  if (!build_tray) return {};
  TrayRequest request;
  request.launch_checked = autostart_->is_enabled();
  request.on_item = [this](std::string_view id) {
    if (tray_context_) on_tray_menu_event(*tray_context_, id);
  };
  request.on_quit = [&shell = shell_] { shell.quit(); };
  Result<std::unique_ptr<TrayMarks>> tray = build_tray(std::move(request));
  if (!tray) return make_error(tray.error());
  tray_ = std::move(*tray);
  tray_context_ = std::make_unique<TrayContext>(TrayContext{
      shell_, *tray_, *autostart_, *overlays_.hidden, [overlays = overlays_] {
        std::vector<std::string> labels;
        for (auto& [key, label] : list_overlay_windows(overlays)) labels.push_back(label);
        return labels;
      }});
  return {};
}

}  // namespace pebbbblers
