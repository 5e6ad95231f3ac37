// The page bridge: the calls a page makes (commands, listening, events,
// menus) and the messages the app sends it.
#include "shell/gtk_shell_impl.hpp"

#include <atomic>
#include <exception>

#include "ipc/json_text.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/navigation.hpp"

namespace pebbbblers {

namespace {

using json = nlohmann::ordered_json;

// A value for a page's call, made beside `like`, a value WebKit made. WebKit
// hands each call's value over in a script context of its own making and
// reads the reply as one of those. Replies made in a context of the app's
// own (an engine of its own) corrupted the engine's heap within a minute of
// busy use: the settings page's large replies while setups changed.
JSCValue* reply_value(JSCValue* like, const std::string& json_text) {
  main_thread_only("a reply value was made");
  return jsc_value_new_from_json(jsc_value_get_context(like), json_text.c_str());
}

// A page's call waiting for its answer, answered on the main thread; one
// dropped unanswered rejects the call rather than leave the page hanging.
// An answer given while the call is being handled is made in the context
// of the call's own value. A later one cannot trust that context (WebKit
// drops its context when idle and makes a new one), so the page is asked
// for a value first and the answer is made beside it.
struct PendingReply {
  GtkShell::Impl* impl;
  std::weak_ptr<GtkShell::Impl::Window> window;
  WebKitScriptMessageReply* reply;
  JSCValue* call_value = nullptr;  // the call's own value, only while it is handled
  std::atomic<bool> answered{false};
  PendingReply(GtkShell::Impl* i, std::weak_ptr<GtkShell::Impl::Window> w, WebKitScriptMessageReply* r)
      : impl(i), window(std::move(w)), reply(webkit_script_message_reply_ref(r)) {}
  ~PendingReply() {
    if (!answered.exchange(true)) send(make_error("the command ended without an answer"));
  }
  void answer(Result<CommandAnswer> result) {
    if (answered.exchange(true)) return;
    send(std::move(result));
  }

 private:
  void send(Result<CommandAnswer> result) {
    WebKitScriptMessageReply* r = reply;
    reply = nullptr;
    std::string text = result.ok() ? result->text() : result.error();
    if (!result.ok()) {
      // Error texts need no script value.
      auto deliver = [r, text = std::move(text)] {
        main_thread_only("a reply was sent");
        webkit_script_message_reply_return_error_message(r, text.c_str());
        webkit_script_message_reply_unref(r);
      };
      if (impl == nullptr || !impl->post(std::move(deliver)).ok()) {
        // No loop to answer on: the page is going away with it.
      }
      return;
    }
    if (impl != nullptr && impl->on_main() && call_value != nullptr) {
      auto v = GRef<JSCValue>::adopt(reply_value(call_value, text));
      webkit_script_message_reply_return_value(r, v.get());
      webkit_script_message_reply_unref(r);
      return;
    }
    auto later = [r, window = window, text = std::move(text)] {
      main_thread_only("a late reply was sent");
      GtkShell::Impl::WindowRef w = window.lock();
      if (!w || w->view == nullptr) {
        webkit_script_message_reply_return_error_message(r, "the window closed before the answer came");
        webkit_script_message_reply_unref(r);
        return;
      }
      struct Late {
        WebKitScriptMessageReply* reply;
        std::string text;
      };
      webkit_web_view_evaluate_javascript(
          w->view, "null", -1, nullptr, nullptr, nullptr,
          [](GObject* view, GAsyncResult* result, gpointer data) {
            auto* late = static_cast<Late*>(data);
            GError* error = nullptr;
            auto like = GRef<JSCValue>::adopt(
                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error));
            if (!like) {
              webkit_script_message_reply_return_error_message(late->reply, "the page went away before the answer came");
              if (error) g_error_free(error);
            } else {
              auto v = GRef<JSCValue>::adopt(reply_value(like.get(), late->text));
              webkit_script_message_reply_return_value(late->reply, v.get());
            }
            webkit_script_message_reply_unref(late->reply);
            delete late;
          },
          new Late{r, text});
    };
    if (impl == nullptr || !impl->post(std::move(later)).ok()) {
      // No loop to answer on: the page is going away with it.
    }
  }
};

}  // namespace

gboolean GtkShell::Impl::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer data) {
  Window& w = from(data);
  if (w.impl == nullptr || w.view == nullptr) {
    webkit_script_message_reply_return_error_message(reply, "the window is closing");
    return TRUE;
  }
  w.impl->handle_message(*static_cast<WindowRef*>(data), value, reply);
  return TRUE;
}

void GtkShell::Impl::on_menu_item(const std::weak_ptr<Window>& window, double menu, int item) {
  WindowRef w = window.lock();
  if (!w || w->impl == nullptr || w->view == nullptr) return;
  json message = {{"kind", "menu"}, {"menu", menu}, {"item", item}};
  w->impl->deliver(*w, message);
}

void GtkShell::Impl::deliver(Window& w, const json& message) { deliver_text(w, compact_json(message)); }

