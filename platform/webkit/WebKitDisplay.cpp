#include "platform/webkit/WebKitDisplay.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <map>

#include "platform/Assert.h"
#include "platform/ui/ViewDrawing.h"
#include "platform/webkit/WebKitWebViewImpl.h"
#include "vlm/platform/NotificationCenter.h"
#include "vlm/platform/headless/HeadlessScreen.h"
#include "vlm/platform/ui/Control.h"
#include "vlm/platform/ui/View.h"
#include "vlm/platform/ui/Window.h"

namespace vlm::platform::webkit {
namespace {

struct SurfaceDeleter {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;
struct ContextDeleter {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};
using Context = std::unique_ptr<cairo_t, ContextDeleter>;

constexpr int kMaxPixels = 8192;

// Cairo hands over the PNG in pieces, so each call appends to the std::string passed as closure.
cairo_status_t appendChunk(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// An opaque image of `size` points at `scale`, or null when it would have no area or be too big.
Surface makeSurface(VLMSize size, float& scale) {
    // `scale` is corrected in place because the callers pass the same variable to cairo_scale
    // afterwards; a zero, negative, NaN or infinite scale becomes 1.
    if (!(scale > 0) || !std::isfinite(scale)) scale = 1;
    const double pw = std::ceil(static_cast<double>(size.width) * scale);
    const double ph = std::ceil(static_cast<double>(size.height) * scale);
    // Written so that NaN sizes fail too, and tested before the casts to int. Sizes round up, so
    // 100.5 points at scale 1 need 101 pixels; a side of 8193 pixels is refused.
    if (!(pw >= 1 && ph >= 1) || pw > kMaxPixels || ph > kMaxPixels) return nullptr;
    Surface surface(
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(pw), static_cast<int>(ph)));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
    return surface;
}

}  // namespace

struct WebKitDisplay::Slot {
    WebKitDisplay* display = nullptr;
    const WebKitWebViewImpl* owner = nullptr;  // the shown page it holds, or null when free
    int layer = 0;                             // the tree's layer drawn above this slot's web view
    bool pageShown = false;                    // the page is in `fixed` (not clipped away)
    GtkWidget* fixed = nullptr;
    GtkWidget* area = nullptr;
    // Where `fixed` sits in the window: the part of it the web view may show in.
    GdkRectangle shownArea{0, 0, 0, 0};
};

// One web view to show, worked out afresh by placements() for each update. `frame` is the whole
// page's box and may reach outside `clip`.
struct WebKitDisplay::Placement {
    std::shared_ptr<WebKitWebViewImpl> webView;
    VLMRect frame;  // window points
    VLMRect clip;   // window points: where the page may show (the window, less what ancestors clip)
    float alpha = 1;
};

// The GTK signal handlers.
struct DisplaySignals {
    static gboolean drawBase(GtkWidget*, cairo_t* cr, gpointer data) {
        auto* display = static_cast<WebKitDisplay*>(data);
        // Black shows wherever the tree paints nothing, or when there is no visible key window.
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_paint(cr);
        // The status bar belongs to the highest layer in use: with no slots that is this one, with
        // two slots it is the second slot's area.
        display->drawLayer(cr, 0, display->usedSlots_ == 0);
        return FALSE;
    }

    static gboolean drawSlot(GtkWidget*, cairo_t* cr, gpointer data) {
        auto* slot = static_cast<WebKitDisplay::Slot*>(data);
        slot->display->drawLayer(cr, slot->layer, slot->layer == slot->display->usedSlots_);
        return FALSE;
    }

    static gboolean childPosition(GtkOverlay*, GtkWidget* widget, GdkRectangle* allocation, gpointer data) {
        auto* display = static_cast<WebKitDisplay*>(data);
        for (const auto& slot : display->slots_) {
            // Only a slot's container gets a rectangle of its own. GTK asks for it during layout,
            // so a changed shownArea takes effect once a resize is queued.
            if (slot->fixed != widget) continue;
            *allocation = slot->shownArea;
            return TRUE;
        }
        return FALSE;  // the drawn layers fill the window
    }

