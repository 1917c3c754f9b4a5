/*
 * Paints a tree of views with cairo and, in a separate walk, works out where the engine-drawn
 * views below the top sit. Both walks go depth first, skip hidden or nearly transparent subviews,
 * and go no further down at an engine view, so they meet those views in the same order and a
 * placement's index matches the painter's layers. A subview's transform comes from its centre,
 * rotation and bounds size: the painter applies it to the cairo context, while the placement walk
 * multiplies matrices. Content is picked by the view's type, and the image, text, symbol and
 * spinner drawing each put back the cairo state they change.
 */
#include "platform/ui/ViewDrawing.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "vlm/platform/ui/Button.h"
#include "vlm/platform/ui/Image.h"
#include "vlm/platform/ui/View.h"

namespace vlm::platform {
namespace {

struct SurfaceDeleter {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

// A read position in PNG bytes held elsewhere. The string must outlive the reader, which holds
// while surfaceOf decodes the whole image in a single call.
struct PNGReader {
    const std::string* data;
    std::size_t offset;
};

cairo_status_t readChunk(void* closure, unsigned char* out, unsigned int length) {
    auto* reader = static_cast<PNGReader*>(closure);
    // A chunk is delivered whole or refused, so truncated data ends in a read error. The offset
    // never passes the size, which keeps this unsigned subtraction from wrapping.
    if (reader->data->size() - reader->offset < length) return CAIRO_STATUS_READ_ERROR;
    std::copy_n(reader->data->data() + reader->offset, length, out);
    reader->offset += length;
    return CAIRO_STATUS_SUCCESS;
}

Surface surfaceOf(const Image& image) {
    PNGReader reader{&image.pngData(), 0};
    Surface surface(cairo_image_surface_create_from_png_stream(readChunk, &reader));
    // Cairo reports a failed decode through an error surface, not a null pointer, so the status
    // has to be asked. Callers get null and draw nothing. The PNG is decoded anew on each call.
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
    return surface;
}

void setColor(cairo_t* cr, const VLMColor& color) {
    cairo_set_source_rgba(cr, color.red, color.green, color.blue, color.alpha);
}

// `image` into the rectangle `rect` (the view's coordinates), stretched to fill it.
void drawImageInRect(cairo_t* cr, const Image& image, VLMRect rect) {
    const auto surface = surfaceOf(image);
    // An empty rectangle would also give a zero scale below, which puts the cairo context into a
    // lasting error state.
    if (!surface || rect.width() <= 0 || rect.height() <= 0) return;
    const int pw = cairo_image_surface_get_width(surface.get());
    const int ph = cairo_image_surface_get_height(surface.get());
    if (pw <= 0 || ph <= 0) return;
    cairo_save(cr);
    // The clip is set in the view's coordinates, before the origin and scale change to the image's
    // pixels. An image 200 pixels wide in a rectangle 100 wide is then painted at scale 0.5,
    // whatever its size in points.
    cairo_rectangle(cr, rect.x(), rect.y(), rect.width(), rect.height());
    cairo_clip(cr);
    cairo_translate(cr, rect.x(), rect.y());
    cairo_scale(cr, rect.width() / pw, rect.height() / ph);
    cairo_set_source_surface(cr, surface.get(), 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
}

// Where an image of `size` points goes in `bounds` for a content mode.
VLMRect imageRect(VLMSize size, VLMSize bounds, int contentMode) {
    switch (contentMode) {
        case ViewContentModeScaleAspectFit:
        case ViewContentModeScaleAspectFill: {
            if (size.width <= 0 || size.height <= 0) return {};
            const float sx = bounds.width / size.width;
            const float sy = bounds.height / size.height;
            // Fit takes the smaller scale and fill the larger. An image of 200 x 100 in bounds of
            // 100 x 100 has scales 0.5 and 1: fit gives 100 x 50 at (0, 25), fill gives 200 x 100
            // at (-50, 0). The part of a fill outside the bounds is still painted unless the view
            // clips to its bounds.
            const float s =
                contentMode == ViewContentModeScaleAspectFit ? std::min(sx, sy) : std::max(sx, sy);
            const float w = size.width * s;
            const float h = size.height * s;
            return {(bounds.width - w) / 2, (bounds.height - h) / 2, w, h};
        }
        case ViewContentModeCenter:
            return {(bounds.width - size.width) / 2, (bounds.height - size.height) / 2, size.width,
                    size.height};
        case ViewContentModeTopLeft:
            return {0, 0, size.width, size.height};
        default:
            return {0, 0, bounds.width, bounds.height};
    }
}

void drawText(cairo_t* cr, const std::string& text, const VLMColor& color, float fontSize, bool bold,
              int alignment, VLMSize bounds) {
    if (text.empty()) return;
    cairo_save(cr);
    cairo_rectangle(cr, 0, 0, bounds.width, bounds.height);
    cairo_clip(cr);
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    // A size of zero or less falls back to 17. The font must be chosen before the measurements
    // below, which depend on it.
    cairo_set_font_size(cr, fontSize > 0 ? fontSize : 17);
    cairo_text_extents_t extents;
    cairo_text_extents(cr, text.c_str(), &extents);
    cairo_font_extents_t font;
    cairo_font_extents(cr, &font);
    // Placement uses the advance width. Text wider than the bounds gets a negative x when centred,
    // so both ends are cut: an advance of 140 in a width of 100 starts at -20.
    double x = 0;
    if (alignment == TextAlignmentCenter)
        x = (bounds.width - extents.x_advance) / 2;
    else if (alignment == TextAlignmentRight)
        x = bounds.width - extents.x_advance;
    // Cairo places text by its baseline, so the line's height is centred and the ascent added.
    // With ascent 14 and descent 4 in a height of 44, the baseline is at 13 + 14 = 27. Font
    // metrics, unlike the text's own extents, keep the baseline the same for any wording.
    const double y = (bounds.height - (font.ascent + font.descent)) / 2 + font.ascent;
    setColor(cr, color);
    cairo_move_to(cr, x, y);
    cairo_show_text(cr, text.c_str());
    cairo_restore(cr);
}

// The platform's tint: what system buttons draw their titles and symbols in.
const VLMColor kTint = VLMColor::rgba(0, 122 / 255.0f, 1, 1);
// What a disabled system button's title and symbol are drawn in.
const VLMColor kDisabledTint = VLMColor::rgba(0.6f, 0.6f, 0.6f, 1);
// A disabled button's images are drawn this opaque, as the platform dims them.
constexpr double kDisabledAlpha = 0.35;

// A button's symbol (ButtonSymbol), centred in its bounds: strokes of a cross or a chevron half
// as large as the smaller side.
void drawSymbol(cairo_t* cr, ButtonSymbol symbol, const VLMColor& color, VLMSize bounds) {
    // In bounds of 44 x 44, side is 22 and h is 11: the cross runs from 11 to 33 both ways, the
    // chevrons are 11 wide and 22 high, and the line is 2.75 thick. The minimum thickness of 1.5
    // keeps small symbols visible.
    const double side = std::min(bounds.width, bounds.height) / 2;
    if (symbol == ButtonSymbol::None || side <= 0) return;
    const double cx = bounds.width / 2, cy = bounds.height / 2, h = side / 2;
    cairo_save(cr);
    setColor(cr, color);
    cairo_set_line_width(cr, std::max(1.5, side / 8));
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    switch (symbol) {
        case ButtonSymbol::Close:
            cairo_move_to(cr, cx - h, cy - h);
            cairo_line_to(cr, cx + h, cy + h);
            cairo_move_to(cr, cx + h, cy - h);
            cairo_line_to(cr, cx - h, cy + h);
            break;
        case ButtonSymbol::Back:
            cairo_move_to(cr, cx + h / 2, cy - h);
            cairo_line_to(cr, cx - h / 2, cy);
            cairo_line_to(cr, cx + h / 2, cy + h);
            break;
        case ButtonSymbol::Forward:
            cairo_move_to(cr, cx - h / 2, cy - h);
            cairo_line_to(cr, cx + h / 2, cy);
            cairo_line_to(cr, cx - h / 2, cy + h);
            break;
        case ButtonSymbol::None:
            break;
    }
    cairo_stroke(cr);
    cairo_restore(cr);
}

// A still picture of a spinner: twelve spokes around the centre, fading round the circle.
void drawActivityIndicator(cairo_t* cr, const ActivityIndicatorView& indicator) {
    const VLMSize size = indicator.bounds().size;
    const double radius = std::min(size.width, size.height) / 2;
    if (radius <= 0) return;
    const VLMColor color = indicator.color().value_or(indicator.style() == ActivityIndicatorViewStyleGray
                                                          ? VLMColor::rgba(0.5f, 0.5f, 0.5f, 1)
                                                          : VLMColor::white());
    constexpr int kSpokes = 12;
    cairo_save(cr);
    cairo_translate(cr, size.width / 2, size.height / 2);
    cairo_set_line_width(cr, std::max(1.5, radius / 5));
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    // Spoke 0 points straight up at full strength and the rest follow clockwise, down to 0.25 +
    // 0.75 / 12 = 0.3125 for the last. With a radius of 10, each spoke reaches from 4.5 to 9 from
    // the centre.
    for (int i = 0; i < kSpokes; ++i) {
        const double angle = 2 * M_PI * i / kSpokes;
        const double fade = 0.25 + 0.75 * (kSpokes - i) / kSpokes;
        cairo_set_source_rgba(cr, color.red, color.green, color.blue, color.alpha * fade);
        cairo_move_to(cr, std::sin(angle) * radius * 0.45, -std::cos(angle) * radius * 0.45);
        cairo_line_to(cr, std::sin(angle) * radius * 0.9, -std::cos(angle) * radius * 0.9);
        cairo_stroke(cr);
    }
    cairo_restore(cr);
}

void drawButton(cairo_t* cr, const Button& button, VLMSize size) {
    const bool enabled = button.isEnabled();
    const bool system = button.buttonType() == ButtonTypeSystem;
    // A state without its own images shows the normal state's, dimmed while disabled.
    const bool ownDisabledImages =
        button.image(ControlStateDisabled) != button.image(ControlStateNormal) ||
        button.backgroundImage(ControlStateDisabled) != button.backgroundImage(ControlStateNormal);
    const bool dims = !enabled && !ownDisabledImages;
    // The background and the image are gathered in a group and faded as one picture, so the
    // background does not show through the image where they overlap. The group ends before the
    // title and symbol, which get their disabled look from the colour instead.
    if (dims) cairo_push_group(cr);
    if (auto background = button.currentBackgroundImage())
        drawImageInRect(cr, *background, {0, 0, size.width, size.height});
    auto image = button.currentImage();
    if (image) drawImageInRect(cr, *image, imageRect(image->size(), size, ViewContentModeCenter));
    if (dims) {
        cairo_pop_group_to_source(cr);
        cairo_paint_with_alpha(cr, kDisabledAlpha);
    }
    // Titles and symbols: the button's own colour for its state, else the platform's: the tint
    // (grey while disabled) for system buttons, white for custom ones.
    const VLMColor fallback = system ? (enabled ? kTint : kDisabledTint) : VLMColor::white();
    const VLMColor color = button.titleColor(button.state()).value_or(fallback);
    if (!image) drawSymbol(cr, button.symbol(), color, size);
    if (auto title = button.currentTitle()) drawText(cr, *title, color, 15, false, TextAlignmentCenter, size);
}

// A view of any other type adds nothing here and shows just its background and subviews.
void drawContent(cairo_t* cr, const View& view) {
    const VLMSize size = view.bounds().size;
    if (const auto* imageView = dynamic_cast<const ImageView*>(&view)) {
        if (const auto& image = imageView->image())
            drawImageInRect(cr, *image, imageRect(image->size(), size, imageView->contentMode()));
    } else if (const auto* button = dynamic_cast<const Button*>(&view)) {
        drawButton(cr, *button, size);
    } else if (const auto* indicator = dynamic_cast<const ActivityIndicatorView*>(&view)) {
        drawActivityIndicator(cr, *indicator);
    } else if (const auto* label = dynamic_cast<const Label*>(&view)) {
        drawText(cr, label->text(), label->textColor(), label->fontSize(), label->isBold(),
                 label->textAlignment(), size);
    }
}

bool isDrawn(const View& view) {
    return !view.isHidden() && view.alpha() >= 0.01f;
}

// Moves the origin from a view's superview to the view's top left.
void enterSubview(cairo_t* cr, const View& subview) {
    const VLMPoint center = subview.center();
    const VLMSize size = subview.bounds().size;
    // Cairo applies the last of these calls to a point first: the half-size shift, then the turn
    // about the centre, then the move to the centre. An unrotated subview of 100 x 50 centred at
    // (200, 100) has its top left at (150, 75).
    cairo_translate(cr, center.x, center.y);
    cairo_rotate(cr, subview.rotation());
    cairo_translate(cr, -size.width / 2, -size.height / 2);
}

// Paints one tree and counts the engine views passed so far, so an instance serves for a single
// walk. It keeps a reference to the options, which must outlive it.
class TreePainter {
  public:
    TreePainter(cairo_t* cr, const ViewDrawingOptions& options) : cr_(cr), options_(options) {}

    // Draws `view` in its own coordinates (the caller has placed the origin at its top left).
    void drawView(const View& view) {
        const VLMSize size = view.bounds().size;
        // The clip covers the subviews too and is not undone here; whoever saved the context
        // before calling drawView lifts it.
        if (view.clipsToBounds()) {
            cairo_rectangle(cr_, 0, 0, size.width, size.height);
            cairo_clip(cr_);
        }
        if (isEngine(view)) {
            // With a single layer wanted, the engine view is left out but still counted, as it is
            // when there is no drawing function. Otherwise the views painted after it would land
            // in the wrong layer.
            if (!options_.layer && options_.drawEngineView) options_.drawEngineView(cr_, view);
            ++layer_;
            return;
        }
        if (drawsThisLayer()) {
            if (const auto& background = view.backgroundColor()) {
                setColor(cr_, *background);
                cairo_rectangle(cr_, 0, 0, size.width, size.height);
                cairo_fill(cr_);
            }
            drawContent(cr_, view);
        }
        // Subviews are visited even when this view is not in the wanted layer, because an engine
        // view further down can move the count on to that layer.
        for (const auto& subview : view.subviews()) {
            if (!subview || !isDrawn(*subview)) continue;
            cairo_save(cr_);
            enterSubview(cr_, *subview);
            // Painting into a group first makes the alpha apply to the finished subtree. At alpha
            // 0.5, two overlapping opaque subviews would otherwise show through each other. Opaque
            // subviews skip the cost of the extra surface.
            const bool translucent = subview->alpha() < 1;
            if (translucent) cairo_push_group(cr_);
            drawView(*subview);
            if (translucent) {
                cairo_pop_group_to_source(cr_);
                cairo_paint_with_alpha(cr_, subview->alpha());
            }
            // Undoes the subview's transform, and its clip as well when no group was used, so the
            // next sibling starts from this view's coordinates.
            cairo_restore(cr_);
        }
    }

  private:
    bool isEngine(const View& view) const { return options_.isEngineView && options_.isEngineView(view); }
    bool drawsThisLayer() const { return !options_.layer || *options_.layer == layer_; }

    cairo_t* cr_;
    const ViewDrawingOptions& options_;
    // The layer being painted now, equal to the number of engine views already passed.
    int layer_ = 0;
};

// Collects placements in painting order. It holds the predicate by reference, so the caller's
// function must stay alive for the whole walk.
struct PlacementWalk {
    const std::function<bool(const View&)>& isEngineView;
    std::vector<EngineViewPlacement> placements;
    int index = 0;

    // All four corners are needed because a rotation can make any of them the outermost. A size of
    // 100 x 50 after a quarter turn has a box of 50 x 100.
    static VLMRect boxOf(const cairo_matrix_t& toTop, VLMSize size) {
        const double xs[4] = {0, size.width, size.width, 0};
        const double ys[4] = {0, 0, size.height, size.height};
        double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
        for (int i = 0; i < 4; ++i) {
            double x = xs[i], y = ys[i];
            cairo_matrix_transform_point(&toTop, &x, &y);
            x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
        }
        return {static_cast<float>(x0), static_cast<float>(y0), static_cast<float>(x1 - x0),
                static_cast<float>(y1 - y0)};
    }

    static VLMRect intersect(VLMRect a, VLMRect b) {
        const float x0 = std::max(a.x(), b.x()), y0 = std::max(a.y(), b.y());
        const float x1 = std::min(a.x() + a.width(), b.x() + b.width());
        const float y1 = std::min(a.y() + a.height(), b.y() + b.height());
        // Boxes that do not meet give a size of zero, not a negative one. The result still counts
        // as a clip, one that lets nothing show, unlike nullopt, which means no clip.
        return {x0, y0, std::max(x1 - x0, 0.0f), std::max(y1 - y0, 0.0f)};
    }

    void walk(const View& view, const cairo_matrix_t& toTop, float rotation, float alpha, bool isTop,
              std::optional<VLMRect> clip) {
        // The top is exempt, so a top that is itself an engine view still has its subviews
        // searched.
        if (!isTop && isEngineView(view)) {
            EngineViewPlacement placement;
            placement.view = &view;
            const VLMSize size = view.bounds().size;
            const double xs[4] = {0, size.width, size.width, 0};
            const double ys[4] = {0, 0, size.height, size.height};
            double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
            for (int i = 0; i < 4; ++i) {
                double x = xs[i], y = ys[i];
                cairo_matrix_transform_point(&toTop, &x, &y);
                placement.corners[i] = {static_cast<float>(x), static_cast<float>(y)};
                x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
            }
            placement.frame = {static_cast<float>(x0), static_cast<float>(y0), static_cast<float>(x1 - x0),
                               static_cast<float>(y1 - y0)};
            placement.rotation = rotation;
            placement.alpha = alpha;
            placement.clip = clip;
            // The first engine view gets index 0 and the second 1; what is painted between them
            // belongs to layer 1.
            placement.index = index++;
            placements.push_back(placement);
            return;
        }
        // An engine view has returned by now, so its own clipsToBounds does not count, just that
        // of its ancestors. `clip` is a copy, so narrowing it here leaves the siblings of this
        // view unaffected.
        if (!isTop && view.clipsToBounds()) {
            const VLMRect box = boxOf(toTop, view.bounds().size);
            clip = clip ? intersect(*clip, box) : box;
        }
        for (const auto& subview : view.subviews()) {
            if (!subview || !isDrawn(*subview)) continue;
            // The subview's coordinates to the top's: first into the superview's, then on up.
            cairo_matrix_t local;
            cairo_matrix_init_translate(&local, subview->center().x, subview->center().y);
            cairo_matrix_rotate(&local, subview->rotation());
            cairo_matrix_translate(&local, -subview->bounds().width() / 2, -subview->bounds().height() / 2);
            cairo_matrix_t combined;
            // Cairo's product applies its first operand first, so the order matters once anything
            // is rotated. A subview of 100 x 50 centred at (200, 100) and turned by a quarter has
            // its own top left at (225, 50) in its superview.
            cairo_matrix_multiply(&combined, &local, &toTop);
            walk(*subview, combined, rotation + subview->rotation(), alpha * subview->alpha(), false, clip);
        }
    }
};

}  // namespace

void drawViewTree(cairo_t* cr, const View& top, const ViewDrawingOptions& options) {
    // Saved because a top that clips to its bounds narrows the caller's context. The top's own
    // hidden flag, alpha, centre and rotation are not consulted; they matter for subviews alone.
    cairo_save(cr);
    TreePainter(cr, options).drawView(top);
    cairo_restore(cr);
}

std::vector<EngineViewPlacement> engineViewPlacements(const View& top,
                                                      const std::function<bool(const View&)>& isEngineView) {
    // Calling an empty std::function would throw, so having no predicate means having no engine
    // views.
    if (!isEngineView) return {};
    PlacementWalk walk{isEngineView, {}};
    cairo_matrix_t identity;
    cairo_matrix_init_identity(&identity);
    // Starting from the identity, rotation 0 and alpha 1 makes the results relative to the top,
    // wherever the top itself sits.
    walk.walk(top, identity, 0, 1, true, std::nullopt);
    return std::move(walk.placements);
}

}  // namespace vlm::platform
