/*
 * Turns the display's cairo picture of the key window into JPEG bytes in memory, and gives an
 * empty string when a step yields nothing.
 */
#include "platform/webkit/WebKitScreenCapture.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/gdk.h>

#include <algorithm>
#include <cmath>

#include "platform/webkit/WebKitDisplay.h"
#include "vlm/platform/Application.h"
#include "vlm/platform/RunLoop.h"

namespace vlm::platform::webkit {

std::string WebKitScreenCapture::keyWindowJPEG(float quality) {
    assertMainThread(__PRETTY_FUNCTION__);
    cairo_surface_t* surface = display_.keyWindowSurface(screen_.scale());
    if (!surface) return {};
    const int width = cairo_image_surface_get_width(surface);
    const int height = cairo_image_surface_get_height(surface);
    GdkPixbuf* pixbuf = gdk_pixbuf_get_from_surface(surface, 0, 0, width, height);
    // The pixbuf has its own copy of the pixels, so the surface goes before the null check and the
    // early return leaks nothing.
    cairo_surface_destroy(surface);
    if (!pixbuf) return {};
    // NaN would pass through clamp and has no usable rounding, so it counts as 0. The encoder
    // takes whole percents as text: 0.8 gives "80", 0 gives "1".
    const float q = std::isnan(quality) ? 0 : std::clamp(quality, 0.0f, 1.0f);
    const std::string qualityText = std::to_string(std::max(1, static_cast<int>(std::lround(q * 100))));
    gchar* buffer = nullptr;
    gsize size = 0;
    GError* error = nullptr;
    const bool saved = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "jpeg", &error, "quality",
                                                 qualityText.c_str(), nullptr);
    g_object_unref(pixbuf);
    if (error) g_error_free(error);
    std::string bytes;
    if (saved && buffer) bytes.assign(buffer, size);
    g_free(buffer);
    return bytes;
}

}  // namespace vlm::platform::webkit