    static void allocated(GtkWidget*, GdkRectangle* allocation, gpointer data) {
        static_cast<WebKitDisplay*>(data)->allocated(allocation->width, allocation->height);
    }

    static gboolean deleted(GtkWidget*, GdkEvent*, gpointer) {
        // The screen stays as long as the platform: closing the window only hides it.
        return TRUE;
    }

    static void pressed(GtkGestureMultiPress* gesture, gint, gdouble x, gdouble y, gpointer data) {
        auto* display = static_cast<WebKitDisplay*>(data);
        // The status bar is drawn over everything: what is under it is not touched.
        if (display->isOnStatusBar(y)) {
            display->pressed_.reset();
            gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_CLAIMED);
            return;
        }
        // The tree's hit test decides, as it does for a touch: it may ask the page itself (an ad
        // that passes touches on), so input that arrives meanwhile is held (see holdsEvent).
        auto hit = display->hitView(x, y);
        std::shared_ptr<View> control;
        bool page = false;
        for (View* v = hit.get(); v; v = v->superviewPointer()) {
            if (display->isWebView(*v)) {
                page = true;
                break;
            }
            if (dynamic_cast<Control*>(v)) {
                control = v->weak_from_this().lock();
                break;
            }
        }
        if (page) {
            // The engine's own widget under the pointer takes the press, and the release with it.
            gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_DENIED);
            return;
        }
        // A control, a drawn view or nothing (the touch falls through to the host): no page below
        // sees the press.
        display->pressed_ = std::move(control);
        gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_CLAIMED);
    }

    // Pointer and key input that the screen must see in order, after the hit test of a press.
    static bool isInput(const GdkEvent* event) {
        switch (event->type) {
            case GDK_BUTTON_PRESS:
            case GDK_2BUTTON_PRESS:
            case GDK_3BUTTON_PRESS:
            case GDK_BUTTON_RELEASE:
            case GDK_MOTION_NOTIFY:
            case GDK_KEY_PRESS:
            case GDK_KEY_RELEASE:
            case GDK_SCROLL:
            case GDK_TOUCH_BEGIN:
            case GDK_TOUCH_UPDATE:
            case GDK_TOUCH_END:
            case GDK_TOUCH_CANCEL:
                return true;
            default:
                return false;
        }
    }

    // GDK's event handler while the platform is installed. A synchronous wait for a page (a
    // script the hit test runs, say) iterates the main context, so GDK would hand over the
    // release of a click before its press has been decided, and the library's code would run
    // inside the wait. Input arriving during such a wait is held and handed over, in order,
    // once the wait is over.
    // GTK's own handling, as before the platform was installed.
    static void plainEvent(GdkEvent* event, gpointer) { gtk_main_do_event(event); }

    static void event(GdkEvent* event, gpointer data) {
        auto* display = static_cast<WebKitDisplay*>(data);
        if (isInput(event) && (WebKitWebViewImpl::isInNestedWait() || !display->heldEvents_.empty())) {
            display->holdEvent(event);
            return;
        }
        gtk_main_do_event(event);
    }
    static void released(GtkGestureMultiPress*, gint, gdouble x, gdouble y, gpointer data) {
        auto* display = static_cast<WebKitDisplay*>(data);
        auto control = std::move(display->pressed_);
        display->pressed_.reset();
        if (!control) return;
        auto hit = display->hitView(x, y);
        if (!hit || !hit->isDescendantOfView(control.get())) return;
        // Not from inside GTK's signal: a nested wait for a page may be running, and our code runs
        // only from the loop's own turns.
        std::weak_ptr<View> weak = control;
        RunLoop::main().post(weak, [](View& view) {
            if (auto* c = dynamic_cast<Control*>(&view)) c->tap();
        });
    }
};

WebKitDisplay::WebKitDisplay(headless::HeadlessScreen& screen, headless::HeadlessApplication& application,
                             WebViewList webViews)
    : screen_(screen), application_(application), webViews_(std::move(webViews)) {}

