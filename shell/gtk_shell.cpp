/*
 * Runs the app's web view windows on GTK's main thread. Requests from other threads name a window
 * by label and are queued, or wait for an answer through ask_main; the queued part looks the label
 * up again, since the window may have closed by then. build wires a window to its signals, lists
 * it in the map guarded by the mutex and loads its page, and the destroy signal takes it out of
 * the map. shut_down destroys the windows, lets pending work run and cuts each window's link to
 * the shell before the web side is reset.
 */
#include "shell/gtk_shell.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string_view>

#include "app/overlay/screens.hpp"
#include "core/log.hpp"
#include "ipc/json_text.hpp"
#include "shell/frame_shape.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/gtk_shell_impl.hpp"
#include "shell/navigation.hpp"
#include "shell/window_geometry.hpp"
#include "shell/x_errors.hpp"

namespace pebbbblers {

void choose_gdk_backend() {
  const char* backend = std::getenv("GDK_BACKEND");
  // This works only before GDK opens the display, so it must run ahead of gtk_init_check. A
  // GDK_BACKEND with a value wins; one that is set but empty counts as unset.
  if (backend == nullptr || *backend == '\0') gdk_set_allowed_backends("x11");
}

GtkShell::Impl::Impl(AppConfig c, const PageSet& p, GtkShellOptions o)
    : config(std::move(c)), web(config, p, o.developer_extras) {
  trap_x_errors_on_own_windows();
}

// The returned share keeps the Window struct alive after the lock is dropped, even if the map
// loses it meanwhile. Its window and view may be null by then, so users test them.
GtkShell::Impl::WindowRef GtkShell::Impl::find(std::string_view label) const {
  std::lock_guard<std::mutex> g(m);
  auto it = windows.find(label);
  return it == windows.end() ? nullptr : it->second;
}

// A request for an existing window, run on the main thread without waiting.
Result<void> GtkShell::Impl::request(std::string_view label, std::function<void(Window&)> apply) {
  // This first look gives the caller an error at once for an unknown label. The second, on the
  // main thread, is the one that counts: a window closed in between is skipped, so success means
  // the request was queued, not that it was applied.
  if (!find(label)) return no_window(label);
  return post([this, label = std::string(label), apply = std::move(apply)] {
    main_thread_only("a window was changed");
    if (WindowRef w = find(label); w && w->window) apply(*w);
  });
}

int GtkShell::Impl::scale_of(const Window& w) {
  main_thread_only("a window's scale was read");
  return std::max(1, gtk_widget_get_scale_factor(w.window));
}

// Physical pixels to GTK's logical ones. The size rounds up; the position
// keeps the bottom edge, where the overlays are anchored.
void GtkShell::Impl::apply_size(Window& w, std::uint32_t width, std::uint32_t height) {
  // Kept in physical pixels because apply_position needs the exact height to hold the bottom edge,
  // and the rounded logical size cannot give it back.
  w.physical_size = {{width, height}};
  LogicalSize size = logical_size(width, height, scale_of(w));
  if (w.spec.resizable) {
    gtk_window_resize(GTK_WINDOW(w.window), size.width, size.height);
  } else {
    // A window that is not resizable ignores resize; its size request
    // sets its size, and the window manager's min = max.
    gtk_widget_set_size_request(w.window, size.width, size.height);
  }
}

void GtkShell::Impl::apply_position(Window& w, std::int32_t x, std::int32_t y) {
  int lx = 0, ly = 0;
  // A window that was never given a physical size has no height to pass, hence the null.
  logical_position(x, y, w.physical_size ? &w.physical_size->second : nullptr, scale_of(w), lx, ly);
  gtk_window_move(GTK_WINDOW(w.window), lx, ly);
}

void GtkShell::Impl::apply_ignore_cursor(Window& w, bool ignore) {
  // Realizing creates the GdkWindow, so the input shape can be set on a window that has not been
  // shown yet.
  gtk_widget_realize(w.window);
  GdkWindow* gdk = gtk_widget_get_window(w.window);
  if (gdk == nullptr) return;
  set_click_through(gdk, ignore, w.follows_frame);
}

namespace {

using Window = GtkShell::Impl::Window;
using WindowRef = GtkShell::Impl::WindowRef;
using Impl = GtkShell::Impl;

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  Window& w = Impl::from(data);
  // With the shell gone no page is the app's own any more.
  decide_navigation(decision, type, w.impl != nullptr ? std::string_view(w.impl->config.origin) : std::string_view(),
                    w.label);
  // TRUE tells WebKit that the decision is dealt with here, so its default handler does not run.
  return TRUE;
}

// Null refuses the new view, so a page cannot open a window of its own through window.open or a
// link target.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
  // TRUE keeps WebKit's own context menu from showing.
  return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // Until the commit a load can still fail or be cancelled, and the old document stays live with
  // its subscriptions.
  if (event != WEBKIT_LOAD_COMMITTED) return;
  // A new document: the old one's subscriptions and menus went with it.
  Window& w = Impl::from(data);
  w.listeners.clear();
  w.menus.clear();
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  Window& w = Impl::from(data);
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED              ? "crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "ran out of memory"
                                                                         : "was ended";
  // Back off, so a page that dies on every load does not spin; a page
  // that ran for a minute starts over.
  gint64 now = g_get_monotonic_time();
  if (now - w.last_crash_us > 60 * G_USEC_PER_SEC) w.crashes = 0;
  w.last_crash_us = now;
  // In milliseconds: with crashes at 0 the wait is 250, at 1 it is 500, and from 7 on it stays at
  // 250 << 7 = 32000. The cap also keeps the shift in range.
  unsigned delay = 250u << std::min(w.crashes, 7);
  ++w.crashes;
  log_line("the page of " + w.label + " " + why + "; reloading it");
  // Dropped now rather than at the reload's commit, because no page is there to receive events
  // during the wait.
  w.listeners.clear();
  w.menus.clear();
  // The timer must not keep a closed window alive, so it holds a weak share. If the window is
  // freed during the wait, lock() gives null; if it is only closed or the shell is gone, view or
  // impl is null. The last argument frees the weak share when the source is removed, whether or
  // not it fired.
  auto* weak = new std::weak_ptr<Window>(*static_cast<WindowRef*>(data));
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, delay,
      [](gpointer p) -> gboolean {
        if (WindowRef w = static_cast<std::weak_ptr<Window>*>(p)->lock(); w && w->view && w->impl)
          webkit_web_view_reload(w->view);
        return G_SOURCE_REMOVE;
      },
      weak, [](gpointer p) { delete static_cast<std::weak_ptr<Window>*>(p); });
}

