/* The overlay benchmark's yardstick: a bare WebKit window at the bottom of
 * the screen, as large as the overlay's strip, drawing the same scene with
 * canvases and nothing else.
 *   reference_page sleeping|walking|blank COUNT SETTLE_S PERIOD_S
 * sleeping: COUNT sprites with two drifting sleep marks, redrawn 8 times a
 * second; walking: COUNT sprites crossing the strip at 30 frames a second,
 * their frame changing every 100 ms; blank: an empty page. After SETTLE_S it
 * counts the page's frames for PERIOD_S and prints "fps N", then stays up
 * until it is killed. Plain C but for the app's renderer choice, which it
 * takes from the shell. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <webkit2/webkit2.h>

#include "shell/gtk_shell.hpp"
#include "shell/web_renderer.hpp"

static const char *page =
    "<!doctype html><html><body style='margin:0;background:transparent;overflow:hidden'><script>\n"
    "const [scene, count] = [SCENE, COUNT];\n"
    "let frames = 0;\n"
    "const sprite = (c, f) => { const g = c.getContext('2d'); g.clearRect(0, 0, c.width, c.height);\n"
    "  const s = c.width / 32;\n"
    "  for (let y = 8; y < 31; y++) for (let x = 4; x < 28; x += 3) {\n"
    "    g.fillStyle = ['#6d3c2c', '#D97757', '#e4a089'][(x + y + f) % 3];\n"
    "    g.fillRect(Math.round(x * s), Math.round(y * s), Math.round(3 * s), Math.round(s)); } };\n"
    "const make = (w, h) => { const c = document.createElement('canvas'); c.width = w; c.height = h;\n"
    "  c.style.position = 'absolute'; c.style.bottom = '0'; document.body.appendChild(c); return c; };\n"
    "if (scene === 'sleeping') {\n"
    "  const shown = [];\n"
    "  const clouds = [];\n"
    "  for (let i = 0; i < count; i++) { const c = make(90, 110); c.style.left = (200 + i * 600) + 'px'; shown.push(c);\n"
    "    const k = make(240, 50); k.style.left = (120 + i * 600) + 'px'; k.style.bottom = '110px'; clouds.push(k); }\n"
    "  const t0 = performance.now();\n"
    "  setInterval(() => { const t = performance.now() - t0; frames++;\n"
    "    for (const k of clouds) { const g = k.getContext('2d'); g.clearRect(0, 0, 240, 50);\n"
    "      g.shadowColor = '#14141338'; g.shadowBlur = 3; g.shadowOffsetY = 2; g.fillStyle = '#E3E1DB';\n"
    "      g.beginPath(); g.ellipse(120, 22, 112, 16, 0, 0, 2 * Math.PI); g.fill(); g.shadowBlur = 0; g.shadowOffsetY = 0;\n"
    "      g.fillStyle = '#44423E'; g.font = 'italic 12px monospace'; const line = 'a nap between commits';\n"
    "      for (let j = 0; j < line.length; j++) { const p = ((t + 140 * j) % 2000) / 2000;\n"
    "        g.fillText(line[j], 40 + 7.2 * j, 27 - Math.round(2 * Math.sin(p * Math.PI))); } }\n"
    "    for (const c of shown) { const g = c.getContext('2d'); g.clearRect(0, 0, 90, 110);\n"
    "      const shrink = Math.round(52 * 0.07 * Math.abs(Math.sin(t / 2600 * Math.PI)));\n"
    "      g.save(); g.translate(0, 58 + shrink); g.scale(54 / 32, (52 - shrink) / 31);\n"
    "      for (let y = 8; y < 31; y++) for (let x = 4; x < 28; x += 3) {\n"
    "        g.fillStyle = ['#6d3c2c', '#D97757', '#e4a089'][(x + y) % 3]; g.fillRect(x, y, 3, 1); }\n"
    "      g.restore();\n"
    "      for (const [d, r] of [[0, 60], [1200, 72]]) { const p = ((t - d + 2400) % 2400) / 2400;\n"
    "        g.globalAlpha = p < 0.3 ? p / 0.3 : 1 - (p - 0.3) / 0.7; g.fillStyle = '#faf9f5';\n"
    "        g.shadowColor = '#14141399'; g.shadowBlur = 2; g.shadowOffsetY = 1;\n"
    "        g.font = Math.round(11 * (0.7 + 0.4 * p)) + 'px monospace';\n"
    "        g.fillText(d ? 'Z' : 'z', r + Math.round(10 * p), 50 - Math.round(22 * p)); g.globalAlpha = 1; g.shadowBlur = 0; } } }, 125);\n"
    "} else if (scene === 'walking') {\n"
    "  const shown = [];\n"
    "  for (let i = 0; i < count; i++) { const c = make(54, 52); shown.push(c); sprite(c, 0); }\n"
    "  let last = 0, frame = 0;\n"
    "  const step = (ts) => { requestAnimationFrame(step); if (ts - last < 1000 / 30 - 4) return; last = ts; frames++;\n"
    "    const f = Math.floor(ts / 100);\n"
    "    shown.forEach((c, i) => { if (f !== frame) sprite(c, f + i);\n"
    "      c.style.transform = 'translateX(' + (((ts / 1000) * 40 + i * 230) % 1860).toFixed(1) + 'px)'; });\n"
    "    frame = f; };\n"
    "  requestAnimationFrame(step);\n"
    "}\n"
    "setInterval(() => (document.title = String(frames)), 200);\n"
    "</script></body></html>";

static long frames_at(WebKitWebView *view) {
  const char *title = webkit_web_view_get_title(view);
  return title ? atol(title) : 0;
}

static WebKitWebView *view;
static long first;
static int period;

static gboolean report(gpointer data) {
  (void)data;
  printf("fps %.1f\n", (double)(frames_at(view) - first) / period);
  fflush(stdout);
  return G_SOURCE_REMOVE;
}

static gboolean begin(gpointer data) {
  (void)data;
  first = frames_at(view);
  g_timeout_add_seconds(period, report, NULL);
  return G_SOURCE_REMOVE;
}

int main(int argc, char **argv) {
  if (argc < 5) return 2;
  // The renderer the app would pick here, by the app's own decision.
  pebbbblers::choose_gdk_backend();
  pebbbblers::choose_web_renderer();
  gtk_init(&argc, &argv);
  const char *scene = argv[1];
  period = atoi(argv[4]);
  GtkWidget *win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GdkScreen *screen = gtk_widget_get_screen(win);
  GdkVisual *rgba = gdk_screen_get_rgba_visual(screen);
  if (rgba) gtk_widget_set_visual(win, rgba);
  gtk_widget_set_app_paintable(win, TRUE);
  gtk_window_set_decorated(GTK_WINDOW(win), FALSE);
  const int height = strcmp(scene, "sleeping") == 0 ? 200 : 140;
  gtk_widget_set_size_request(win, 1920, height);
  gtk_window_move(GTK_WINDOW(win), 0, 1080 - height);
  view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  GdkRGBA clear = {0, 0, 0, 0};
  webkit_web_view_set_background_color(view, &clear);
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
  GString *html = g_string_new(page);
  char quoted[64];
  snprintf(quoted, sizeof quoted, "'%s'", scene);
  g_string_replace(html, "SCENE", quoted, 1);
  g_string_replace(html, "COUNT", argv[2], 1);
  webkit_web_view_load_html(view, html->str, "about:blank");
  gtk_widget_show_all(win);
  g_timeout_add_seconds(atoi(argv[3]), begin, NULL);
  gtk_main();
  return 0;
}
