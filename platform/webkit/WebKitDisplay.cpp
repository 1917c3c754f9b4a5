/*
 * Keeps a GTK window in step with the key window's view tree by stacking widgets in an overlay: a
 * base drawing, then for each placement a container for the page and a transparent drawing of the
 * views painted after it. Change requests are gathered into a posted update(), which computes
 * placements, moves pages into slots and queues a redraw; the draw handlers then read the tree
 * afresh. Drawing, placing and hit testing share one display transform and must keep agreeing on
 * it. Snapshots run update() first, then paint the tree and the page pictures into an image.
 */
#include "platform/webkit/WebKitDisplay.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <map>

#include "platform/Assert.h"
#include "platform/headless/HeadlessScreen.h"
#include "platform/ui/Control.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewDrawing.h"
#include "platform/ui/Window.h"
#include "platform/webkit/WebKitWebViewImpl.h"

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

// One page's place in the overlay: `fixed` holds the web view's widget and `area`, stacked just
// above it, draws the views that follow it. The draw handler keeps a raw pointer to the slot, so
// slots live behind unique_ptr and stay put when the vector grows.
struct WebKitDisplay::Slot {
    WebKitDisplay* display = nullptr;
    int layer = 0;  // the tree's layer drawn above this slot's web view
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

    static gboolean deleted(GtkWidget*, GdkEvent*, gpointer) {
        // The screen stays as long as the platform: closing the window only hides it.
        return TRUE;
    }

    static void pressed(GtkGestureMultiPress* gesture, gint, gdouble x, gdouble y, gpointer data) {
        auto* display = static_cast<WebKitDisplay*>(data);
        auto hit = display->hitView(x, y);
        std::shared_ptr<View> control;
        // Climbs from the view hit to the nearest control, so pressing a label inside a button
        // finds the button. Meeting a web view first ends the search without a control.
        for (View* v = hit.get(); v; v = v->superviewPointer()) {
            if (display->isWebView(*v)) break;  // the page takes it
            if (dynamic_cast<Control*>(v)) {
                control = v->weak_from_this().lock();
                break;
            }
        }
        if (!control) {
            // Denying the sequence lets the press travel on to the widget below, which is how a
            // page gets its clicks; claiming it keeps the press from the page.
            gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_DENIED);
            return;
        }
        display->pressed_ = std::move(control);
        gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_CLAIMED);
    }

    static void released(GtkGestureMultiPress*, gint, gdouble x, gdouble y, gpointer data) {
        auto* display = static_cast<WebKitDisplay*>(data);
        // Emptied before any test, so a release away from the control also ends the press and
        // nothing stale is left for the next one.
        auto control = std::move(display->pressed_);
        display->pressed_.reset();
        if (!control) return;
        auto hit = display->hitView(x, y);
        // The tap counts if the pointer is now over the control's subtree, even if over a
        // different child than at the press.
        if (!hit || !hit->isDescendantOfView(control.get())) return;
        // Not from inside GTK's signal: a nested wait for a page may be running, and our code runs
        // only from the loop's own turns.
        std::weak_ptr<View> weak = control;
        // Posted with a weak pointer, so a queued tap does not keep a removed control alive.
        RunLoop::main().post(weak, [](View& view) {
            if (auto* c = dynamic_cast<Control*>(&view)) c->tap();
        });
    }
};

// No GTK object is made here; the window waits for the first update() or gtkWindow().
WebKitDisplay::WebKitDisplay(const headless::HeadlessScreen& screen,
                             headless::HeadlessApplication& application, WebViewList webViews)
    : screen_(screen), application_(application), webViews_(std::move(webViews)) {}

WebKitDisplay::~WebKitDisplay() {
    *alive_ = false;
    // The web views shown here go back to their own windows before the window goes.
    if (webViews_)
        for (const auto& webView : webViews_())
            if (webView->placedIn()) webView->placeWidget(nullptr, 0, 0, 0, 0, 1);
    // Destroying the window takes the overlay's children with it. The slots hold references of
    // their own to `fixed` and `area`, so those are dropped separately afterwards.
    if (window_) gtk_widget_destroy(window_);
    for (auto& slot : slots_) {
        if (slot->fixed) g_object_unref(slot->fixed);
        if (slot->area) g_object_unref(slot->area);
    }
}

GtkWidget* WebKitDisplay::gtkWindow() {
    ensureWindow();
    return window_;
}

