#pragma once
// Answers a request of the built-in pages' scheme from the embedded pages,
// with the content security policy.
#include <webkit2/webkit2.h>

#include "app/app_config.hpp"
#include "shell/pages.hpp"

namespace pebbbblers {

void answer_page_request(WebKitURISchemeRequest* request, const PageSet& pages, const AppConfig& config);

}  // namespace pebbbblers
