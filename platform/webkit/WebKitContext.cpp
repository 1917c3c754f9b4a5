#include "platform/webkit/WebKitContext.h"

#include <dlfcn.h>

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <string>

#include "platform/Assert.h"
#include "platform/Files.h"
#include "platform/SealedContent.h"
#include "vlm/platform/RunLoop.h"

namespace vlm::platform::webkit {

namespace {

std::string mimeTypeOf(const std::string& path, const std::string& bytes) {
    gboolean uncertain = FALSE;
    gchar* type = g_content_type_guess(path.c_str(), reinterpret_cast<const guchar*>(bytes.data()),
                                       bytes.size(), &uncertain);
    gchar* mime = type ? g_content_type_get_mime_type(type) : nullptr;
    std::string text = mime ? mime : "application/octet-stream";
    g_free(mime);
    g_free(type);
    return text;
}

void answerSealedRequest(WebKitURISchemeRequest* request, gpointer) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    // Only a page of the same folder's origin is answered: another stored ad (or any page that
    // learned the URL) gets nothing, not even a script tag's load.
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    const char* page = view ? webkit_web_view_get_uri(view) : nullptr;
    const bool samePage = uri && page && isSameSealedOrigin(uri, page);
    const auto path = samePage ? sealedFilePath(uri) : std::nullopt;
    const auto bytes = path ? readFile(*path) : std::nullopt;
    if (!bytes) {
        // The same answer for a missing file and a refused one: a page learns nothing of what
        // lies outside its folder.
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const std::string mime = mimeTypeOf(*path, *bytes);
    GBytes* data = g_bytes_new(bytes->data(), bytes->size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(bytes->size()), mime.c_str());
    g_object_unref(stream);
    g_bytes_unref(data);
}

#ifndef VLM_INSTALL_WEB_EXTENSIONSDIR
#define VLM_INSTALL_WEB_EXTENSIONSDIR "/usr/local/lib/vlm-4/web-extensions"
#endif
#ifndef VLM_BINDIR_TO_LIBDIR
#define VLM_BINDIR_TO_LIBDIR "../lib"
#endif
#ifndef VLM_WEB_EXTENSIONS_SUBDIR
#define VLM_WEB_EXTENSIONS_SUBDIR "vlm-4/web-extensions"
#endif

// The extension's folder: beside the executable first (the build tree, or a host that ships it
// with itself), then beside this library wherever the package was unpacked (relocatable
// installs), then under the prefix configured at build time.
std::string webExtensionsFolder() {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const fs::path beside = exe.parent_path() / "vlm-web-extensions";
        if (fs::exists(beside / "vlm-web-extension.so", ec)) return beside.string();
    }
    // This code is in the shared library, or in the executable when the library was linked in
    // statically (the project's own tools): then the library folder is found from the binary folder.
    Dl_info info{};
    static const int anchor = 0;
    if (::dladdr(&anchor, &info) != 0 && info.dli_fname != nullptr) {
        const fs::path library = fs::weakly_canonical(info.dli_fname, ec);
        if (!ec) {
            const bool isExecutable = !exe.empty() && fs::weakly_canonical(exe, ec) == library && !ec;
            const fs::path relative =
                (isExecutable ? library.parent_path() / VLM_BINDIR_TO_LIBDIR / VLM_WEB_EXTENSIONS_SUBDIR
                              : library.parent_path() / VLM_WEB_EXTENSIONS_SUBDIR)
                    .lexically_normal();
            if (fs::exists(relative / "vlm-web-extension.so", ec)) return relative.string();
        }
    }
    const fs::path installed = VLM_INSTALL_WEB_EXTENSIONSDIR;
    if (fs::exists(installed / "vlm-web-extension.so", ec)) return installed.string();
    return "";
}

const std::string& extensionsFolder() {
    static const std::string folder = webExtensionsFolder();
    return folder;
}

}  // namespace

bool hasWebExtension() {
    return !extensionsFolder().empty();
}

WebKitWebContext* libraryWebContext() {
    assertMainThread(__PRETTY_FUNCTION__);
    static WebKitWebContext* context = [] {
        WebKitWebContext* created = webkit_web_context_new_ephemeral();
        if (hasWebExtension())
            webkit_web_context_set_web_extensions_directory(created, extensionsFolder().c_str());
        webkit_web_context_register_uri_scheme(created, kSealedContentScheme, answerSealedRequest, nullptr,
                                               nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(created);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kSealedContentScheme);
        return created;
    }();
    return context;
}

}  // namespace vlm::platform::webkit