void on_window_destroy(GtkWidget*, gpointer data) {
  Window& w = Impl::from(data);
  w.menus.clear();
  w.listeners.clear();
  Impl* impl = w.impl;
  // Nulled before the map entry goes, so code that still holds a share sees that the widgets are
  // gone.
  w.window = nullptr;
  w.view = nullptr;
  // After shut_down has cut the link there is no map left to update.
  if (impl == nullptr) return;
  std::lock_guard<std::mutex> g(impl->m);
  auto it = impl->windows.find(w.label);
  // The pointer is compared too, so a window erases only its own entry and never another one
  // listed under the same label. data is itself a share, which keeps w valid after the erase.
  if (it != impl->windows.end() && it->second.get() == &w) impl->windows.erase(it);
}

}  // namespace

// --- building a window (main thread)

Result<void> GtkShell::Impl::build(const WindowSpec& spec) {
  main_thread_only("a window was built");
  if (spec.label.empty()) return make_error("a window needs a label");
  // The route is joined straight onto the origin, so without the slash its first word would run
  // into the host or port.
  if (spec.route.empty() || spec.route.front() != '/') return make_error("a page route starts with /");
  // Windows are listed on the main thread, where this runs, so the label cannot be taken between
  // this test and the emplace below. With a duplicate, emplace would keep the old entry and leave
  // the new window unlisted.
  if (find(spec.label)) return make_error("a window labelled " + spec.label + " already exists");

  auto w = std::make_shared<Window>();
  w->label = spec.label;
  w->spec = spec;
  w->impl = this;

  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* gw = GTK_WINDOW(win);
  w->window = win;
  gtk_window_set_title(gw, spec.title.c_str());
  // See-through needs three things: a visual with alpha, set before the window is realized; no
  // theme background painted by GTK; and a clear background on the web view, set further down.
  // Without an alpha visual the default one stays.
  if (spec.transparent) {
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(win))) gtk_widget_set_visual(win, rgba);
    gtk_widget_set_app_paintable(win, TRUE);
  }
  // Every hint before the first map: without a window manager, GTK
  // writes the states only for what was set before showing.
  gtk_window_set_decorated(gw, spec.decorated);
  gtk_window_set_resizable(gw, spec.resizable);
  if (spec.always_on_top) gtk_window_set_keep_above(gw, TRUE);
  if (spec.skip_taskbar) {
    gtk_window_set_skip_taskbar_hint(gw, TRUE);
    gtk_window_set_skip_pager_hint(gw, TRUE);
  }
  if (spec.all_workspaces) gtk_window_stick(gw);
  if (!spec.focusable) gtk_window_set_accept_focus(gw, FALSE);
  // A window that may take the focus later can still ask not to take it when it opens, so this
  // hint covers more cases than the one above.
  if (!spec.focusable || !spec.focused) gtk_window_set_focus_on_map(gw, FALSE);
  if (spec.default_size) gtk_window_set_default_size(gw, spec.default_size->width, spec.default_size->height);
  if (spec.min_size) {
    GdkGeometry hints{};
    hints.min_width = spec.min_size->width;
    hints.min_height = spec.min_size->height;
    gtk_window_set_geometry_hints(gw, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  // Size before position: apply_position reads the height that apply_size has just stored.
  if (spec.geometry) {
    apply_size(*w, spec.geometry->width, spec.geometry->height);
    apply_position(*w, spec.geometry->x, spec.geometry->y);
  }

  web.ensure();
  // The view holds the content manager from here on.
  auto content = GRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  webkit_user_content_manager_add_script(content.get(), web.bridge());
  webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), kMessageHandler, nullptr);
  // The signal's detail after "::" is the handler's name, so on_message gets only what is posted
  // to that handler. Each window has its own content manager, which is how a message is tied to
  // its window.
  connect(content.get(), (std::string("script-message-with-reply-received::") + kMessageHandler).c_str(), on_message,
          w);

  // Views made next to an existing one share its web process.
  WebKitWebView* related = nullptr;
  {
    std::lock_guard<std::mutex> g(m);
    for (const auto& [label, other] : windows)
      if (other->view) {
        related = other->view;
        break;
      }
  }
  // A related view takes its web context from the view it is related to, so the context is named
  // only for a first view. Content manager and settings are given in both cases.
  GObject* made = related ? G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                  "user-content-manager", content.get(), "settings", web.settings(), nullptr))
                          : G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web.context(),
                                                  "user-content-manager", content.get(), "settings", web.settings(),
                                                  nullptr));
  WebKitWebView* view = WEBKIT_WEB_VIEW(made);
  w->view = view;
  if (spec.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }
  if (!spec.focusable) gtk_widget_set_can_focus(GTK_WIDGET(view), FALSE);
  // The handlers are connected before the load starts, so the first navigation already passes
  // through on_decide_policy.
  connect(view, "decide-policy", on_decide_policy, w);
  connect(view, "create", on_create, w);
  connect(view, "context-menu", on_context_menu, w);
  connect(view, "load-changed", on_load_changed, w);
  connect(view, "web-process-terminated", on_web_process_terminated, w);
  connect(win, "destroy", on_window_destroy, w);
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  {
    // Listed before the load and the first show, so requests by label can reach the window from
    // then on. The lock covers only the map, not the GTK calls around it.
    std::lock_guard<std::mutex> g(m);
    windows.emplace(spec.label, w);
  }
  webkit_web_view_load_uri(view, (config.origin + spec.route).c_str());
  if (spec.visible) gtk_widget_show(win);
  return {};
}