WebKitDisplay::~WebKitDisplay() {
    *alive_ = false;
    // The web views shown here go back to their own windows before the window goes.
    if (webViews_)
        for (const auto& webView : webViews_())
            if (webView->placedIn()) webView->placeWidget(nullptr, 0, 0, 0, 0, 1);
    if (screen_widget_) gdk_event_handler_set(DisplaySignals::plainEvent, nullptr, nullptr);
    for (GdkEvent* event : heldEvents_) gdk_event_free(event);
    if (window_) gtk_widget_destroy(window_);
    if (screen_widget_) {
        if (GtkWidget* parent = gtk_widget_get_parent(screen_widget_))
            gtk_container_remove(GTK_CONTAINER(parent), screen_widget_);
        g_object_unref(screen_widget_);
    }
    for (auto& slot : slots_) {
        if (slot->fixed) g_object_unref(slot->fixed);
        if (slot->area) g_object_unref(slot->area);
    }
}

GtkWidget* WebKitDisplay::gtkWindow() {
    ensureWindow();
    if (window_) return window_;
    // Embedded: the host's window that holds the screen, once it is in one.
    GtkWidget* top = gtk_widget_get_toplevel(screen_widget_);
    return gtk_widget_is_toplevel(top) && GTK_IS_WINDOW(top) ? top : nullptr;
}

GtkWidget* WebKitDisplay::screenWidget() {
    assertMainThread(__PRETTY_FUNCTION__);
    ensureScreen();
    if (!embedded_) {
        embedded_ = true;
        // The player's own window, if one was opened already, gives the screen up.
        if (window_) {
            gtk_container_remove(GTK_CONTAINER(window_), screen_widget_);
            gtk_widget_destroy(window_);
            window_ = nullptr;
        }
        // The host's layout decides the size from now on (see onAllocated).
        gtk_widget_set_size_request(screen_widget_, -1, -1);
    }
    return screen_widget_;
}

void WebKitDisplay::ensureScreen() {
    if (screen_widget_) return;
    overlay_ = gtk_overlay_new();
    screen_widget_ = GTK_WIDGET(g_object_ref_sink(overlay_));
    gtk_widget_set_name(overlay_, "vlm-screen");
    // Keys reach the focused page through the screen.
    gtk_widget_set_can_focus(overlay_, FALSE);
    g_signal_connect(overlay_, "get-child-position", G_CALLBACK(DisplaySignals::childPosition), this);
    g_signal_connect(overlay_, "size-allocate", G_CALLBACK(DisplaySignals::allocated), this);
    baseLayer_ = gtk_drawing_area_new();
    g_signal_connect(baseLayer_, "draw", G_CALLBACK(DisplaySignals::drawBase), this);
    gtk_container_add(GTK_CONTAINER(overlay_), baseLayer_);

    // The screen decides every press first (capture phase): a page under the pointer gets it
    // from the engine's own widget, a drawn control is tapped, and nothing else sees it.
    GtkGesture* press = gtk_gesture_multi_press_new(overlay_);
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(press), GTK_PHASE_CAPTURE);
    g_signal_connect(press, "pressed", G_CALLBACK(DisplaySignals::pressed), this);
    g_signal_connect(press, "released", G_CALLBACK(DisplaySignals::released), this);
    // Owned by the screen widget: it goes with it.
    g_object_set_data_full(G_OBJECT(overlay_), "vlm-press", press, g_object_unref);
    gdk_event_handler_set(DisplaySignals::event, this, nullptr);

    shownSize_ = displaySize();
    gtk_widget_set_size_request(overlay_, static_cast<int>(std::lround(shownSize_.width)),
                                static_cast<int>(std::lround(shownSize_.height)));
    gtk_widget_show_all(overlay_);
}

void WebKitDisplay::ensureWindow() {
    ensureScreen();
    if (window_ || embedded_) return;
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), "vlm");
    gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
    g_signal_connect(window_, "delete-event", G_CALLBACK(DisplaySignals::deleted), this);
    gtk_container_add(GTK_CONTAINER(window_), screen_widget_);
    gtk_widget_show_all(window_);
}

