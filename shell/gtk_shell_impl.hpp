#pragma once
// The shell's record of its windows, shared by the shell's own files: the
// windows themselves (gtk_shell.cpp) and the page bridge (bridge_protocol.cpp).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "shell/gtk_shell.hpp"
#include "shell/main_jobs.hpp"
#include "shell/monitors.hpp"
#include "shell/page_menus.hpp"
#include "shell/web_context.hpp"

namespace pebbbblers {

struct GtkShell::Impl {
  using json = nlohmann::ordered_json;
  static constexpr const char* kMessageHandler = "pebblers";

  struct Listener {
    std::string event;
    bool own = false;
  };

  struct Window {
    std::string label;
    WindowSpec spec;
    Impl* impl = nullptr;  // null once the shell is gone
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> physical_size;
    std::map<double, Listener> listeners;
    PageMenus menus;
    int crashes = 0;
    gint64 last_crash_us = 0;
    bool follows_frame = false;  // its input shape is copied to a window manager's frame
  };
  using WindowRef = std::shared_ptr<Window>;

  AppConfig config;  // before `web`, which keeps a reference to it
  MainJobs jobs;
  WebContext web;

  mutable std::mutex m;
  std::map<std::string, WindowRef, std::less<>> windows;
  std::shared_ptr<CommandDispatcher> dispatcher;
  std::unique_ptr<MonitorWatch> monitor_watch;

  Impl(AppConfig c, const PageSet& p, GtkShellOptions o);

  bool on_main() const { return jobs.on_main(); }
  Result<void> post(std::function<void()> fn) { return jobs.post(std::move(fn)); }
  Result<void> run_and_wait(std::function<void()> fn) { return jobs.run_and_wait(std::move(fn)); }
  template <class T>
  Result<T> ask_main(std::function<Result<T>()> fn) {
    return jobs.ask<T>(std::move(fn));
  }

  // --- window table

  WindowRef find(std::string_view label) const;
  static Error no_window(std::string_view label) { return make_error("no window labelled " + std::string(label)); }
  // A request for an existing window, run on the main thread without waiting.
  Result<void> request(std::string_view label, std::function<void(Window&)> apply);
  static int scale_of(const Window& w);
  void apply_size(Window& w, std::uint32_t width, std::uint32_t height);
  void apply_position(Window& w, std::int32_t x, std::int32_t y);
  void apply_ignore_cursor(Window& w, bool ignore);

  // --- signals, each holding its window alive until disconnected

  template <class F>
  static void connect(gpointer instance, const char* signal, F* callback, const WindowRef& w) {
    g_signal_connect_data(instance, signal, G_CALLBACK(callback), new WindowRef(w),
                          [](gpointer data, GClosure*) { delete static_cast<WindowRef*>(data); }, GConnectFlags(0));
  }

  static Window& from(gpointer data) { return **static_cast<WindowRef*>(data); }

  // --- the page bridge (bridge_protocol.cpp)

  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer data);
  static void on_menu_item(const std::weak_ptr<Window>& window, double menu, int item);
  void deliver(Window& w, const json& message);
  void deliver_text(Window& w, const std::string& message_json);
  // The message of an event, with the payload already JSON text.
  static std::string event_message(std::string_view event, std::string_view payload_json, bool own);
  bool listens(const Window& w, std::string_view event, bool own) const;
  void emit_all_now(std::string_view event, const std::string& payload_json);
  void handle_message(const WindowRef& ref, JSCValue* value, WebKitScriptMessageReply* reply);

  // --- building a window (main thread)

  Result<void> build(const WindowSpec& spec);
  void shut_down();
};

}  // namespace pebbbblers
