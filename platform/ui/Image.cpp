#include "vlm/platform/ui/Image.h"

#include <cairo.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>
#include <vector>

#include "platform/Files.h"
#include "vlm/platform/Localization.h"
#include "vlm/platform/UIPlatform.h"

namespace vlm::platform {
namespace {

// Larger images are refused before decoding, so a hostile header cannot ask for gigabytes.
constexpr std::uint32_t kMaxPixelDimension = 8192;

// Going through uint8_t first keeps a negative char from being sign-extended over the higher
// bytes. Bytes 00 00 02 00 give 512. The caller must make sure that at + 3 is inside the string.
std::uint32_t bigEndian32(const std::string& bytes, std::size_t at) {
    return (std::uint32_t(std::uint8_t(bytes[at])) << 24) |
           (std::uint32_t(std::uint8_t(bytes[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(bytes[at + 2])) << 8) | std::uint32_t(std::uint8_t(bytes[at + 3]));
}

// The signature and the header chunk: the dimensions, before anything is decoded.
bool plausibleHeader(const std::string& bytes) {
    static const char kSignature[8] = {'\x89', 'P', 'N', 'G', '\r', '\n', '\x1a', '\n'};
    // 33 bytes are the 8-byte signature plus the whole IHDR chunk: length 4, type 4, data 13,
    // checksum 4. The size test comes first because the reads below go up to byte 23.
    if (bytes.size() < 33 || std::memcmp(bytes.data(), kSignature, 8) != 0) return false;
    if (bigEndian32(bytes, 8) != 13 || bytes.compare(12, 4, "IHDR") != 0) return false;
    const std::uint32_t width = bigEndian32(bytes, 16), height = bigEndian32(bytes, 20);
    return width > 0 && height > 0 && width <= kMaxPixelDimension && height <= kMaxPixelDimension;
}

struct Reader {
    const std::string& bytes;
    std::size_t offset = 0;
};

cairo_status_t readChunk(void* closure, unsigned char* data, unsigned int length) {
    auto* reader = static_cast<Reader*>(closure);
    // Since offset never exceeds the size, the subtraction cannot wrap. A request past the end
    // fails, so truncated data is refused.
    if (length > reader->bytes.size() - reader->offset) return CAIRO_STATUS_READ_ERROR;
    std::memcpy(data, reader->bytes.data() + reader->offset, length);
    reader->offset += length;
    return CAIRO_STATUS_SUCCESS;
}

// Decodes the whole image (so damaged data is refused, not just a damaged header).
bool decode(const std::string& bytes, int& width, int& height) {
    if (!plausibleHeader(bytes)) return false;
    Reader reader{bytes};
    cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(readChunk, &reader);
    const bool ok = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
    if (ok) {
        width = cairo_image_surface_get_width(surface);
        height = cairo_image_surface_get_height(surface);
    }
    // cairo returns a surface object even on failure, so it is destroyed in both cases.
    cairo_surface_destroy(surface);
    return ok && width > 0 && height > 0;
}

// The name's path inside the bundle ("" when it has none or leaves the bundle).
std::string bundleRelativePath(const std::string& name) {
    // Empty and "." parts are dropped, so "/vlm.bundle//images/./x" becomes "images/x.png". The
    // result has no leading slash, which matters in named: joining an absolute path would replace
    // the bundle's.
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= name.size()) {
        const std::size_t slash = std::min(name.find('/', start), name.size());
        std::string part = name.substr(start, slash - start);
        if (part == "..") return {};
        if (!part.empty() && part != ".") parts.push_back(std::move(part));
        start = slash + 1;
    }
    if (!parts.empty() && parts.front() == "vlm.bundle") parts.erase(parts.begin());
    if (parts.empty()) return {};
    if (parts.back().find('.') == std::string::npos) parts.back() += ".png";
    std::string path;
    for (const auto& part : parts) path += (path.empty() ? "" : "/") + part;
    return path;
}

// "images/x.png" -> "images/x@2x.png".
std::string scaledVariant(const std::string& path, int scale) {
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    const std::string suffix = "@" + std::to_string(scale) + "x";
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + suffix;
    return path.substr(0, dot) + suffix + path.substr(dot);
}

// A name as asked for, in a bundle, at a screen scale class (1, 2 or 3 and more).
using NamedKey = std::tuple<std::string, std::string, int>;
constexpr std::size_t kMaxNamesKept = 256;

struct Cache {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<const Image>> images;  // by file path
    std::map<NamedKey, std::shared_ptr<const Image>> byName;
};

Cache& cache() {
    static auto* c = new Cache;
    return *c;
}

std::shared_ptr<const Image> loadCached(const std::string& path, float scale) {
    {
        std::lock_guard lock(cache().mutex);
        if (auto it = cache().images.find(path); it != cache().images.end()) return it->second;
    }
    // Read and decoded without the lock, so that other threads are not held up. Failures are not
    // stored, so a missing file is looked for again on the next call.
    auto bytes = readFile(path);
    if (!bytes) return nullptr;
    int width = 0, height = 0;
    if (!decode(*bytes, width, height)) return nullptr;
    auto image = std::make_shared<const Image>(std::move(*bytes), width, height, scale, path);
    std::lock_guard lock(cache().mutex);
    // If another thread stored the same path meanwhile, emplace keeps that image and both callers
    // share it.
    return cache().images.emplace(path, std::move(image)).first->second;
}

// The bundle image at `relative`, its "@2x"/"@3x" variant first on a screen of that scale.
std::shared_ptr<const Image> resolveNamed(const std::string& bundle, const std::string& relative,
                                          float screenScale) {
    const std::string base = (std::filesystem::path(bundle) / relative).string();
    for (int scale = 3; scale >= 2; --scale) {
        if (screenScale < scale) continue;
        if (auto image = loadCached(scaledVariant(base, scale), float(scale))) return image;
    }
    return loadCached(base, 1);
}

}  // namespace

// A scale of 0, below 0 or NaN becomes 1, so size() never divides by zero.
Image::Image(std::string png, int pixelWidth, int pixelHeight, float scale, std::string path)
    : png_(std::move(png)),
      pixelWidth_(pixelWidth),
      pixelHeight_(pixelHeight),
      scale_(scale > 0 ? scale : 1),
      path_(std::move(path)) {}

std::shared_ptr<const Image> Image::named(const std::string& name) {
    return named(name, ui().mainScreen().scale());
}

std::shared_ptr<const Image> Image::named(const std::string& name, float screenScale) {
    const auto bundle = resourceBundlePath();
    if (!bundle) return nullptr;
    // Every new ad view asks for the same few names: the image found for a name (in this bundle,
    // at this screen's scale) is kept, so the name is not resolved into paths again. Names that
    // find nothing are not kept, and the list is bounded (the library asks for a few names only).
    const int scaleClass = screenScale >= 3 ? 3 : screenScale >= 2 ? 2 : 1;
    NamedKey key{*bundle, name, scaleClass};
    {
        std::lock_guard lock(cache().mutex);
        if (auto it = cache().byName.find(key); it != cache().byName.end()) return it->second;
    }
    const std::string relative = bundleRelativePath(name);
    if (relative.empty()) return nullptr;
    auto image = resolveNamed(*bundle, relative, screenScale);
    if (image) {
        std::lock_guard lock(cache().mutex);
        if (cache().byName.size() >= kMaxNamesKept) cache().byName.clear();
        cache().byName.emplace(std::move(key), image);
    }
    return image;
}

std::shared_ptr<const Image> Image::fromPNGData(std::string bytes, float scale) {
    int width = 0, height = 0;
    if (!decode(bytes, width, height)) return nullptr;
    return std::make_shared<const Image>(std::move(bytes), width, height, scale, std::string());
}

std::shared_ptr<const Image> Image::fromFile(const std::string& path) {
    auto bytes = readFile(path);
    if (!bytes) return nullptr;
    const std::string file = std::filesystem::path(path).stem().string();
    float scale = 1;
    if (file.size() > 3 && file.compare(file.size() - 3, 3, "@2x") == 0) scale = 2;
    if (file.size() > 3 && file.compare(file.size() - 3, 3, "@3x") == 0) scale = 3;
    int width = 0, height = 0;
    if (!decode(*bytes, width, height)) return nullptr;
    return std::make_shared<const Image>(std::move(*bytes), width, height, scale, path);
}

}  // namespace vlm::platform