void WebKitDisplay::allocated(int width, int height) {
    if (!embedded_ || width < 1 || height < 1) return;
    const VLMSize size{static_cast<float>(width), static_cast<float>(height)};
    if (size == shownSize_) return;
    shownSize_ = size;
    // Not from inside GTK's layout: the library's views move in answer.
    std::weak_ptr<bool> alive = alive_;
    RunLoop::main().post([this, alive] {
        if (auto live = alive.lock(); live && *live) applyAllocatedSize();
    });
}

void WebKitDisplay::applyAllocatedSize() {
    // The screen is as big as the widget the host gave it, upright for the interface orientation.
    const VLMSize shown = shownSize_;
    const VLMSize portrait =
        isLandscape(application_.statusBarOrientation()) ? VLMSize{shown.height, shown.width} : shown;
    if (portrait == screen_.bounds().size) return;
    screen_.setBounds({0, 0, portrait.width, portrait.height});
    // The key window covers the screen, as a device's window does; views that follow their
    // superview's size (autoresizing) follow it.
    if (const auto window = application_.keyWindow())
        window->setFrame({0, 0, portrait.width, portrait.height});
    NotificationCenter::defaultCenter().post(kScreenDidChangeBoundsNotification, &screen_);
    update();
}

void WebKitDisplay::holdEvent(const GdkEvent* event) {
    heldEvents_.push_back(gdk_event_copy(event));
    if (replayPosted_) return;
    replayPosted_ = true;
    // Posted tasks wait while a wait for a page is in progress: this runs once it is over.
    std::weak_ptr<bool> alive = alive_;
    RunLoop::main().post([this, alive] {
        if (auto live = alive.lock(); live && *live) replayHeldEvents();
    });
}

void WebKitDisplay::replayHeldEvents() {
    replayPosted_ = false;
    while (!heldEvents_.empty()) {
        GdkEvent* event = heldEvents_.front();
        heldEvents_.pop_front();
        // A press handed over here may wait for a page again: what comes meanwhile queues behind.
        gtk_main_do_event(event);
        gdk_event_free(event);
    }
}

VLMSize WebKitDisplay::displaySize() const {
    const VLMSize portrait = screen_.bounds().size;
    // A 320 by 568 portrait screen gives a 568 by 320 window in landscape.
    if (isLandscape(application_.statusBarOrientation())) return {portrait.height, portrait.width};
    return portrait;
}

void WebKitDisplay::applyDisplayTransform(cairo_t* cr) const {
    const VLMSize portrait = screen_.bounds().size;
    const VLMSize shown = displaySize();
    // Cairo applies these to a point in reverse order: the portrait centre moves to the origin,
    // the turn is undone, and the origin moves to the window's centre. With a 320 by 568 screen
    // and a rotation of +90 degrees, (0, 0) becomes (-160, -284), then (-284, 160), and lands at
    // (0, 320), the window's bottom left.
    cairo_translate(cr, shown.width / 2, shown.height / 2);
    cairo_rotate(cr, -rotationForInterfaceOrientation(application_.statusBarOrientation()));
    cairo_translate(cr, -portrait.width / 2, -portrait.height / 2);
}

// Compares addresses against the live list on each call, so web views created or gone since the
// last update are taken into account.
bool WebKitDisplay::isWebView(const View& view) const {
    if (!webViews_) return false;
    for (const auto& webView : webViews_())
        if (webView->view().get() == &view) return true;
    return false;
}

void WebKitDisplay::setNeedsUpdate() {
    // One queued update serves all requests until it runs. update() clears the flag at its start,
    // so a change made while it works asks for another.
    if (updatePosted_) return;
    updatePosted_ = true;
    std::weak_ptr<bool> alive = alive_;
    RunLoop::main().post([this, alive] {
        // The flag is tested as well as the pointer because the destructor sets it false while
        // alive_ itself still exists.
        if (auto live = alive.lock(); live && *live) update();
    });
}

