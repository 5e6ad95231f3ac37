#pragma once
// The one web context every window's view shares: the built-in pages'
// scheme, the settings, and the bridge script put into every page. WebKit
// starts its helper processes with the first context, so it is made only
// when a window first needs it.
#include <webkit2/webkit2.h>

#include "app/app_config.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/pages.hpp"

namespace pebbbblers {

class WebContext {
 public:
  WebContext(const AppConfig& config, const PageSet& pages, bool developer_extras)
      : config_(config), pages_(pages), developer_extras_(developer_extras) {}

  // Main thread.
  void ensure();
  WebKitWebContext* context() const { return context_.get(); }
  WebKitSettings* settings() const { return settings_.get(); }
  WebKitUserScript* bridge() const { return bridge_.get(); }
  void reset();

 private:
  static void on_request(WebKitURISchemeRequest* request, gpointer self);

  const AppConfig& config_;
  const PageSet& pages_;
  bool developer_extras_;
  GRef<WebKitWebContext> context_;
  GRef<WebKitSettings> settings_;
  GRef<WebKitUserScript, webkit_user_script_unref> bridge_;
};

}  // namespace pebbbblers
