/*
 * Turns the rows a page sends into a GTK menu and keeps the built menus under the page's ids. Each
 * action row owns a Choice with its index and a share of the callback, so the callback lives as
 * long as a row can still call it. Replacing, closing or clearing an entry lets go of its MenuRef,
 * which ends in destroy_menu.
 */
#include "shell/page_menus.hpp"

#include <string>

#include "shell/main_jobs.hpp"

namespace pebbbblers {

namespace {

using json = nlohmann::ordered_json;
using Chosen = std::function<void(int)>;

struct Choice {
  std::shared_ptr<Chosen> chosen;
  int item = 0;
};

void on_menu_item(GtkMenuItem*, gpointer data) {
  auto* choice = static_cast<Choice*>(data);
  (*choice->chosen)(choice->item);
}

GtkWidget* text_row(const json& item) {
  // A row without usable text still becomes a row, with an empty label, so the rows after it keep
  // their places.
  std::string label = item.is_object() && item.contains("text") && item["text"].is_string()
                          ? item["text"].get<std::string>()
                          : std::string();
  // Plain text: folder names hold '_' and '<'.
  GtkWidget* row = gtk_menu_item_new();
  GtkWidget* text_label = gtk_label_new(label.c_str());
  gtk_label_set_use_markup(GTK_LABEL(text_label), FALSE);
  gtk_label_set_use_underline(GTK_LABEL(text_label), FALSE);
  gtk_widget_set_halign(text_label, GTK_ALIGN_START);
  gtk_container_add(GTK_CONTAINER(row), text_label);
  // A row is greyed out unless the page says it is enabled.
  bool enabled = item.is_object() && item.value("enabled", false) == true;
  gtk_widget_set_sensitive(row, enabled);
  return row;
}

}  // namespace

void destroy_menu(GtkWidget* menu) {
  gtk_widget_destroy(menu);
  g_object_unref(menu);
}

MenuRef build_menu(const json& items, Chosen chosen) {
  auto shared = std::make_shared<Chosen>(std::move(chosen));
  GtkWidget* menu = gtk_menu_new();
  int index = 0;
  for (const json& item : items) {
    GtkWidget* row = nullptr;
    if (item.is_object() && item.value("separator", false) == true) {
      row = gtk_separator_menu_item_new();
    } else {
      row = text_row(item);
      if (item.is_object() && item.value("action", false) == true) {
        g_signal_connect_data(row, "activate", G_CALLBACK(on_menu_item), new Choice{shared, index},
                              [](gpointer p, GClosure*) { delete static_cast<Choice*>(p); }, GConnectFlags(0));
      }
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), row);
    // Separators and plain rows count too, so the index is the place in the page's own array: in
    // text, separator, text the last row is 2.
    ++index;
  }
  gtk_widget_show_all(menu);
  // The floating reference becomes the menu's owner's.
  return MenuRef::adopt(GTK_WIDGET(g_object_ref_sink(menu)));
}

// A full page may still replace a menu: with 32 stored, an id among them passes and a new one is
// refused.
bool PageMenus::has_room_for(double id) const { return menus_.size() < kMaxPerPage || menus_.count(id) != 0; }

void PageMenus::put(double id, MenuRef menu) { menus_[id] = std::move(menu); }

GtkWidget* PageMenus::find(double id) const {
  auto it = menus_.find(id);
  return it == menus_.end() ? nullptr : it->second.get();
}

void PageMenus::close(double id) { menus_.erase(id); }

void PageMenus::clear() {
  main_thread_only("a page's menus were dropped");
  menus_.clear();
}

}  // namespace pebbbblers
