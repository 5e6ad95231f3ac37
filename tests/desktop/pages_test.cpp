// The built-in page table and its serving, without a display.
#include "shell/pages.hpp"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "tests/desktop/desktop_harness.hpp"

namespace pebbbblers {
extern const PageSet pebbbblers_real_pages;
namespace {

TEST(Pages, ServesStoredFilesExactlyAndTheStartPageForEverythingElse) {
  const AppConfig config = make_app_config();
  const std::string start_csp = csp_for_start_page(config, pebbbblers_test_pages.start_script_hash);
  struct Case {
    const char* uri;
    const char* served;
    const char* mime;
  } cases[] = {
      {"pebblers://localhost/app.js", "/app.js", "text/javascript"},
      {"pebblers://localhost/app.js?v=2#top", "/app.js", "text/javascript"},
      {"pebblers://localhost/%61pp.js", "/app.js", "text/javascript"},
      {"pebblers://localhost/style.css", "/style.css", "text/css"},
      {"pebblers://localhost/index.html", "/index.html", "text/html"},
      {"pebblers://localhost/", "/index.html", "text/html"},
      {"pebblers://localhost", "/index.html", "text/html"},
      {"pebblers://localhost/overlay", "/index.html", "text/html"},
      {"pebblers://localhost/settings/", "/index.html", "text/html"},
      {"pebblers://localhost/App.js", "/index.html", "text/html"},
      {"pebblers://localhost//app.js", "/index.html", "text/html"},
      {"pebblers://localhost/app.js%00.png", "/index.html", "text/html"},
      {"pebblers://localhost/../app.js", "/index.html", "text/html"},
      {"pebblers://localhost/app.js%3Fx", "/index.html", "text/html"},
  };
  for (const auto& c : cases) {
    Result<PageResponse> r = serve_page(pebbbblers_test_pages, config, c.uri);
    ASSERT_TRUE(r.ok()) << c.uri << ": " << r.error();
    EXPECT_EQ(r->status, 200) << c.uri;
    EXPECT_EQ(r->path, c.served) << c.uri;
    EXPECT_EQ(r->mime, c.mime) << c.uri;
    EXPECT_EQ(r->csp, r->path == "/index.html" ? start_csp : config.csp) << c.uri;
  }
  Result<PageResponse> index = serve_page(pebbbblers_test_pages, config, "pebblers://localhost/");
  ASSERT_TRUE(index.ok());
  EXPECT_NE(index->body.find("import(\"/app.js\")"), std::string::npos);
  EXPECT_NE(start_csp.find("default-src 'self' 'sha256-"), std::string::npos);
}

// The built pages keep their icon, a PNG, and link it from the start page.
TEST(Pages, TheBuiltPagesServeTheirIcon) {
  const AppConfig config = make_app_config();
  Result<PageResponse> icon = serve_page(pebbbblers_real_pages, config, "pebblers://localhost/favicon.png");
  ASSERT_TRUE(icon.ok()) << icon.error();
  EXPECT_EQ(icon->path, "/favicon.png");
  EXPECT_EQ(icon->mime, "image/png");
  EXPECT_EQ(icon->body.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  Result<PageResponse> index = serve_page(pebbbblers_real_pages, config, "pebblers://localhost/settings");
  ASSERT_TRUE(index.ok());
  EXPECT_NE(index->body.find("href=\"/favicon.png\""), std::string::npos);
}

TEST(Pages, RefusesOtherOriginsAndBrokenEscapes) {
  const AppConfig config = make_app_config();
  for (const char* uri : {"pebblers://elsewhere/app.js", "pebblers://localhostx/", "file:///etc/passwd",
                          "https://localhost/", "pebblers://localhost/%", "pebblers://localhost/%4",
                          "pebblers://localhost/%zz", ""})
    EXPECT_FALSE(serve_page(pebbbblers_test_pages, config, uri).ok()) << uri;
}

TEST(Pages, MimeByExtension) {
  struct Case {
    const char* path;
    const char* mime;
  } cases[] = {
      {"/_app/immutable/entry/start.BX3.js", "text/javascript"}, {"/a.mjs", "text/javascript"},
      {"/_app/version.json", "application/json"},               {"/favicon.png", "image/png"},
      {"/fonts/silkscreen-latin.woff2", "font/woff2"},          {"/fonts/OFL.txt", "text/plain"},
      {"/logo.svg", "image/svg+xml"},                           {"/x.css", "text/css"},
      {"/.js", "application/octet-stream"},                     {"/README", "application/octet-stream"},
      {"/a.js/b", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(mime_for_path(c.path), c.mime) << c.path;
}

// The embedder refuses a start page without exactly one inline script.
TEST(Pages, EmbedderNeedsExactlyOneInlineScript) {
  char tmpl[] = "/tmp/pebbbblers-embed-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  struct Case {
    const char* html;
    bool ok;
  } cases[] = {
      {"<html><script>boot()</script></html>", true},
      {"<html><script type=\"module\" src=\"/a.js\"></script><SCRIPT>boot()</SCRIPT></html>", true},
      {"<html><script src='/a.js'></script></html>", false},
      {"<html></html>", false},
      {"<html><script>a()</script><script>b()</script></html>", false},
      {"<html><script data-x=\"src\">a()</script><scripts></scripts></html>", true},
      {"<html><script>a()</html>", false},
  };
  for (const auto& c : cases) {
    std::ofstream(dir + "/index.html", std::ios::trunc) << c.html;
    int status = -1;
    std::string out = desktop_testing::run_command(std::string(EMBED_PAGES_EXE) + " '" + dir + "' '" + dir +
                                                       "/t.cpp' '" + dir + "/t.bin' test_pages",
                                                   &status);
    EXPECT_EQ(status == 0, c.ok) << c.html << "\n" << out;
  }
  desktop_testing::run_command("rm -rf '" + dir + "'");
}

}  // namespace
}  // namespace pebbbblers
