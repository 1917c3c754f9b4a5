#pragma once
// The engine context of the library's own: every web view the WebKit platform makes (creatives,
// second expand views, the in-app browser) runs in it, never in WebKit's default context, so a
// host that shows its own WebKit views shares no cookies, cache, local storage or other website
// data with the ads, in either direction.
//
// Its website data is ephemeral: it lives in memory for the process's life and nothing is
// written to disk (the library keeps no files of its own beyond its cache folder and the pending
// pixels). The tracking pixels do not depend on it: they go through libcurl with the library's
// own cookie engine.
//
// The context also serves the scheme of stored creatives (platform/SealedContent.h): a request of
// that scheme is answered with the file it names when that file lies inside the folder of its
// origin and the page asking is of that origin too, and fails as "not found" otherwise, so a
// stored creative cannot reach another ad's files or any other local file. Pages of the scheme
// may fetch and XHR within their own origin.
//
// Its web processes load the library's web-process extension (extension/VLMWebExtension.cpp),
// found in "vlm-web-extensions" beside the executable (the build tree) or in the library's
// installed folder: it answers a page's requests for "mraid.js" with the bridge script the page
// was given (kBridgeScriptWorld below).
//
// Main thread only. Created on first use, never destroyed (the engine's objects live until the
// process ends).

typedef struct _WebKitWebContext WebKitWebContext;

namespace vlm::platform::webkit {

WebKitWebContext* libraryWebContext();

// True when the extension's folder was found (requests for mraid.js are answered).
bool hasWebExtension();

// Where the extension reads the bridge script URL of a page: the variable of that name in the
// script world of that name of the page's main frame (a world the page's own scripts never see).
// A web view sets it with a user script (WebKitWebViewImpl::setMRAIDScriptURL).
inline constexpr const char* kBridgeScriptWorld = "vlm-bridge";
inline constexpr const char* kBridgeScriptVariable = "vlmBridgeScript";

}  // namespace vlm::platform::webkit
