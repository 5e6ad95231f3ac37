#pragma once
// A page's native menus: built from the rows the page sends, each kept under
// the page's id for it until it is replaced, closed, or the page goes.
#include <gtk/gtk.h>

#include <cstddef>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>

#include "shell/gobject_ptr.hpp"

namespace pebbbblers {

// A menu is destroyed as well as let go: GTK keeps a popped-up menu alive.
void destroy_menu(GtkWidget* menu);
using MenuRef = GRef<GtkWidget, destroy_menu>;

// Rows of plain text or separators; `chosen` hears the index of an action
// row the user picks.
MenuRef build_menu(const nlohmann::ordered_json& items, std::function<void(int item)> chosen);

class PageMenus {
 public:
  // A page cannot pile up menus without bound.
  static constexpr std::size_t kMaxPerPage = 32;

  bool has_room_for(double id) const;
  // Replaces the menu of that id, if there was one.
  void put(double id, MenuRef menu);
  GtkWidget* find(double id) const;
  void close(double id);
  void clear();

 private:
  std::map<double, MenuRef> menus_;
};

}  // namespace pebbbblers
