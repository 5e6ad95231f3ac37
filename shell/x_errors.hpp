#pragma once
// Another client may destroy one of the app's windows (xdotool
// windowclose, a window manager that destroys instead of closing) while
// requests on it, and on what is drawn from it, are still on their way; GDK's
// own handler ends the process for any error it was not told to expect.
// Errors on the app's own resources (those its connection named: windows,
// pixmaps, pictures) are logged and the app goes on; GTK then forgets a
// destroyed window. Errors on other clients' resources, which GDK traps
// where it expects them, still go to GDK's handler.

namespace pebbbblers {

// Once per process, after gtk_init, on X11 only.
void trap_x_errors_on_own_windows();

}  // namespace pebbbblers
