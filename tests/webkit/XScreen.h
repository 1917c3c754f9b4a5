#pragma once
// Real input and the real screen for the engine tests: pointer clicks and key strokes sent to the
// X server through XTest (as a person's would arrive, to whatever window is under the pointer),
// and the screen's pixels read back from the X server (the root window, so every window and
// dialog on top counts), not from our own drawing. Xlib stays in XScreen.cpp: its names
// (Window, Display, None) clash with ours.
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>

typedef struct _GtkWidget GtkWidget;

namespace vlm::test::x {

struct RGB {
    int r = -1, g = -1, b = -1;
    bool near(int R, int G, int B, int tolerance = 24) const {
        return std::abs(r - R) <= tolerance && std::abs(g - G) <= tolerance && std::abs(b - B) <= tolerance;
    }
};

inline std::ostream& operator<<(std::ostream& out, const RGB& c) {
    return out << "rgb(" << c.r << "," << c.g << "," << c.b << ")";
}

// Where `widget`'s top left sits on the X screen.
void origin(GtkWidget* widget, int& x, int& y);
// The X server's pixel at x, y of the screen.
RGB pixel(int x, int y);
// The pixel at x, y of `widget` (its own coordinates) as the X server shows it.
RGB pixel(GtkWidget* widget, int x, int y);
// A press and release of the first button at x, y of the screen, with the pointer moved there.
void click(int x, int y);
void click(GtkWidget* widget, int x, int y);
// Key strokes for the lower-case letters and digits of `text`.
void type(const std::string& text);
// Runs the loop until `done` answers true (15 s at most): what the X server shows follows GTK's
// drawing a few turns later.
bool waitFor(const std::function<bool()>& done);

}  // namespace vlm::test::x
