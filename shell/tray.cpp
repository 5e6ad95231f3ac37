/*
 * Draws the app icon from a letter grid and puts up the tray icon with its menu. Tray::build makes
 * the menu and connects its items, writes the icon to a folder, loads the indicator library, then
 * hands menu and icon either to that library or, with no session bus, to a GTK status icon. Clicks
 * run from GTK through on_activate to the caller's handlers, while marks set through set_checked
 * bypass them. The tray object, its menu items and the data tied to their signals point at one
 * another, so all of it belongs on the GTK main thread.
 */
#include "shell/tray.hpp"

#include <dlfcn.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <string>

#include "core/log.hpp"

namespace pebbbblers::shell {
namespace {

// Our own 16x16 pebbler, drawn at twice its size.
constexpr std::array<const char*, 16> kIconRows = {
    "................",
    "................",
    ".....oooooo.....",
    "...oobbbbbboo...",
    "..obbbbbbbbbbo..",
    "..obbwkbbwkbbo..",
    ".obbbwkbbwkbbbo.",
    ".obbbbbbbbbbbbo.",
    ".obbhbbbbbbhbbo.",
    ".obbbbbbbbbbbbo.",
    "..obbbbbbbbbbo..",
    "...oobbbbbboo...",
    ".....oooooo.....",
    "....ok....ko....",
    "...oo......oo...",
    "................",
};

// Each letter of the grid becomes a 2x2 block, giving a 32x32 image with alpha. The caller owns
// the returned reference and must unref it; null means the pixels could not be allocated.
GdkPixbuf* make_icon() {
  constexpr int kScale = 2;
  constexpr int kSide = 16 * kScale;
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, kSide, kSide);
  if (pixbuf == nullptr) return nullptr;
  gdk_pixbuf_fill(pixbuf, 0);
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  // Rows may be padded, so the stride need not equal 32 * 4 = 128 bytes; pixel addresses are built
  // from it.
  int stride = gdk_pixbuf_get_rowstride(pixbuf);
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      guint32 rgba = 0;
      // Dividing by the scale picks the letter: x = 5, y = 9 reads row 4, column 2, an 'o'. A '.'
      // falls to the default and stays at zero, fully transparent.
      switch (kIconRows[static_cast<std::size_t>(y / kScale)][x / kScale]) {
        case 'o': rgba = 0x3a2a22ff; break;
        case 'b': rgba = 0xe8804aff; break;
        case 'h': rgba = 0xf2a57aff; break;
        case 'w': rgba = 0xffffffff; break;
        case 'k': rgba = 0x1b1410ff; break;
        default: break;
      }
      guchar* p = pixels + y * stride + x * 4;
      // The colour is unpacked from the top byte down, since the pixbuf stores R, G, B, A in that
      // order: 0xe8804aff gives e8, 80, 4a, ff.
      p[0] = static_cast<guchar>(rgba >> 24);
      p[1] = static_cast<guchar>(rgba >> 16);
      p[2] = static_cast<guchar>(rgba >> 8);
      p[3] = static_cast<guchar>(rgba);
    }
  }
  return pixbuf;
}

// The parts of the indicator library the tray uses.
struct Indicator {
  using New = void* (*)(const char* id, const char* icon, int category, const char* theme_path);
  using SetStatus = void (*)(void* indicator, int status);
  using SetMenu = void (*)(void* indicator, GtkMenu* menu);
  using SetTitle = void (*)(void* indicator, const char* title);
  New make = nullptr;
  SetStatus set_status = nullptr;
  SetMenu set_menu = nullptr;
  SetTitle set_title = nullptr;
};

// Takes the first library that has the three required functions. It is not closed again, because
// the returned pointers lead into its code.
Result<Indicator> load_indicator() {
  const char* names[] = {"libayatana-appindicator3.so.1", "libappindicator3.so.1"};
  std::string failure;
  for (const char* name : names) {
    void* lib = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
      // The first load error is kept when the second name fails too; a library that loads but
      // lacks functions replaces the text.
      if (failure.empty()) failure = ::dlerror();
      continue;
    }
    Indicator ind;
    ind.make = reinterpret_cast<Indicator::New>(::dlsym(lib, "app_indicator_new_with_path"));
    ind.set_status = reinterpret_cast<Indicator::SetStatus>(::dlsym(lib, "app_indicator_set_status"));
    ind.set_menu = reinterpret_cast<Indicator::SetMenu>(::dlsym(lib, "app_indicator_set_menu"));
    ind.set_title = reinterpret_cast<Indicator::SetTitle>(::dlsym(lib, "app_indicator_set_title"));
    // The title setter is left out of the test, so it may be null in the result and build checks
    // it before the call.
    if (ind.make && ind.set_status && ind.set_menu) return ind;
    failure = std::string(name) + " lacks the indicator functions";
  }
  return make_error("the tray library could not be loaded: " + failure);
}