std::vector<WebKitDisplay::Placement> WebKitDisplay::placements(const std::shared_ptr<Window>& window) const {
    std::vector<Placement> result;
    if (!window || window->isHidden() || !webViews_) return result;
    const auto webViews = webViews_();
    std::map<const View*, std::shared_ptr<WebKitWebViewImpl>> byView;
    for (const auto& webView : webViews) byView[webView->view().get()] = webView;
    const auto engine = [&](const View& v) { return byView.count(&v) != 0; };

    // Maps the key window's own coordinates to those of the GTK window.
    cairo_matrix_t toDisplay;
    {
        // The same transform as drawing uses, read back from a scratch context.
        Surface scratch(cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1));
        Context cr(cairo_create(scratch.get()));
        applyDisplayTransform(cr.get());
        const VLMRect windowFrame = window->frame();
        cairo_translate(cr.get(), windowFrame.x(), windowFrame.y());
        cairo_get_matrix(cr.get(), &toDisplay);
    }
    // Takes the upright box around four turned corners. With the window at the origin of a 320 by
    // 568 screen turned by +90 degrees, a 100 by 50 view at (0, 0) has its corners land between
    // (0, 220) and (50, 320), so its box is 50 wide and 100 high.
    const auto boxOf = [&](const VLMPoint* corners) {
        double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
        for (int i = 0; i < 4; ++i) {
            double x = corners[i].x, y = corners[i].y;
            cairo_matrix_transform_point(&toDisplay, &x, &y);
            x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
        }
        return VLMRect(static_cast<float>(x0), static_cast<float>(y0), static_cast<float>(x1 - x0),
                       static_cast<float>(y1 - y0));
    };
    const VLMSize shown = displaySize();
    for (const auto& placement : engineViewPlacements(*window, engine)) {
        Placement p;
        p.webView = byView[placement.view];
        p.frame = boxOf(placement.corners);
        // Boxes that do not meet give a zero size, not a negative one: 0 to 100 against 150 to 200
        // would be 150 to 100, and becomes width 0.
        const auto intersect = [](VLMRect a, VLMRect b) {
            const float x0 = std::max(a.x(), b.x()), y0 = std::max(a.y(), b.y());
            const float x1 = std::min(a.x() + a.width(), b.x() + b.width());
            const float y1 = std::min(a.y() + a.height(), b.y() + b.height());
            return VLMRect(x0, y0, std::max(x1 - x0, 0.0f), std::max(y1 - y0, 0.0f));
        };
        // The page shows where the window, its own frame and what its ancestors clip to meet.
        VLMRect clip = intersect({0, 0, shown.width, shown.height}, p.frame);
        if (placement.clip) {
            // The ancestors' clip is in the key window's coordinates, so it goes through the same
            // transform as the corners before the two boxes are compared.
            const VLMRect c = *placement.clip;
            const VLMPoint corners[4] = {{c.x(), c.y()},
                                         {c.x() + c.width(), c.y()},
                                         {c.x() + c.width(), c.y() + c.height()},
                                         {c.x(), c.y() + c.height()}};
            clip = intersect(clip, boxOf(corners));
        }
        p.clip = clip;
        p.alpha = placement.alpha;
        result.push_back(std::move(p));
    }
    return result;
}

