#pragma once
// The built-in pages: files compiled into the library, each stored
// brotli-compressed, looked up by path, and served with the content
// security policy.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_config.hpp"
#include "core/result.hpp"

namespace pebbbblers {

struct PageFile {
  const char* path;  // "/index.html"
  std::size_t offset;
  std::size_t compressed_size;
  std::size_t size;
};

// Made by the page embedder; files sorted by path.
struct PageSet {
  const PageFile* files;
  std::size_t count;
  const unsigned char* blob;
  // base64 SHA-256 of the start page's one inline script.
  const char* start_script_hash;
};

struct PageResponse {
  int status = 200;
  std::string mime;
  std::string csp;
  std::string body;
  std::string path;  // the stored file that answered
};

const PageFile* find_page(const PageSet& pages, std::string_view path);
Result<std::string> page_bytes(const PageSet& pages, const PageFile& file);

// "text/javascript" for scripts, so module scripts load.
std::string mime_for_path(std::string_view path);

// The path part of a request to the pages' origin: query and fragment cut,
// percent escapes decoded. None for another origin or a malformed escape.
std::optional<std::string> request_path(const AppConfig& config, std::string_view uri);

// A stored file for its exact path; any other path gets the start page with
// status 200, whose router shows the route.
Result<PageResponse> serve_page(const PageSet& pages, const AppConfig& config, std::string_view uri);

}  // namespace pebbbblers