// The icon goes to a file: the indicator names icons, it takes no pixels.
Result<std::string> write_icon_folder(GdkPixbuf* icon) {
  std::string folder = std::string(g_get_user_runtime_dir()) + "/pebbbblers-" + std::to_string(::getuid());
  // A folder left by an earlier start is fine, and the image in it is written anew.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return make_error("cannot create " + folder + ": " + g_strerror(errno));
  }
  std::string file = folder + "/pebbbblers-tray.png";
  GError* error = nullptr;
  if (!gdk_pixbuf_save(icon, file.c_str(), "png", &error, nullptr)) {
    std::string text = error ? error->message : "unknown error";
    g_clear_error(&error);
    return make_error("cannot write the tray icon: " + text);
  }
  // The folder is returned rather than the file, because the indicator takes a search folder and
  // an icon name separately.
  return folder;
}

// Without a session bus no StatusNotifier host can be reached, and the
// indicator library falls back to a GTK status icon that it renames (and
// hides and shows) once it is on screen. GTK then makes the docked icon's
// window anew, and GDK miscounts that new window's first map: the
// Gdk-CRITICAL every start logged. Here the status icon is made once, shown
// from the start, and never renamed or hidden.
bool session_bus_reachable() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  g_clear_error(&error);
  if (bus == nullptr) return false;
  g_object_unref(bus);
  return true;
}

G_GNUC_BEGIN_IGNORE_DEPRECATIONS
void on_icon_activate(GtkStatusIcon* icon, gpointer menu) {
  // "activate" carries no button or time, so button 1 and the current event's time stand in for
  // what "popup-menu" passes along.
  gtk_menu_popup(GTK_MENU(menu), nullptr, nullptr, gtk_status_icon_position_menu, icon, 1, gtk_get_current_event_time());
}

void on_icon_menu(GtkStatusIcon* icon, guint button, guint time, gpointer menu) {
  gtk_menu_popup(GTK_MENU(menu), nullptr, nullptr, gtk_status_icon_position_menu, icon, button, time);
}

GtkStatusIcon* make_status_icon(const std::string& file, GtkWidget* menu) {
  GtkStatusIcon* icon = gtk_status_icon_new_from_file(file.c_str());
  gtk_status_icon_set_title(icon, "Pebbbblers");
  gtk_status_icon_set_tooltip_text(icon, "Pebbbblers");
  g_signal_connect(icon, "activate", G_CALLBACK(on_icon_activate), menu);
  g_signal_connect(icon, "popup-menu", G_CALLBACK(on_icon_menu), menu);
  return icon;
}
G_GNUC_END_IGNORE_DEPRECATIONS

class GtkTrayImpl : public Tray {
 public:
  // Either handler may be empty; on_activate tests before it calls.
  TrayHandlers handlers;
  GtkWidget* menu = nullptr;
  GtkWidget* hide_item = nullptr;
  GtkWidget* launch_item = nullptr;
  // Handler ids from connect_item, kept so that set_checked can block exactly that handler.
  gulong hide_signal = 0;
  gulong launch_signal = 0;
  // At most one of these two is set by build, depending on whether the session bus answers.
  void* indicator = nullptr;
  GtkStatusIcon* status_icon = nullptr;

  std::optional<bool> checked(std::string_view id) override {
    GtkWidget* item = item_for(id);
    // Items without a mark, such as settings, give no value here and an error in set_checked.
    if (item == nullptr) return std::nullopt;
    return gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item)) != FALSE;
  }

  Result<void> set_checked(std::string_view id, bool on) override {
    GtkWidget* item = item_for(id);
    if (item == nullptr) return make_error("no check item " + std::string(id));
    // A mark set from code is not a click: keep the handler out of it.
    gulong signal = item == hide_item ? hide_signal : launch_signal;
    // GTK changes the mark by activating the item, which would reach on_activate and report a
    // click. Only our handler is blocked; GTK's own, which flips the mark, still runs.
    g_signal_handler_block(item, signal);
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), on ? TRUE : FALSE);
    g_signal_handler_unblock(item, signal);
    return {};
  }

 private:
  GtkWidget* item_for(std::string_view id) const {
    if (id == kTrayHide) return hide_item;
    if (id == kTrayLaunch) return launch_item;
    return nullptr;
  }
};

