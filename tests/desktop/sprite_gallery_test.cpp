// The built-in overlay page's gallery of every character and mood, drawn in
// a real overlay window; the screenshots are kept for looking at.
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

// How many pixels differ between two shots.
long pixels_changed(const std::string& a, const std::string& b) {
  std::string out = run_command("compare -metric AE '" + a + "' '" + b + "' null:");
  return std::atol(out.c_str());
}

class GalleryTest : public DesktopTest {
 protected:
  std::string shot(const std::string& name) {
    std::filesystem::create_directories(PEBBBBLERS_ARTIFACTS_DIR);
    std::string path = std::string(PEBBBBLERS_ARTIFACTS_DIR) + "/" + name;
    std::filesystem::remove(path);
    return path;
  }

  // Opens the gallery, waits for the title it reports and for every row to
  // be drawn, and takes two shots some frames apart.
  void draw_gallery(const std::string& want_title, const std::string& first, const std::string& second,
                    bool reduced_motion) {
    run(
        [&](GtkShell& shell, StubDispatcher&) {
          if (reduced_motion) {
            // The desktop's "no animations" setting, which WebKit maps to the page's preference.
            ASSERT_TRUE(shell.run_on_main([] {
              g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, nullptr);
            }).ok());
          }
          WindowSpec spec = overlay_spec("overlay-gallery", "/overlay?gallery");
          spec.geometry = PhysicalRect{0, 0, 1000, 420};
          ASSERT_TRUE(shell.create_window(spec).ok());
          std::string title = wait_for_title(shell, "overlay-gallery", want_title);
          ASSERT_EQ(title, want_title);
          auto take = [&](const std::string& path) {
            int status = -1;
            std::string out = run_command(
                "import -display " + display() + " -window root -crop 1000x420+0+0 +repage '" + path + "'", &status);
            EXPECT_EQ(status, 0) << out;
            return status == 0;
          };
          // The title comes before the frames are painted, later on a busy
          // machine: every row's body colour shows once they are.
          wait_until(
              [&] {
                if (!take(first)) return false;
                for (const char* body : {"D97757", "5E9E96", "9A86C6", "C9A74A"})
                  if (pixels_of(first, body) <= 1000) return false;
                return true;
              },
              std::chrono::seconds(60));
          // Let some frames step between the shots.
          std::this_thread::sleep_for(std::chrono::milliseconds(700));
          ASSERT_TRUE(take(second));
          if (!reduced_motion) return;
          // Held still, once everything is drawn: on a busy machine the sleep
          // marks have come a few frames after the rows.
          wait_until(
              [&] {
                if (pixels_changed(first, second) == 0) return true;
                std::filesystem::copy_file(second, first, std::filesystem::copy_options::overwrite_existing);
                std::this_thread::sleep_for(std::chrono::milliseconds(700));
                return take(second) && pixels_changed(first, second) == 0;
              },
              std::chrono::seconds(30));
        },
        pebbbblers_real_pages);
  }
};

TEST_F(GalleryTest, OverlayGalleryDrawsEveryCharacterInEveryMood) {
  std::string a = shot("overlay-sprite-gallery.png");
  std::string b = shot("overlay-sprite-gallery-later.png");
  draw_gallery("gallery:ready", a, b, false);
  ASSERT_TRUE(std::filesystem::exists(a));
  ASSERT_TRUE(std::filesystem::exists(b));
  // Each row is one palette colour's character: its body colour must show.
  for (const char* body : {"D97757", "5E9E96", "9A86C6", "C9A74A"}) EXPECT_GT(pixels_of(a, body), 1000) << body;
  // Eyes and ink.
  EXPECT_GT(pixels_of(a, "FAF9F5"), 500);
  EXPECT_GT(pixels_of(a, "141413"), 500);
  // The sprites step and the sleep marks drift.
  EXPECT_GT(pixels_changed(a, b), 500);
}

TEST_F(GalleryTest, ReducedMotionHoldsEverySpriteStill) {
  std::string a = shot("overlay-sprite-gallery-still.png");
  std::string b = shot("overlay-sprite-gallery-still-later.png");
  draw_gallery("gallery:ready:still", a, b, true);
  ASSERT_TRUE(std::filesystem::exists(b));
  EXPECT_GT(pixels_of(a, "D97757"), 1000);
  EXPECT_EQ(pixels_changed(a, b), 0);
}

}  // namespace
}  // namespace pebbbblers::desktop_testing
