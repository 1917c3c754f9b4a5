#include "XScreen.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "vlm/platform/RunLoop.h"

namespace vlm::test::x {
namespace {

Display* display() {
    return gdk_x11_display_get_xdisplay(gdk_display_get_default());
}

}  // namespace

void origin(GtkWidget* widget, int& x, int& y) {
    x = y = 0;
    GtkWidget* top = gtk_widget_get_toplevel(widget);
    GdkWindow* window = gtk_widget_get_window(top);
    if (!window) return;
    gdk_window_get_origin(window, &x, &y);
    int wx = 0, wy = 0;
    if (widget != top && gtk_widget_translate_coordinates(widget, top, 0, 0, &wx, &wy)) x += wx, y += wy;
}

RGB pixel(int x, int y) {
    Display* d = display();
    XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return {};
    const unsigned long p = XGetPixel(image, 0, 0);
    RGB c{static_cast<int>((p >> 16) & 0xff), static_cast<int>((p >> 8) & 0xff), static_cast<int>(p & 0xff)};
    XDestroyImage(image);
    return c;
}

RGB pixel(GtkWidget* widget, int x, int y) {
    int ox = 0, oy = 0;
    origin(widget, ox, oy);
    return pixel(ox + x, oy + y);
}

void click(int x, int y) {
    Display* d = display();
    XTestFakeMotionEvent(d, DefaultScreen(d), x, y, CurrentTime);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XFlush(d);
}

void click(GtkWidget* widget, int x, int y) {
    int ox = 0, oy = 0;
    origin(widget, ox, oy);
    click(ox + x, oy + y);
}

void type(const std::string& text) {
    Display* d = display();
    for (char c : text) {
        const char name[2] = {c, 0};
        const KeyCode code = XKeysymToKeycode(d, XStringToKeysym(name));
        if (!code) continue;
        XTestFakeKeyEvent(d, code, True, CurrentTime);
        XTestFakeKeyEvent(d, code, False, CurrentTime);
    }
    XFlush(d);
}

bool waitFor(const std::function<bool()>& done) {
    // What another process draws wakes nothing here: a ticking timer has `done` asked again.
    auto tick = platform::RunLoop::main().scheduleRepeatingTimer(std::chrono::milliseconds(10), [] {});
    return platform::RunLoop::main().runUntil(done, platform::seconds(15));
}

}  // namespace vlm::test::x