void GtkShell::Impl::shut_down() {
  // Destroying a window runs on_window_destroy, which takes the mutex and erases from the map.
  // Looping over the map itself would break the iteration, and holding the lock would deadlock, so
  // the loop uses a copy of the shares.
  std::vector<WindowRef> all;
  {
    std::lock_guard<std::mutex> g(m);
    for (const auto& [label, w] : windows) all.push_back(w);
  }
  for (const WindowRef& w : all)
    if (w->window) gtk_widget_destroy(w->window);
  // Lets queued sources run without blocking and stops at the first turn that finds nothing to do.
  // The limit of 1000 turns keeps a source that renews itself from holding up the exit.
  for (int i = 0; i < 1000 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
  {
    std::lock_guard<std::mutex> g(m);
    for (const auto& [label, w] : windows) w->impl = nullptr;
    windows.clear();
  }
  // The windows destroyed above have already left the map, but signal handlers may still hold
  // shares of them. A null impl tells those that the shell is gone.
  for (const WindowRef& w : all) w->impl = nullptr;
  web.reset();
}

GtkShell::GtkShell(AppConfig config, const PageSet& pages, GtkShellOptions options)
    : impl_(std::make_unique<Impl>(std::move(config), pages, options)) {
  impl_->monitor_watch = std::make_unique<MonitorWatch>();
}

GtkShell::~GtkShell() {
  impl_->monitor_watch.reset();
  impl_->shut_down();
}

bool GtkShell::on_main_thread() const { return impl_->on_main(); }
Result<void> GtkShell::run_on_main(std::function<void()> job) { return impl_->run_and_wait(std::move(job)); }
Result<void> GtkShell::post(std::function<void()> job) { return impl_->post(std::move(job)); }

Result<void> GtkShell::create_window(const WindowSpec& spec) {
  // spec is captured by reference, which relies on ask_main waiting for the result; a posted job
  // would need a copy.
  return impl_->ask_main<void>([&]() -> Result<void> { return impl_->build(spec); });
}

Result<void> GtkShell::close_window(std::string_view label) {
  // The destroy signal does the rest: on_window_destroy clears the window's state and unlists it.
  return impl_->request(label, [](Impl::Window& w) { gtk_widget_destroy(w.window); });
}
Result<void> GtkShell::set_size(std::string_view label, std::uint32_t width, std::uint32_t height) {
  return impl_->request(label, [this, width, height](Impl::Window& w) { impl_->apply_size(w, width, height); });
}
Result<void> GtkShell::set_position(std::string_view label, std::int32_t x, std::int32_t y) {
  return impl_->request(label, [this, x, y](Impl::Window& w) { impl_->apply_position(w, x, y); });
}
Result<void> GtkShell::show_window(std::string_view label) {
  return impl_->request(label, [](Impl::Window& w) { gtk_widget_show(w.window); });
}
Result<void> GtkShell::hide_window(std::string_view label) {
  return impl_->request(label, [](Impl::Window& w) { gtk_widget_hide(w.window); });
}
Result<void> GtkShell::focus_window(std::string_view label) {
  // Show undoes hiding, deiconify undoes minimising, and present raises the window and asks for
  // the focus.
  return impl_->request(label, [](Impl::Window& w) {
    gtk_widget_show(w.window);
    gtk_window_deiconify(GTK_WINDOW(w.window));
    gtk_window_present(GTK_WINDOW(w.window));
  });
}
Result<void> GtkShell::set_ignore_cursor_events(std::string_view label, bool ignore) {
  return impl_->request(label, [this, ignore](Impl::Window& w) { impl_->apply_ignore_cursor(w, ignore); });
}
bool GtkShell::has_window(std::string_view label) const { return impl_->find(label) != nullptr; }
std::vector<std::string> GtkShell::window_labels() const {
  std::lock_guard<std::mutex> g(impl_->m);
  std::vector<std::string> out;
  for (const auto& [label, w] : impl_->windows) out.push_back(label);
  return out;
}

Result<void> GtkShell::emit_to(std::string_view label, std::string_view event, const nlohmann::ordered_json& payload) {
  return emit_json_to(label, event, compact_json(payload));
}

Result<void> GtkShell::emit_json_to(std::string_view label, std::string_view event, std::string_view payload_json) {
  // Built on the calling thread, since the payload view need not outlive this call. Whether the
  // page listens is asked only at delivery, because the listeners change on the main thread.
  std::string message = Impl::event_message(event, payload_json, true);
  return impl_->request(label, [this, event = std::string(event), message = std::move(message)](Impl::Window& w) {
    if (impl_->listens(w, event, true)) impl_->deliver_text(w, message);
  });
}

Result<void> GtkShell::emit_to_all(std::string_view event, const nlohmann::ordered_json& payload) {
  // The payload becomes text before it is queued, so the main thread never reads the caller's JSON
  // object.
  return impl_->post([this, event = std::string(event), payload = compact_json(payload)] {
    impl_->emit_all_now(event, payload);
  });
}

Result<std::vector<MonitorInfo>> GtkShell::monitors() {
  // Read afresh on the main thread; any other thread takes the kept list
  // instead of waiting for the main thread.
  return on_main_thread() ? impl_->monitor_watch->refresh() : impl_->monitor_watch->current();
}

Result<PointerReading> GtkShell::pointer_reading(std::string_view label) {
  return impl_->ask_main<PointerReading>([this, label = std::string(label)]() -> Result<PointerReading> {
    Impl::WindowRef w = impl_->find(label);
    if (!w || !w->window) return Impl::no_window(label);
    GdkWindow* gdk = gtk_widget_get_window(w->window);
    // The origin below needs a GdkWindow, which exists only once the window is realized. A window
    // that was shown and then hidden stays realized and still gets a reading.
    if (gdk == nullptr || !gtk_widget_get_realized(w->window)) return make_error("the window " + label + " is not on screen");
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(gdk)));
    if (pointer == nullptr) return make_error("there is no pointer");
    double x = 0, y = 0;
    gdk_device_get_position_double(pointer, nullptr, &x, &y);
    int ox = 0, oy = 0;
    gdk_window_get_origin(gdk, &ox, &oy);
    int scale = Impl::scale_of(*w);
    PointerReading r;
    // GDK reports logical coordinates, and both points are scaled alike so they can be subtracted.
    // At scale 2, a pointer at 100.5 and a window origin at 40 give 201 and 80, so the pointer is
    // 121 physical pixels into the window.
    r.pointer_x = x * scale;
    r.pointer_y = y * scale;
    r.window_x = physical_i32(static_cast<double>(ox) * scale);
    r.window_y = physical_i32(static_cast<double>(oy) * scale);
    r.scale = scale;
    return r;
  });
}

