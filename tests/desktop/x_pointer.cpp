/*
 * Fakes pointer motion and left-button presses through XTest on GDK's default display, flushing
 * after each event so it reaches the server at once.
 */
#include "x_pointer.h"

#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

namespace sonterra::platform::test {

namespace {
Display* display() { return gdk_x11_display_get_xdisplay(gdk_display_get_default()); }
}  // namespace

void pointer_move(int x, int y) {
    // Screen number -1 makes XTest move the pointer on its current screen.
    XTestFakeMotionEvent(display(), -1, x, y, CurrentTime);
    XFlush(display());
}

void pointer_button(bool pressed) {
    XTestFakeButtonEvent(display(), 1, pressed ? True : False, CurrentTime);
    XFlush(display());
}

}  // namespace sonterra::platform::test