void GtkShell::Impl::deliver_text(Window& w, const std::string& message_json) {
  main_thread_only("a page was sent a message");
  if (w.view == nullptr) return;
  std::string script = "window.__pebblers&&window.__pebblers.receive(" + message_json + ")";
  webkit_web_view_evaluate_javascript(w.view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

// The message of an event, with the payload already JSON text; the
// names are escaped by the serializer, never spliced by hand.
std::string GtkShell::Impl::event_message(std::string_view event, std::string_view payload_json, bool own) {
  std::string text = "{\"kind\":\"event\",\"event\":" + compact_json(json(std::string(event))) +
                     ",\"own\":" + (own ? "true" : "false") + ",\"payload\":";
  text.append(payload_json);
  text.push_back('}');
  return text;
}

bool GtkShell::Impl::listens(const Window& w, std::string_view event, bool own) const {
  for (const auto& [id, l] : w.listeners)
    if (l.own == own && l.event == event) return true;
  return false;
}

void GtkShell::Impl::emit_all_now(std::string_view event, const std::string& payload_json) {
  std::vector<WindowRef> all;
  {
    std::lock_guard<std::mutex> g(m);
    for (const auto& [label, w] : windows) all.push_back(w);
  }
  std::string message;
  for (const WindowRef& w : all) {
    if (!listens(*w, event, false)) continue;
    if (message.empty()) message = event_message(event, payload_json, false);
    deliver_text(*w, message);
  }
}

void GtkShell::Impl::handle_message(const WindowRef& ref, JSCValue* value, WebKitScriptMessageReply* reply) {
  main_thread_only("a page's call was handled");
  Window& w = *ref;
  auto refuse = [reply](const std::string& text) { webkit_script_message_reply_return_error_message(reply, text.c_str()); };

  // Only our own pages speak for a label; a page that got here some other
  // way is refused whatever it asks.
  const char* uri = webkit_web_view_get_uri(w.view);
  if (uri == nullptr || !is_own_uri(config.origin, uri)) return refuse("only the app's own pages may call the app");

  gchar* text = jsc_value_to_json(value, 0);
  json message = text ? json::parse(text, nullptr, false) : json();
  g_free(text);
  if (!message.is_object() || !message.contains("op") || !message["op"].is_string())
    return refuse("the bridge sent a message the app does not understand");
  const std::string op = message["op"].get<std::string>();

  if (op == "invoke") {
    const json& command = message.value("command", json());
    if (!command.is_string()) return refuse("a command needs a name");
    const std::string name = command.get<std::string>();
    if (!command_allowed(config, w.label, name))
      return refuse("the command " + name + " is not allowed in the window " + w.label);
    json args = message.contains("args") ? message["args"] : json::object();
    if (!args.is_object()) return refuse("the arguments of " + name + " must be an object");
    std::shared_ptr<CommandDispatcher> d;
    {
      std::lock_guard<std::mutex> g(m);
      d = dispatcher;
    }
    if (!d) return refuse("the app is not ready for commands yet");
    auto pending = std::make_shared<PendingReply>(this, ref, reply);
    pending->call_value = value;
    CommandReply answer = [pending](Result<CommandAnswer> result) { pending->answer(std::move(result)); };
    try {
      d->dispatch(CommandCall{w.label, name, std::move(args)}, std::move(answer));
    } catch (const std::exception& e) {
      pending->answer(make_error(std::string("the command ") + name + " failed: " + e.what()));
    }
    // The call's value is WebKit's and goes with this handler.
    pending->call_value = nullptr;
    return;
  }

  if (!shell_operations_allowed(config, w.label)) return refuse("the window " + w.label + " may not use " + op);
  auto ok = [&]() {
    auto v = GRef<JSCValue>::adopt(reply_value(value, "null"));
    webkit_script_message_reply_return_value(reply, v.get());
  };
  auto id_of = [&](const char* key) -> std::optional<double> {
    auto it = message.find(key);
    if (it == message.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
  };

  if (op == "listen") {
    auto id = id_of("id");
    auto event = message.find("event");
    if (!id || event == message.end() || !event->is_string()) return refuse("listen needs an id and an event name");
    w.listeners[*id] = Listener{event->get<std::string>(), message.value("own", false) == true};
    return ok();
  }
  if (op == "unlisten") {
    if (auto id = id_of("id")) w.listeners.erase(*id);
    return ok();
  }
  if (op == "emit") {
    auto event = message.find("event");
    if (event == message.end() || !event->is_string()) return refuse("emit needs an event name");
    json payload = message.contains("payload") ? message["payload"] : json();
    emit_all_now(event->get<std::string>(), compact_json(payload));
    return ok();
  }
  if (op == "menu") {
    auto id = id_of("id");
    auto items = message.find("items");
    if (!id || items == message.end() || !items->is_array()) return refuse("a menu needs an id and items");
    if (!w.menus.has_room_for(*id)) return refuse("too many menus are open");
    std::weak_ptr<Window> window = ref;
    w.menus.put(*id, build_menu(*items, [window, menu = *id](int item) { on_menu_item(window, menu, item); }));
    return ok();
  }
  if (op == "menu_popup") {
    auto id = id_of("id");
    GtkWidget* menu = id ? w.menus.find(*id) : nullptr;
    if (menu == nullptr) return refuse("no such menu");
    GdkWindow* gdk = gtk_widget_get_window(w.window);
    if (gdk == nullptr) return refuse("the window is not on screen");
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(gdk)));
    int x = 0, y = 0;
    gdk_window_get_device_position(gdk, pointer, &x, &y, nullptr);
    GdkRectangle at{x, y, 1, 1};
    gtk_menu_popup_at_rect(GTK_MENU(menu), gdk, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
    return ok();
  }
  if (op == "menu_close") {
    if (auto id = id_of("id")) w.menus.close(*id);
    return ok();
  }
  return refuse("the bridge has no operation " + op);
}

}  // namespace pebbbblers