void GtkShell::set_dispatcher(std::shared_ptr<CommandDispatcher> dispatcher) {
  std::lock_guard<std::mutex> g(impl_->m);
  impl_->dispatcher = std::move(dispatcher);
}

void GtkShell::quit() {
  (void)impl_->post([this] {
    // Both calls run inside the main loop: the jobs stop first, then gtk_main is told to return.
    impl_->jobs.stop();
    gtk_main_quit();
  });
}

std::optional<std::string> GtkShell::page_title(std::string_view label) {
  auto r = impl_->ask_main<std::optional<std::string>>([this, label = std::string(label)]() -> Result<std::optional<std::string>> {
    Impl::WindowRef w = impl_->find(label);
    if (!w || !w->view) return std::optional<std::string>();
    const char* t = webkit_web_view_get_title(w->view);
    // WebKit owns the title's text and may replace it, so it is copied on the main thread before
    // the caller gets it.
    return t ? std::optional<std::string>(t) : std::optional<std::string>();
  });
  // A failed request, an unknown window and a page with no title all come back as no value.
  return r.ok() ? *r : std::nullopt;
}

std::optional<std::string> GtkShell::page_uri(std::string_view label) {
  auto r = impl_->ask_main<std::optional<std::string>>([this, label = std::string(label)]() -> Result<std::optional<std::string>> {
    Impl::WindowRef w = impl_->find(label);
    if (!w || !w->view) return std::optional<std::string>();
    const char* u = webkit_web_view_get_uri(w->view);
    return u ? std::optional<std::string>(u) : std::optional<std::string>();
  });
  return r.ok() ? *r : std::nullopt;
}

