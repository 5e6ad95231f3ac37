/*
 * Builds and drops the shared WebKit objects as one set: ensure makes context, settings and bridge
 * script together, the accessors hand them out, and reset releases them. Before ensure and after
 * reset the accessors hold null. Requests for the app's scheme come back through on_request.
 */
#include "shell/web_context.hpp"

#include <string>

#include "shell/page_scheme.hpp"

namespace pebbbblers {

// The page end of the bridge (shell/page_bridge.js), compiled in.
extern const char* const kPageBridgeScript;

void WebContext::on_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* web = static_cast<WebContext*>(self);
  answer_page_request(request, web->pages_, web->config_);
}

void WebContext::ensure() {
  // The context stands for the whole set, so repeated calls do nothing and a call after reset
  // builds it again.
  if (context_) return;
  context_ = GRef<WebKitWebContext>::adopt(webkit_web_context_new_ephemeral());
  webkit_web_context_set_cache_model(context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // WebKit keeps this bare pointer for on_request, so the WebContext must outlive the context.
  webkit_web_context_register_uri_scheme(context_.get(), config_.scheme.c_str(), on_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, config_.scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, config_.scheme.c_str());

  settings_ = GRef<WebKitSettings>::adopt(webkit_settings_new());
  webkit_settings_set_enable_developer_extras(settings_.get(), developer_extras_);
  webkit_settings_set_javascript_can_open_windows_automatically(settings_.get(), FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings_.get(), FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings_.get(), FALSE);

  // Limits the bridge to pages of the app's own origin.
  const std::string allow = config_.origin + "/*";
  const gchar* allow_list[] = {allow.c_str(), nullptr};
  bridge_ = GRef<WebKitUserScript, webkit_user_script_unref>::adopt(
      webkit_user_script_new(kPageBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr));
}

void WebContext::reset() {
  bridge_.reset();
  settings_.reset();
  context_.reset();
}

}  // namespace pebbbblers