void WebKitDisplay::update() {
    assertMainThread(__PRETTY_FUNCTION__);
    updatePosted_ = false;
    ensureWindow();
    const VLMSize size = displaySize();
    const int width = static_cast<int>(std::lround(size.width));
    const int height = static_cast<int>(std::lround(size.height));
    if (size != shownSize_ && !embedded_) {
        shownSize_ = size;
        gtk_widget_set_size_request(overlay_, width, height);
        if (window_) gtk_window_resize(GTK_WINDOW(window_), width, height);
    }

    const auto window = application_.keyWindow();
    const auto shown = placements(window);
    // Each shown page keeps its slot while it stays shown, whatever moves around it: moving the
    // engine's widget between containers costs a new realisation, and WebKit shows nothing
    // until it has painted again. The slots are stacked in the tree's order instead.
    for (auto& slot : slots_) {
        const bool stillShown = std::any_of(
            shown.begin(), shown.end(), [&](const Placement& p) { return p.webView.get() == slot->owner; });
        if (!stillShown) slot->owner = nullptr;
    }
    std::vector<Slot*> order;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        Slot* slot = nullptr;
        for (auto& s : slots_)
            if (s->owner == shown[i].webView.get()) slot = s.get();
        for (auto& s : slots_)
            if (!slot && !s->owner) slot = s.get();
        if (!slot) {
            auto made = std::make_unique<Slot>();
            made->display = this;
            made->fixed = GTK_WIDGET(g_object_ref_sink(gtk_fixed_new()));
            made->area = GTK_WIDGET(g_object_ref_sink(gtk_drawing_area_new()));
            // Without a window of its own: a drawing area's own window would take every event
            // under it, pass-through or not.
            gtk_widget_set_has_window(made->area, FALSE);
            g_signal_connect(made->area, "draw", G_CALLBACK(DisplaySignals::drawSlot), made.get());
            gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), made->fixed);
            gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), made->area);
            // The drawn layers never take events: the screen's own press handler decides who does.
            gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay_), made->area, TRUE);
            gtk_widget_show(made->fixed);
            gtk_widget_show(made->area);
            slot = made.get();
            slots_.push_back(std::move(made));
            stacking_.push_back(slot);
        }
        slot->owner = shown[i].webView.get();
        slot->layer = static_cast<int>(i) + 1;
        order.push_back(slot);
    }
    for (auto& s : slots_)
        if (!s->owner) order.push_back(s.get());
    if (order != stacking_) {
        // A GtkOverlay stacks its overlays in the order of its list.
        for (std::size_t k = 0; k < order.size(); ++k) {
            gtk_overlay_reorder_overlay(GTK_OVERLAY(overlay_), order[k]->fixed, static_cast<int>(2 * k));
            gtk_overlay_reorder_overlay(GTK_OVERLAY(overlay_), order[k]->area, static_cast<int>(2 * k + 1));
        }
        stacking_ = order;
    }
    usedSlots_ = static_cast<int>(shown.size());
    placed_.clear();
    // The pages not shown go back to their own windows (at their views' sizes, so they lay out
    // as they will show).
    const auto webViews = webViews_ ? webViews_() : std::vector<std::shared_ptr<WebKitWebViewImpl>>{};
    for (const auto& webView : webViews) {
        const bool isShown =
            std::any_of(shown.begin(), shown.end(), [&](const Placement& p) { return p.webView == webView; });
        if (!isShown) webView->placeWidget(nullptr, 0, 0, 0, 0, 1);
    }
    for (auto& s : slots_) s->pageShown = false;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const Placement& p = shown[i];
        Slot& slot = *order[i];
        // The slot is the clip: the page is placed in it relative to its top left.
        const int cx = static_cast<int>(std::lround(p.clip.x()));
        const int cy = static_cast<int>(std::lround(p.clip.y()));
        const GdkRectangle area{cx, cy, static_cast<int>(std::lround(p.clip.x() + p.clip.width())) - cx,
                                static_cast<int>(std::lround(p.clip.y() + p.clip.height())) - cy};
        if (area.width <= 0 || area.height <= 0) {
            // Wholly outside the window or clipped away: the page runs on in its own window, and
            // its slot stays (the layers above it keep their order).
            p.webView->placeWidget(nullptr, 0, 0, 0, 0, 1);
            continue;
        }
        slot.pageShown = true;
        // Shown before the page goes in: the engine then sees its widget mapped at once.
        gtk_widget_set_visible(slot.fixed, TRUE);
        if (area.x != slot.shownArea.x || area.y != slot.shownArea.y || area.width != slot.shownArea.width ||
            area.height != slot.shownArea.height) {
            slot.shownArea = area;
            gtk_widget_queue_resize(slot.fixed);
        }
        const int x = static_cast<int>(std::lround(p.frame.x())) - cx;
        const int y = static_cast<int>(std::lround(p.frame.y())) - cy;
        const int w = static_cast<int>(std::lround(p.frame.width()));
        const int h = static_cast<int>(std::lround(p.frame.height()));
        p.webView->placeWidget(slot.fixed, x, y, w, h, p.alpha);
        placed_.emplace_back(p.webView.get(), p.frame);
    }
    for (auto& s : slots_) {
        gtk_widget_set_visible(s->fixed, s->pageShown);
        gtk_widget_set_visible(s->area, s->owner != nullptr);
    }
    gtk_widget_queue_draw(screen_widget_);
}

