#pragma once
// The WebKit platform's screen: one GTK widget that shows what the host's screen shows, either in
// a toplevel window of the platform's own (the player, the demo) or packed by a GTK host into its
// own window (screenWidget()).
//
// Standalone, the window has the screen's size in points, turned for the status-bar orientation
// (landscape orientations give a landscape window). Embedded, the screen is as big as the
// allocation the host's layout gives the widget: a new allocation sets the screen's bounds (upright
// for the interface orientation) and the key window's frame, and posts
// kScreenDidChangeBoundsNotification, from the main run loop. Either way the widget shows the
// application's key window (when it is not hidden) upright: the portrait screen turned by the
// inverse of the interface orientation's rotation, which undoes the rotation the top-level views
// get. Above everything, the status bar (when shown) is drawn along the top edge, as thick as the
// application says, in its style.
//
// The view tree is drawn with platform/ui/ViewDrawing.h. Each web view whose view is in the key
// window and drawn (neither it nor an ancestor hidden or below alpha 0.01) has its WebKitWebView
// placed in the window at its frame: the box around its turned corners, in window pixels, with
// the product of the alphas as the widget's opacity. GTK cannot turn a widget, so a web view whose
// total rotation (its own, its ancestors' and the screen's) is not a whole number of turns shows
// its page upright in that box. The page shows only where the window and the ancestors that clip
// to their bounds (the boxes around their turned bounds) let it; a page with nothing left to show
// goes back to its offscreen window and runs on there. Views painted after a web view are drawn
// in a transparent layer above its widget, so the tree's order holds on screen. Other web views go
// back to their offscreen windows, at their views' sizes.
//
// Changes of the tree (View::setTreeChangeHandler), of the key window and of the status bar ask
// for one update, posted to the main run loop, however many changes a turn of the loop makes; an
// update places the web views and redraws. The on-screen picture of a view's content (a label's
// text, an image) is read from the tree whenever GTK draws.
//
// Stacking. Each shown page keeps one slot (a GtkFixed holding its engine widget, and a drawn
// layer above it with the tree's views painted after it) for as long as it stays shown, and the
// slots are stacked in the overlay in the tree's painting order, so the screen shows pages and
// drawn views in the tree's order however they move (a page is never moved between slots: a
// moved engine widget shows nothing until the engine paints it again).
//
// Input. The drawn layers have no window of their own and pass every event through. A press on
// the screen is decided first (capture phase) by the tree's hit test, as a touch is: when it hits
// a web view's view (or a view inside one) the engine's widget under the pointer gets the press
// and its release, and the page sees mousedown, mouseup and click in the frame under the pointer;
// when it hits a control (at or above the view hit, below any web view's view) the release taps
// the control (Control::tap, from the main run loop) when the pointer is still on it; anything
// else (another drawn view, or nothing: a touch passed through to the host) keeps the press from
// every page, and so does a press on the status bar (drawn above everything). Keys go to the
// focused widget, so a page field that took the focus gets them. The
// hit test may ask a page (an ad that passes touches on): input arriving while the main context
// is iterated for a page (WebKitWebViewImpl::isInNestedWait) is held and handed over in order
// once the wait is over, through GDK's event handler, which the display installs (a host that
// sets its own handler after install() takes this away).
//
// Snapshots are drawn by this code (not read back from the screen), so they work under any
// display: the tree as above with each placed web view's snapshot (WebKitWebViewImpl::snapshot)
// drawn at its place, in the tree's order, turned with its view.
//
// Main thread only.

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vlm/VLMGeometry.h"
#include "vlm/platform/RunLoop.h"

typedef struct _GtkWidget GtkWidget;
typedef union _GdkEvent GdkEvent;
typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace vlm::platform {
class View;
class Window;
}  // namespace vlm::platform

namespace vlm::platform::headless {
class HeadlessScreen;
class HeadlessApplication;
}  // namespace vlm::platform::headless

