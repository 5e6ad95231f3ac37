/*
 * Serves files packed into the program: request_path turns an address into a path, find_page looks
 * it up, page_bytes unpacks it, and serve_page adds the type and the content policy. A path that
 * names no stored file gets the start page with status 200. Errors are left for addresses outside
 * the origin, escapes that cannot be read, a missing start page and damaged data.
 */
#include "shell/pages.hpp"

#include <brotli/decode.h>
#include <glib.h>

#include <algorithm>
#include <cstring>
#include <optional>

namespace pebbbblers {

namespace {

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace

const PageFile* find_page(const PageSet& pages, std::string_view path) {
  const PageFile* end = pages.files + pages.count;
  // The binary search needs the table sorted by path in byte order; out of order, stored files
  // would be missed.
  const PageFile* it = std::lower_bound(pages.files, end, path,
                                        [](const PageFile& f, std::string_view p) { return std::string_view(f.path) < p; });
  if (it == end || std::string_view(it->path) != path) return nullptr;
  return it;
}

Result<std::string> page_bytes(const PageSet& pages, const PageFile& file) {
  std::string out(file.size, '\0');
  // Goes in as the room in the buffer and comes out as the bytes written. Data that unpacks to
  // more than file.size fails in the decoder, and less fails the comparison after it.
  std::size_t size = file.size;
  if (BrotliDecoderDecompress(file.compressed_size, pages.blob + file.offset, &size,
                              reinterpret_cast<uint8_t*>(out.data())) != BROTLI_DECODER_RESULT_SUCCESS ||
      size != file.size)
    return make_error(std::string("the built-in file ") + file.path + " is damaged");
  return out;
}

std::string mime_for_path(std::string_view path) {
  static const struct {
    const char* ext;
    const char* mime;
  } table[] = {
      {".html", "text/html"},  {".js", "text/javascript"}, {".mjs", "text/javascript"},
      {".css", "text/css"},    {".json", "application/json"}, {".png", "image/png"},
      {".svg", "image/svg+xml"}, {".woff2", "font/woff2"},  {".woff", "font/woff"},
      {".txt", "text/plain"},  {".ico", "image/x-icon"},   {".wav", "audio/wav"},
      {".webp", "image/webp"}, {".jpg", "image/jpeg"},     {".map", "application/json"},
  };
  // Only the last segment counts, and it needs a name before the extension: "/a/b.css" is
  // text/css, while "/a/.css" falls through to the default.
  std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  for (const auto& row : table)
    if (ends_with(name, row.ext) && name.size() > std::strlen(row.ext)) return row.mime;
  return "application/octet-stream";
}

std::optional<std::string> request_path(const AppConfig& config, std::string_view uri) {
  if (uri.compare(0, config.origin.size(), config.origin) != 0) return std::nullopt;
  std::string_view rest = uri.substr(config.origin.size());
  if (!rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#') return std::nullopt;
  // The query and fragment go before unescaping, so an escaped question mark stays part of the
  // path: "/a%3Fb?c" becomes "/a?b".
  std::size_t cut = rest.find_first_of("?#");
  if (cut != std::string_view::npos) rest = rest.substr(0, cut);
  std::string path;
  // The bare origin, or one followed directly by a query or fragment, becomes "/".
  if (rest.empty() || rest.front() != '/') path.push_back('/');
  // GLib's reading of escapes; bytes, so an escaped NUL stays in the path
  // (and matches no stored file) instead of failing the request.
  const std::string escaped(rest);
  GBytes* bytes = g_uri_unescape_bytes(escaped.c_str(), static_cast<gssize>(escaped.size()), nullptr, nullptr);
  if (bytes == nullptr) return std::nullopt;
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  // GLib may give a null pointer for empty bytes, which append must not be handed.
  path.append(data == nullptr ? "" : data, data == nullptr ? 0 : size);
  g_bytes_unref(bytes);
  return path;
}

Result<PageResponse> serve_page(const PageSet& pages, const AppConfig& config, std::string_view uri) {
  std::optional<std::string> path = request_path(config, uri);
  if (!path) return make_error("not a built-in page: " + std::string(uri));
  // Stored paths are C strings and end at their first NUL, so a path holding one can match nothing
  // and goes to the start page.
  const PageFile* file = path->find('\0') == std::string::npos ? find_page(pages, *path) : nullptr;
  if (file == nullptr) file = find_page(pages, "/index.html");
  if (file == nullptr) return make_error("the built-in pages have no start page");
  Result<std::string> body = page_bytes(pages, *file);
  if (!body) return make_error(body.error());
  PageResponse r;
  r.status = 200;
  r.path = file->path;
  r.mime = mime_for_path(r.path);
  // The choice goes by the file served, not the path asked for, so a fallback to the start page
  // also gets the policy made with its script hash.
  r.csp = r.path == "/index.html" ? csp_for_start_page(config, pages.start_script_hash) : config.csp;
  r.body = std::move(*body);
  return r;
}

}  // namespace pebbbblers