std::optional<VLMRect> WebKitDisplay::placedFrame(const WebKitWebViewImpl& webView) const {
    // The stored pointers are compared and not followed, so an entry left from the last update
    // does no harm if its web view has gone.
    for (const auto& [view, frame] : placed_)
        if (view == &webView) return frame;
    return std::nullopt;
}

// Paints one layer of the tree; the pages themselves come from their widgets, so no drawEngineView
// is set here.
void WebKitDisplay::drawLayer(cairo_t* cr, int layer, bool topmost) {
    const auto window = application_.keyWindow();
    if (window && !window->isHidden()) {
        cairo_save(cr);
        applyDisplayTransform(cr);
        const VLMRect frame = window->frame();
        cairo_translate(cr, frame.x(), frame.y());
        ViewDrawingOptions options;
        options.isEngineView = [this](const View& v) { return isWebView(v); };
        options.layer = layer;
        drawViewTree(cr, *window, options);
        cairo_restore(cr);
    }
    // Drawn after the restore, in window coordinates, so the bar lies along the top edge in
    // landscape as well. It is drawn even without a visible key window.
    if (topmost) drawStatusBar(cr);
}

bool WebKitDisplay::isOnStatusBar(double y) const {
    return !application_.isStatusBarHidden() && application_.statusBarHeight() > 0 &&
           y < application_.statusBarHeight();
}

void WebKitDisplay::drawStatusBar(cairo_t* cr) const {
    if (application_.isStatusBarHidden()) return;
    const float thickness = application_.statusBarHeight();
    if (!(thickness > 0)) return;
    const float width = displaySize().width;
    const int style = application_.statusBarStyle();
    // These two styles get white text on black; the others get black text on near-white.
    const bool light = style == StatusBarStyleLightContent || style == StatusBarStyleBlackOpaque;
    cairo_save(cr);
    if (light)
        cairo_set_source_rgb(cr, 0, 0, 0);
    else
        cairo_set_source_rgb(cr, 0.97, 0.97, 0.97);
    cairo_rectangle(cr, 0, 0, width, thickness);
    cairo_fill(cr);
    // The time of day in the middle, as a phone's status bar shows it.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[16];
    std::strftime(text, sizeof text, "%H:%M", &local);
    const double gray = light ? 1 : 0;
    cairo_set_source_rgb(cr, gray, gray, gray);
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, thickness * 0.6);
    cairo_text_extents_t extents;
    cairo_text_extents(cr, text, &extents);
    // Centres by the text's advance: in a 320-wide window, text advancing 30 starts at 145.
    // cairo_move_to sets the baseline, so a 20-point bar has 12-point text standing at 15.
    cairo_move_to(cr, (width - extents.x_advance) / 2, thickness * 0.75);
    cairo_show_text(cr, text);
    cairo_restore(cr);
}

void WebKitDisplay::drawTree(cairo_t* cr, const View& top, bool withSnapshots) {
    // Owns the pictures until drawing ends. The callback below refers to this map, which works
    // because drawViewTree() uses it before this function returns.
    std::map<const View*, Surface> snapshots;
    const auto webViews = webViews_ ? webViews_() : std::vector<std::shared_ptr<WebKitWebViewImpl>>{};
    if (withSnapshots) {
        for (const auto& webView : webViews) {
            // Only pages shown in the window have a picture worth taking.
            if (!webView->placedIn() || !webView->view()->isDescendantOfView(&top)) continue;
            if (cairo_surface_t* picture = webView->snapshot())
                snapshots[webView->view().get()] = Surface(picture);
        }
    }
    ViewDrawingOptions options;
    options.isEngineView = [this](const View& v) { return isWebView(v); };
    options.drawEngineView = [&snapshots](cairo_t* c, const View& v) {
        const auto it = snapshots.find(&v);
        // A page without a picture is left out, and what was drawn beneath it stays visible.
        if (it == snapshots.end()) return;
        cairo_surface_t* picture = it->second.get();
        const int pw = cairo_image_surface_get_width(picture);
        const int ph = cairo_image_surface_get_height(picture);
        const VLMSize size = v.bounds().size;
        if (pw <= 0 || ph <= 0 || size.width <= 0 || size.height <= 0) return;
        cairo_save(c);
        cairo_rectangle(c, 0, 0, size.width, size.height);
        cairo_clip(c);
        // Stretches the picture to the view's bounds whatever its pixel size: 640 pixels across a
        // 320-point view gives a factor of 0.5.
        cairo_scale(c, size.width / pw, size.height / ph);
        cairo_set_source_surface(c, picture, 0, 0);
        cairo_paint(c);
        cairo_restore(c);
    };
    drawViewTree(cr, top, options);
}

