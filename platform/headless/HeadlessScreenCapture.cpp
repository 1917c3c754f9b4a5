#include "platform/headless/HeadlessScreenCapture.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

#include "platform/UIPlatform.h"
#include "platform/ui/Button.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Window.h"

namespace vlm::platform {

ScreenCapture& UIPlatform::screenCapture() {
    // Never destroyed, like the other process-wide platform objects.
    static auto* capture = new headless::HeadlessScreenCapture;
    return *capture;
}

}  // namespace vlm::platform

namespace vlm::platform::headless {
namespace {

constexpr int kMaxPixels = 8192;

struct SurfaceDeleter {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextDeleter {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;
using Context = std::unique_ptr<cairo_t, ContextDeleter>;

struct PNGReader {
    const std::string* data;
    std::size_t offset;
};

cairo_status_t readChunk(void* closure, unsigned char* out, unsigned int length) {
    auto* reader = static_cast<PNGReader*>(closure);
    if (reader->data->size() - reader->offset < length) return CAIRO_STATUS_READ_ERROR;
    std::copy_n(reader->data->data() + reader->offset, length, out);
    reader->offset += length;
    return CAIRO_STATUS_SUCCESS;
}

Surface surfaceOf(const Image& image) {
    PNGReader reader{&image.pngData(), 0};
    Surface surface(cairo_image_surface_create_from_png_stream(readChunk, &reader));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
    return surface;
}

void setColor(cairo_t* cr, const VLMColor& color) {
    cairo_set_source_rgba(cr, color.red, color.green, color.blue, color.alpha);
}

// `image` into the rectangle `rect` (the view's coordinates), stretched to fill it.
void drawImageInRect(cairo_t* cr, const Image& image, VLMRect rect) {
    const auto surface = surfaceOf(image);
    if (!surface || rect.width() <= 0 || rect.height() <= 0) return;
    const int pw = cairo_image_surface_get_width(surface.get());
    const int ph = cairo_image_surface_get_height(surface.get());
    if (pw <= 0 || ph <= 0) return;
    cairo_save(cr);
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
    cairo_set_font_size(cr, fontSize > 0 ? fontSize : 17);
    cairo_text_extents_t extents;
    cairo_text_extents(cr, text.c_str(), &extents);
    cairo_font_extents_t font;
    cairo_font_extents(cr, &font);
    double x = 0;
    if (alignment == TextAlignmentCenter)
        x = (bounds.width - extents.x_advance) / 2;
    else if (alignment == TextAlignmentRight)
        x = bounds.width - extents.x_advance;
    const double y = (bounds.height - (font.ascent + font.descent)) / 2 + font.ascent;
    setColor(cr, color);
    cairo_move_to(cr, x, y);
    cairo_show_text(cr, text.c_str());
    cairo_restore(cr);
}

void drawContent(cairo_t* cr, const View& view) {
    const VLMSize size = view.bounds().size;
    if (const auto* imageView = dynamic_cast<const ImageView*>(&view)) {
        if (const auto& image = imageView->image())
            drawImageInRect(cr, *image, imageRect(image->size(), size, imageView->contentMode()));
    } else if (const auto* button = dynamic_cast<const Button*>(&view)) {
        if (auto background = button->currentBackgroundImage())
            drawImageInRect(cr, *background, {0, 0, size.width, size.height});
        if (auto image = button->currentImage())
            drawImageInRect(cr, *image, imageRect(image->size(), size, ViewContentModeCenter));
        if (auto title = button->currentTitle())
            drawText(cr, *title, button->titleColor(button->state()).value_or(VLMColor::white()), 15, false,
                     TextAlignmentCenter, size);
    } else if (const auto* label = dynamic_cast<const Label*>(&view)) {
        drawText(cr, label->text(), label->textColor(), label->fontSize(), label->isBold(),
                 label->textAlignment(), size);
    }
}

// Draws `view` in its own coordinates (the caller has placed the origin at its top left).
void drawView(cairo_t* cr, const View& view) {
    const VLMSize size = view.bounds().size;
    if (view.clipsToBounds()) {
        cairo_rectangle(cr, 0, 0, size.width, size.height);
        cairo_clip(cr);
    }
    if (const auto& background = view.backgroundColor()) {
        setColor(cr, *background);
        cairo_rectangle(cr, 0, 0, size.width, size.height);
        cairo_fill(cr);
    }
    drawContent(cr, view);
    for (const auto& subview : view.subviews()) {
        if (!subview || subview->isHidden() || subview->alpha() < 0.01f) continue;
        const VLMPoint center = subview->center();
        const VLMSize subSize = subview->bounds().size;
        cairo_save(cr);
        cairo_translate(cr, center.x, center.y);
        cairo_rotate(cr, subview->rotation());
        cairo_translate(cr, -subSize.width / 2, -subSize.height / 2);
        const bool translucent = subview->alpha() < 1;
        if (translucent) cairo_push_group(cr);
        drawView(cr, *subview);
        if (translucent) {
            cairo_pop_group_to_source(cr);
            cairo_paint_with_alpha(cr, subview->alpha());
        }
        cairo_restore(cr);
    }
}

struct JPEGError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

[[noreturn]] void jpegErrorExit(j_common_ptr info) {
    auto* error = reinterpret_cast<JPEGError*>(info->err);
    std::longjmp(error->jump, 1);
}

void silentOutput(j_common_ptr) {}

// Encodes `rgb` (width × height × 3 bytes). Only plain values live in this frame, so leaving it
// through the error handler's jump skips no destructor.
bool encodeRGB(const unsigned char* rgb, int width, int height, int quality, unsigned char** out,
               unsigned long* outSize) {
    jpeg_compress_struct info;
    JPEGError error;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jpegErrorExit;
    error.manager.output_message = silentOutput;
    if (setjmp(error.jump)) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, out, outSize);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row =
            const_cast<unsigned char*>(rgb) + static_cast<std::size_t>(info.next_scanline) * width * 3;
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

}  // namespace

std::string HeadlessScreenCapture::jpegOfView(const View& top, VLMSize size, float scale, float quality) {
    if (!(scale > 0) || !std::isfinite(scale)) scale = 1;
    const double pw = std::ceil(static_cast<double>(size.width) * scale);
    const double ph = std::ceil(static_cast<double>(size.height) * scale);
    if (!(pw >= 1 && ph >= 1) || pw > kMaxPixels || ph > kMaxPixels) return {};
    const int width = static_cast<int>(pw);
    const int height = static_cast<int>(ph);

    Surface surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return {};
    {
        Context cr(cairo_create(surface.get()));
        cairo_set_source_rgb(cr.get(), 0, 0, 0);
        cairo_paint(cr.get());
        cairo_scale(cr.get(), scale, scale);
        drawView(cr.get(), top);
    }
    cairo_surface_flush(surface.get());

    // RGB24 keeps each pixel as a native-endian 32-bit word 0x00RRGGBB.
    const unsigned char* data = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    std::vector<unsigned char> rgb(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
        unsigned char* outRow = rgb.data() + static_cast<std::size_t>(y) * width * 3;
        for (int x = 0; x < width; ++x) {
            const std::uint32_t pixel = row[x];
            outRow[x * 3] = static_cast<unsigned char>(pixel >> 16);
            outRow[x * 3 + 1] = static_cast<unsigned char>(pixel >> 8);
            outRow[x * 3 + 2] = static_cast<unsigned char>(pixel);
        }
    }

    const int jpegQuality = static_cast<int>(std::lround(std::clamp(quality, 0.0f, 1.0f) * 100));
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    const bool ok = encodeRGB(rgb.data(), width, height, std::max(jpegQuality, 1), &out, &outSize);
    std::string bytes;
    if (ok && out) bytes.assign(reinterpret_cast<const char*>(out), outSize);
    std::free(out);
    return bytes;
}

std::string HeadlessScreenCapture::keyWindowJPEG(float quality) {
    auto window = ui().application().keyWindow();
    if (!window) return {};
    return jpegOfView(*window, window->frame().size, ui().mainScreen().scale(), quality);
}

}  // namespace vlm::platform::headless
