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

#include "platform/ui/ViewDrawing.h"
#include "vlm/platform/UIPlatform.h"
#include "vlm/platform/ui/Window.h"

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

// The manager must stay the first member: libjpeg hands back only a pointer to it, and
// jpegErrorExit casts that pointer to the whole struct to reach the jump buffer.
struct JPEGError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// libjpeg requires that error_exit does not return, and its default handler ends the process.
// Jumping back into encodeRGB turns the error into a false result instead.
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
    // setjmp gives 0 when first passed and 1 after a jump from jpegErrorExit, so this branch runs
    // only on failure.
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
    // Chooses its defaults from in_color_space, so the input fields are set before it, and the
    // quality after it because it would be reset here.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    // jpeg_write_scanlines advances next_scanline, which is what ends this loop.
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
    // Written as a negated test so that a NaN size is refused too. At scale 2, 320 x 480 points
    // give 640 x 960 pixels, while a side of 4097 points would need 8194 and returns empty.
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
        drawViewTree(cr.get(), top);
    }
    // cairo may hold back drawing, so the surface must be flushed before its memory is read
    // directly.
    cairo_surface_flush(surface.get());

    // RGB24 keeps each pixel as a native-endian 32-bit word 0x00RRGGBB.
    const unsigned char* data = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    std::vector<unsigned char> rgb(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        // Source rows lie `stride` bytes apart, a distance cairo chooses, while the output rows
        // are packed with no gap, as encodeRGB expects.
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
        unsigned char* outRow = rgb.data() + static_cast<std::size_t>(y) * width * 3;
        for (int x = 0; x < width; ++x) {
            const std::uint32_t pixel = row[x];
            // Each cast keeps the low 8 bits: 0x00FF8040 is stored as FF, 80, 40.
            outRow[x * 3] = static_cast<unsigned char>(pixel >> 16);
            outRow[x * 3 + 1] = static_cast<unsigned char>(pixel >> 8);
            outRow[x * 3 + 2] = static_cast<unsigned char>(pixel);
        }
    }

    // A quality of 0.8 becomes 80. 1.5 is clamped to 100, and a result of 0 is raised to 1 in the
    // call below.
    const int jpegQuality = static_cast<int>(std::lround(std::clamp(quality, 0.0f, 1.0f) * 100));
    // A null pointer makes jpeg_mem_dest allocate the buffer with malloc, hence std::free below.
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    const bool ok = encodeRGB(rgb.data(), width, height, std::max(jpegQuality, 1), &out, &outSize);
    std::string bytes;
    if (ok && out) bytes.assign(reinterpret_cast<const char*>(out), outSize);
    std::free(out);
    return bytes;
}

std::string HeadlessScreenCapture::keyWindowJPEG(float quality) {
    // With the headless application this call makes a window when there is none yet, so a capture
    // can be what creates it.
    auto window = ui().application().keyWindow();
    if (!window) return {};
    return jpegOfView(*window, window->frame().size, ui().mainScreen().scale(), quality);
}

}  // namespace vlm::platform::headless