std::string WebKitDisplay::windowPNG(float scale) {
    assertMainThread(__PRETTY_FUNCTION__);
    update();  // the web views sit where the tree says before their pictures are taken
    Surface surface = makeSurface(displaySize(), scale);
    if (!surface) return {};
    {
        // The inner scope ends the context before the surface is flushed and written.
        Context cr(cairo_create(surface.get()));
        cairo_set_source_rgb(cr.get(), 0, 0, 0);
        cairo_paint(cr.get());
        // Set after the black fill, so drawing from here on is in points while the fill covers the
        // whole image.
        cairo_scale(cr.get(), scale, scale);
        const auto window = application_.keyWindow();
        if (window && !window->isHidden()) {
            cairo_save(cr.get());
            applyDisplayTransform(cr.get());
            const VLMRect frame = window->frame();
            cairo_translate(cr.get(), frame.x(), frame.y());
            drawTree(cr.get(), *window, true);
            cairo_restore(cr.get());
        }
        drawStatusBar(cr.get());
    }
    cairo_surface_flush(surface.get());
    std::string png;
    if (cairo_surface_write_to_png_stream(surface.get(), appendChunk, &png) != CAIRO_STATUS_SUCCESS)
        return {};
    return png;
}

cairo_surface_t* WebKitDisplay::keyWindowSurface(float scale) {
    assertMainThread(__PRETTY_FUNCTION__);
    const auto window = application_.keyWindow();
    if (!window) return nullptr;
    // Places the pages first, since drawTree() takes pictures only of web views that are placed in
    // the window.
    update();
    Surface surface = makeSurface(window->frame().size, scale);
    if (!surface) return nullptr;
    {
        Context cr(cairo_create(surface.get()));
        cairo_set_source_rgb(cr.get(), 0, 0, 0);
        cairo_paint(cr.get());
        cairo_scale(cr.get(), scale, scale);
        // No display transform or window origin is applied, so the image stays in the window's own
        // coordinates whatever the orientation.
        drawTree(cr.get(), *window, true);
    }
    cairo_surface_flush(surface.get());
    // Gives up ownership; the caller must release the surface with cairo_surface_destroy.
    return surface.release();
}

std::shared_ptr<View> WebKitDisplay::hitView(double x, double y) const {
    const auto window = application_.keyWindow();
    if (!window || window->isHidden()) return nullptr;
    cairo_matrix_t toDisplay;
    Surface scratch(cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1));
    Context cr(cairo_create(scratch.get()));
    applyDisplayTransform(cr.get());
    const VLMRect frame = window->frame();
    cairo_translate(cr.get(), frame.x(), frame.y());
    cairo_get_matrix(cr.get(), &toDisplay);
    // Turns the drawing transform round to go from a click back to the tree. In the +90 degree
    // case on a 320 by 568 screen, a click at (0, 320) comes back to (0, 0). A matrix with no
    // inverse counts as no hit.
    if (cairo_matrix_invert(&toDisplay) != CAIRO_STATUS_SUCCESS) return nullptr;
    cairo_matrix_transform_point(&toDisplay, &x, &y);
    return window->hitTest({static_cast<float>(x), static_cast<float>(y)});
}

}  // namespace vlm::platform::webkit