void WebKitDisplay::ensureWindow() {
    if (window_) return;
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), "vlm");
    gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
    g_signal_connect(window_, "delete-event", G_CALLBACK(DisplaySignals::deleted), this);
    overlay_ = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(window_), overlay_);
    g_signal_connect(overlay_, "get-child-position", G_CALLBACK(DisplaySignals::childPosition), this);
    baseLayer_ = gtk_drawing_area_new();
    g_signal_connect(baseLayer_, "draw", G_CALLBACK(DisplaySignals::drawBase), this);
    gtk_container_add(GTK_CONTAINER(overlay_), baseLayer_);

    GtkGesture* press = gtk_gesture_multi_press_new(window_);
    // In the capture phase the window's gesture sees a press before the web view inside it does,
    // so pressed() can decide who gets it.
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(press), GTK_PHASE_CAPTURE);
    g_signal_connect(press, "pressed", G_CALLBACK(DisplaySignals::pressed), this);
    g_signal_connect(press, "released", G_CALLBACK(DisplaySignals::released), this);
    // Owned by the window: it goes with it.
    g_object_set_data_full(G_OBJECT(window_), "vlm-press", press, g_object_unref);

    // Recorded here so that the first update(), which calls this function, finds the size
    // unchanged and skips the resize.
    shownSize_ = displaySize();
    gtk_widget_set_size_request(overlay_, static_cast<int>(std::lround(shownSize_.width)),
                                static_cast<int>(std::lround(shownSize_.height)));
    gtk_widget_show_all(window_);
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
    // Cleared before the work, so requests made from here on are not swallowed.
    updatePosted_ = false;
    ensureWindow();
    const VLMSize size = displaySize();
    const int width = static_cast<int>(std::lround(size.width));
    const int height = static_cast<int>(std::lround(size.height));
    if (size != shownSize_) {
        shownSize_ = size;
        gtk_widget_set_size_request(overlay_, width, height);
        gtk_window_resize(GTK_WINDOW(window_), width, height);
    }

    const auto window = application_.keyWindow();
    const auto shown = placements(window);
    // Slots are added but not removed until the display goes; spare ones are hidden below and used
    // again when more pages show.
    while (slots_.size() < shown.size()) {
        auto slot = std::make_unique<Slot>();
        slot->display = this;
        // Layer 0 is the base drawing, so the first slot draws layer 1, the views painted after
        // the first web view.
        slot->layer = static_cast<int>(slots_.size()) + 1;
        // Sinking the floating reference makes the slot an owner, which the destructor balances
        // with an unref.
        slot->fixed = GTK_WIDGET(g_object_ref_sink(gtk_fixed_new()));
        slot->area = GTK_WIDGET(g_object_ref_sink(gtk_drawing_area_new()));
        g_signal_connect(slot->area, "draw", G_CALLBACK(DisplaySignals::drawSlot), slot.get());
        // The order of these two calls sets the stacking: each new pair goes above the earlier
        // ones, with the drawing over its own page.
        gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), slot->fixed);
        gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), slot->area);
        // The drawn layers never take events: the window's own press handler decides who does.
        gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay_), slot->area, TRUE);
        gtk_widget_show(slot->fixed);
        gtk_widget_show(slot->area);
        slots_.push_back(std::move(slot));
    }
    // Counts clipped-away pages too, because their layers are still drawn and the last one still
    // carries the status bar.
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
    std::vector<bool> slotUsed(slots_.size(), false);
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const Placement& p = shown[i];
        Slot& slot = *slots_[i];
        // The slot is the clip: the page is placed in it relative to its top left.
        const int cx = static_cast<int>(std::lround(p.clip.x()));
        const int cy = static_cast<int>(std::lround(p.clip.y()));
        // Both edges are rounded and then subtracted, so areas that share an edge neither gap nor
        // overlap. A clip from 10.4 with width 20.3 runs from 10 to 31 and is 21 wide; rounding
        // the width alone would give 20.
        const GdkRectangle area{cx, cy, static_cast<int>(std::lround(p.clip.x() + p.clip.width())) - cx,
                                static_cast<int>(std::lround(p.clip.y() + p.clip.height())) - cy};
        if (area.width <= 0 || area.height <= 0) {
            // Wholly outside the window or clipped away: the page runs on in its own window, and
            // its slot stays (the layers above it keep their order).
            p.webView->placeWidget(nullptr, 0, 0, 0, 0, 1);
            continue;
        }
        slotUsed[i] = true;
        // A resize is queued only on a change, since it makes GTK lay out the overlay and ask
        // childPosition() again.
        if (area.x != slot.shownArea.x || area.y != slot.shownArea.y || area.width != slot.shownArea.width ||
            area.height != slot.shownArea.height) {
            slot.shownArea = area;
            gtk_widget_queue_resize(slot.fixed);
        }
        // Negative when the page is cut at its left or top: a frame at -30 clipped to the window's
        // edge at 0 gives x = -30, and the container hides the first 30 pixels.
        const int x = static_cast<int>(std::lround(p.frame.x())) - cx;
        const int y = static_cast<int>(std::lround(p.frame.y())) - cy;
        const int w = static_cast<int>(std::lround(p.frame.width()));
        const int h = static_cast<int>(std::lround(p.frame.height()));
        p.webView->placeWidget(slot.fixed, x, y, w, h, p.alpha);
        // Keeps the unrounded frame. Pages clipped away never get here, so placedFrame() finds
        // nothing for them.
        placed_.emplace_back(p.webView.get(), p.frame);
    }
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        // A clipped-away page hides its container but keeps its drawing, which holds the views
        // painted after it; spare slots hide both.
        gtk_widget_set_visible(slots_[i]->fixed, slotUsed[i]);
        gtk_widget_set_visible(slots_[i]->area, i < shown.size());
    }
    gtk_widget_queue_draw(window_);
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