std::optional<unsigned long> GtkShell::x_window_id(std::string_view label) {
  auto r = impl_->ask_main<std::optional<unsigned long>>([this, label = std::string(label)]() -> Result<std::optional<unsigned long>> {
    Impl::WindowRef w = impl_->find(label);
    if (!w || !w->window) return std::optional<unsigned long>();
    GdkWindow* gdk = gtk_widget_get_window(w->window);
    // There is no X id before the window is realized, nor on a backend other than X11.
    if (gdk == nullptr || !GDK_IS_X11_WINDOW(gdk)) return std::optional<unsigned long>();
    return std::optional<unsigned long>(gdk_x11_window_get_xid(gdk));
  });
  return r.ok() ? *r : std::nullopt;
}

Result<std::string> GtkShell::evaluate_script(std::string_view label, const std::string& script) {
  // The answer arrives through the main loop, so waiting for it on the main thread would block for
  // good.
  if (on_main_thread()) return make_error("evaluate_script waits for the page; call it off the main thread");
  struct Wait {
    std::promise<Result<std::string>> done;
  };
  // The caller, the queued job and the script's callback each hold a share, so the promise lasts
  // until the last of them is done.
  auto wait = std::make_shared<Wait>();
  std::future<Result<std::string>> answer = wait->done.get_future();
  Result<void> posted = impl_->post([this, wait, label = std::string(label), script] {
    Impl::WindowRef w = impl_->find(label);
    if (!w || !w->view) return wait->done.set_value(Impl::no_window(label));
    webkit_web_view_evaluate_javascript(
        w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
          // A C callback carries one plain pointer, so the share travels in a heap copy, which the
          // callback deletes once it has answered.
          auto* wait = static_cast<std::shared_ptr<Wait>*>(data);
          GError* error = nullptr;
          auto value = GRef<JSCValue>::adopt(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error));
          if (!value) {
            (*wait)->done.set_value(make_error(error ? error->message : "the script failed"));
            if (error) g_error_free(error);
          } else {
            // A result with no JSON form, such as undefined, gives a null pointer here and is
            // answered as the text "null".
            gchar* text = jsc_value_to_json(value.get(), 0);
            (*wait)->done.set_value(std::string(text ? text : "null"));
            g_free(text);
          }
          delete wait;
        },
        new std::shared_ptr<Wait>(wait));
  });
  // A job that was not queued never sets the promise, and the share held here keeps it from being
  // broken, so get() would wait forever.
  if (!posted) return make_error(posted.error());
  return answer.get();
}

}  // namespace pebbbblers