struct ItemData {
  GtkTrayImpl* tray;
  std::string id;
};

// GTK's own handler for "activate" runs first, so a check item already has its new mark when
// on_item asks for it. Quit goes to on_quit alone and is not reported as an item.
void on_activate(GtkMenuItem*, gpointer data) {
  auto* item = static_cast<ItemData*>(data);
  if (item->id == "quit") {
    if (item->tray->handlers.on_quit) item->tray->handlers.on_quit();
    return;
  }
  if (item->tray->handlers.on_item) item->tray->handlers.on_item(item->id);
}

// The signal connection owns the ItemData: GLib calls the lambda to delete it once the handler is
// disconnected or the widget goes away.
gulong connect_item(GtkWidget* widget, GtkTrayImpl* tray, std::string id) {
  auto* data = new ItemData{tray, std::move(id)};
  return g_signal_connect_data(widget, "activate", G_CALLBACK(on_activate), data,
                               [](gpointer d, GClosure*) { delete static_cast<ItemData*>(d); },
                               GConnectFlags(0));
}

}  // namespace

// Empty when the icon cannot be made or encoded; in the second case the buffer may still be null,
// which g_free accepts.
std::string app_icon_png() {
  GdkPixbuf* icon = make_icon();
  if (icon == nullptr) return {};
  gchar* buffer = nullptr;
  gsize size = 0;
  std::string out;
  if (gdk_pixbuf_save_to_buffer(icon, &buffer, &size, "png", nullptr, nullptr)) out.assign(buffer, size);
  g_free(buffer);
  g_object_unref(icon);
  return out;
}

Result<std::unique_ptr<Tray>> Tray::build(bool launch_checked, TrayHandlers handlers) {
  auto tray = std::make_unique<GtkTrayImpl>();
  tray->handlers = std::move(handlers);
  // Moving the unique_ptr out at the end leaves the object at the same address, so this pointer
  // stays good in every ItemData.
  GtkTrayImpl* self = tray.get();

  GtkWidget* settings = gtk_menu_item_new_with_label("Settings\xE2\x80\xA6");
  self->hide_item = gtk_check_menu_item_new_with_label("Hide pebblers");
  self->launch_item = gtk_check_menu_item_new_with_label("Launch at login");
  // Set before the handlers are connected, so the first mark does not call on_item.
  gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(self->launch_item), launch_checked ? TRUE : FALSE);
  GtkWidget* separator = gtk_separator_menu_item_new();
  GtkWidget* quit = gtk_menu_item_new_with_label("Quit Pebbbblers");
  self->menu = gtk_menu_new();
  // A new menu's reference is floating; sinking it makes the tray an owner of the menu, whichever
  // icon shows it.
  g_object_ref_sink(self->menu);
  for (GtkWidget* item : {settings, self->hide_item, self->launch_item, separator, quit}) {
    gtk_menu_shell_append(GTK_MENU_SHELL(self->menu), item);
  }
  connect_item(settings, self, std::string(kTraySettings));
  self->hide_signal = connect_item(self->hide_item, self, std::string(kTrayHide));
  self->launch_signal = connect_item(self->launch_item, self, std::string(kTrayLaunch));
  connect_item(quit, self, "quit");
  gtk_widget_show_all(self->menu);

  GdkPixbuf* icon = make_icon();
  if (icon == nullptr) return make_error("a bundled window icon for the tray");
  gtk_window_set_default_icon(icon);
  Result<std::string> folder = write_icon_folder(icon);
  g_object_unref(icon);
  if (!folder) return make_error(folder.error());

  // Loaded before the bus check, so a missing library ends build even where the status icon would
  // be used.
  Result<Indicator> lib = load_indicator();
  if (!lib) return make_error(lib.error());
  if (!session_bus_reachable()) {
    self->status_icon = make_status_icon(*folder + "/pebbbblers-tray.png", self->menu);
    return std::unique_ptr<Tray>(std::move(tray));
  }
  // Category 0 is "application status"; status 1 is "active".
  self->indicator = lib->make("pebblers", "pebbbblers-tray", 0, folder->c_str());
  if (self->indicator == nullptr) return make_error("the tray icon could not be made");
  if (lib->set_title) lib->set_title(self->indicator, "Pebbbblers");
  lib->set_menu(self->indicator, GTK_MENU(self->menu));
  // Made active last, when title and menu are in place.
  lib->set_status(self->indicator, 1);
  return std::unique_ptr<Tray>(std::move(tray));
}

}  // namespace pebbbblers::shell
