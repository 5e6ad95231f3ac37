/*
 * Answers one scheme request with what serve_page finds: a stream of the body with its status,
 * type and policy headers, or a not-found error when there is no page to give. The GRefs drop this
 * function's own references on return, while the objects that need the bytes and the stream hold
 * theirs.
 */
#include "shell/page_scheme.hpp"

#include <libsoup/soup.h>

#include <string>

#include "shell/gobject_ptr.hpp"

namespace pebbbblers {

void answer_page_request(WebKitURISchemeRequest* request, const PageSet& pages, const AppConfig& config) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  Result<PageResponse> page = serve_page(pages, config, uri ? uri : "");
  if (!page) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, page.error().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The bytes point into this string without copying it, so it lives on the heap and is deleted
  // with the last reference to them, which may be long after this function returns.
  auto* body = new std::string(std::move(page->body));
  GRef<GBytes, g_bytes_unref> bytes = GRef<GBytes, g_bytes_unref>::adopt(g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body));
  auto stream = GRef<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  // The length comes from the bytes because page->body has been moved from.
  auto response = GRef<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get()))));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(page->status), nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), page->mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", page->csp.c_str());
  soup_message_headers_append(headers, "Content-Type", page->mime.c_str());
  // The response takes the headers over.
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace pebbbblers