namespace vlm::platform::webkit {

class WebKitWebViewImpl;

class WebKitDisplay {
  public:
    // The live web views to place, oldest first.
    using WebViewList = std::function<std::vector<std::shared_ptr<WebKitWebViewImpl>>()>;

    WebKitDisplay(headless::HeadlessScreen& screen, headless::HeadlessApplication& application,
                  WebViewList webViews);
    ~WebKitDisplay();
    WebKitDisplay(const WebKitDisplay&) = delete;
    WebKitDisplay& operator=(const WebKitDisplay&) = delete;

    // Asks for an update (see the header comment); several calls in a turn make one.
    void setNeedsUpdate();
    // Updates now: the window is made and shown on the first update.
    void update();
    // Updates now when an update is asked for and not done yet (a web view about to talk to its
    // page calls it, so the page has its frame's size).
    void updateIfNeeded() {
        if (updatePosted_) update();
    }

    // The window dialogs sit on: the platform's own toplevel (made on first use), or, once the
    // screen is embedded, the host's window that holds it (null while it is in none).
    GtkWidget* gtkWindow();
    // The screen as a widget for a host to pack into its own window (see the header comment).
    // Owned by the display; the host's container holds a reference while the widget is in it.
    // From the first call on, the platform opens no toplevel of its own (one already open is
    // closed and gives the screen up), and the screen's size is the widget's allocation.
    GtkWidget* screenWidget();
    // The window's size in points as it stands for the status-bar orientation.
    VLMSize displaySize() const;

    // The window as shown (turned, with the status bar), `scale` pixels per point, as PNG bytes;
    // empty when it cannot be made.
    std::string windowPNG(float scale);
    // The key window in its own (portrait) coordinates without the status bar, at `scale`: what a
    // screen capture shows. Null when there is no key window or it has no area. Caller owns it.
    cairo_surface_t* keyWindowSurface(float scale);

    // Where the engine's widget of `webView` sits in the window (window points), when placed.
    std::optional<VLMRect> placedFrame(const WebKitWebViewImpl& webView) const;

  private:
    struct Slot;
    struct Placement;
    class Layers;
    friend struct DisplaySignals;

    void ensureScreen();
    void ensureWindow();
    void allocated(int width, int height);
    void applyAllocatedSize();
    void holdEvent(const GdkEvent* event);
    void replayHeldEvents();
    std::vector<Placement> placements(const std::shared_ptr<Window>& window) const;
    // The portrait screen's coordinates to the window's (turned for the orientation).
    void applyDisplayTransform(cairo_t* cr) const;
    bool isWebView(const View& view) const;
    void drawLayer(cairo_t* cr, int layer, bool topmost);
    void drawStatusBar(cairo_t* cr) const;
    // Whether `y` (screen points) falls on the status bar as drawn.
    bool isOnStatusBar(double y) const;
    void drawTree(cairo_t* cr, const View& top, bool withSnapshots);
    std::shared_ptr<View> hitView(double x, double y) const;

    headless::HeadlessScreen& screen_;
    headless::HeadlessApplication& application_;
    WebViewList webViews_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    bool updatePosted_ = false;
    GtkWidget* window_ = nullptr;         // the platform's own toplevel, when not embedded
    GtkWidget* screen_widget_ = nullptr;  // the screen (the overlay below), one reference ours
    bool embedded_ = false;
    GtkWidget* overlay_ = nullptr;
    GtkWidget* baseLayer_ = nullptr;
    VLMSize shownSize_;
    std::vector<std::unique_ptr<Slot>> slots_;
    std::vector<Slot*> stacking_;  // the slots as the overlay stacks them, bottom first
    int usedSlots_ = 0;
    std::vector<std::pair<const WebKitWebViewImpl*, VLMRect>> placed_;
    std::shared_ptr<View> pressed_;
    std::deque<GdkEvent*> heldEvents_;  // input held during a wait for a page, ours
    bool replayPosted_ = false;
};

}  // namespace vlm::platform::webkit
