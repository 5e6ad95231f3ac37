// The built-in overlay page's gallery of every character and mood, drawn in
// a real overlay window; the screenshot is kept for looking at.
#include <filesystem>

#include "tests/desktop/desktop_harness.hpp"

namespace pebbbblers {
extern const PageSet pebbbblers_real_pages;
}

namespace pebbbblers::desktop_testing {
namespace {

// How many pixels of the shot have this colour.
long pixels_of(const std::string& png, const std::string& hex) {
  std::string out = run_command("convert '" + png + "' -depth 8 -format %c histogram:info:- | grep -i '#" + hex + "\\b'");
  long n = 0;
  std::sscanf(out.c_str(), " %ld:", &n);
  return n;
}

TEST_F(DesktopTest, OverlayGalleryDrawsEveryCharacterInEveryMood) {
  std::string shot = std::string(PEBBBBLERS_ARTIFACTS_DIR) + "/overlay-sprite-gallery.png";
  std::filesystem::create_directories(PEBBBBLERS_ARTIFACTS_DIR);
  std::filesystem::remove(shot);
  // Xvfb has no GPU: WebKit's DMA-BUF renderer would paint nothing there, so
  // this test (never the app) asks for its shared-memory one.
  ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
  run(
      [&](GtkShell& shell, StubDispatcher&) {
        WindowSpec spec = overlay_spec("overlay-gallery", "/overlay?gallery");
        spec.geometry = PhysicalRect{0, 0, 1000, 420};
        ASSERT_TRUE(shell.create_window(spec).ok());
        ASSERT_EQ(wait_for_title(shell, "overlay-gallery", "gallery:ready"), "gallery:ready");
        // Let a few frames step so the shot shows the animations under way.
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        int status = -1;
        std::string out = run_command("import -display " + display() + " -window root -crop 1000x420+0+0 +repage '" + shot + "'", &status);
        ASSERT_EQ(status, 0) << out;
      },
      pebbbblers_real_pages);
  ASSERT_TRUE(std::filesystem::exists(shot));
  // Each row is one palette colour's character: its body colour must show.
  for (const char* body : {"D97757", "5E9E96", "9A86C6", "C9A74A"}) EXPECT_GT(pixels_of(shot, body), 1000) << body;
  // Eyes and ink.
  EXPECT_GT(pixels_of(shot, "FAF9F5"), 500);
  EXPECT_GT(pixels_of(shot, "141413"), 500);
}

}  // namespace
}  // namespace pebbbblers::desktop_testing
