#pragma once
// The Shell over GTK 3 and WebKitGTK 4.1. Made and destroyed on the main
// thread after gtk_init; the main thread then runs gtk_main.
#include <memory>
#include <optional>
#include <string>

#include "app/app_config.hpp"
#include "app/shell.hpp"
#include "shell/pages.hpp"

namespace pebbbblers {

// Before gtk_init: X11 unless GDK_BACKEND says otherwise, so a Wayland
// session runs the overlays through XWayland (native Wayland ignores
// positions, keep-above and the global pointer).
void choose_gdk_backend();

struct GtkShellOptions {
  // The web inspector; never in a release build.
  bool developer_extras = false;
};

class GtkShell final : public Shell {
 public:
  GtkShell(AppConfig config, const PageSet& pages, GtkShellOptions options = {});
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  bool on_main_thread() const override;
  Result<void> run_on_main(std::function<void()> job) override;
  Result<void> post(std::function<void()> job) override;

  Result<void> create_window(const WindowSpec& spec) override;
  Result<void> close_window(std::string_view label) override;
  Result<void> set_size(std::string_view label, std::uint32_t width, std::uint32_t height) override;
  Result<void> set_position(std::string_view label, std::int32_t x, std::int32_t y) override;
  Result<void> show_window(std::string_view label) override;
  Result<void> hide_window(std::string_view label) override;
  Result<void> focus_window(std::string_view label) override;
  Result<void> set_ignore_cursor_events(std::string_view label, bool ignore) override;
  bool has_window(std::string_view label) const override;
  std::vector<std::string> window_labels() const override;

  Result<void> emit_to(std::string_view label, std::string_view event, const nlohmann::ordered_json& payload) override;
  Result<void> emit_to_all(std::string_view event, const nlohmann::ordered_json& payload) override;
  // The payload as JSON text already, handed to the page unparsed.
  Result<void> emit_json_to(std::string_view label, std::string_view event, std::string_view payload_json);

  Result<std::vector<MonitorInfo>> monitors() override;
  Result<PointerReading> pointer_reading(std::string_view label) override;

  void set_dispatcher(std::shared_ptr<CommandDispatcher> dispatcher) override;
  void quit() override;

  // For tests and benchmarks (main-thread answers, any thread may ask).
  std::optional<std::string> page_title(std::string_view label);
  std::optional<std::string> page_uri(std::string_view label);
  std::optional<unsigned long> x_window_id(std::string_view label);
  // Runs a script in the page and gives its value as JSON text. Off the main
  // thread only (it waits for the page).
  Result<std::string> evaluate_script(std::string_view label, const std::string& script);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace pebbbblers
