#pragma once

#include "vlm/VLMExport.h"

// Settings: the values the library needs but does not decide itself (addresses of outside services,
// folders, the host's information dictionary). Every default is documented here, in one place.
// The host changes them on the main thread before it creates its first ad view; the library reads
// them when it needs them, so a later change takes effect at the next use.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace vlm {

struct VLM_EXPORT Settings {
    // --- Host application -------------------------------------------------------------------
    // The host's information dictionary ("CFBundleDisplayName", "CFBundleName",
    // "UIViewControllerBasedStatusBarAppearance", "UILaunchImageFile", ...). Default: an object
    // whose "CFBundleName" is the name of the running executable.
    nlohmann::json infoDictionary;
    // Name of the folder the library uses under the XDG cache, config and data folders.
    // Default (worked out at each use while this stays empty, so a host that sets only the
    // information dictionary gets its own folder): the "CFBundleName" of the information
    // dictionary, else the executable's name. A name that is not one plain path component
    // (empty, ".", "..", or holding "/") is passed over.
    std::string applicationFolderName;
    // The host application's own resources folder (its launch images "Default.png",
    // "Default-568h.png", ... and the images its information dictionary names). Empty: the folder
    // of the running executable.
    std::string applicationResourcesPath;
    // The resource bundle folder "vlm.bundle". Empty: looked up beside the executable, then in
    // the installed data folder (<prefix>/share/vlm/vlm.bundle).
    std::string bundlePath;
    // The user's preferred languages, first preferred first. Empty: from LANGUAGE, LC_ALL,
    // LC_MESSAGES and LANG (as "fr" or "en-GB"), else "en".
    std::vector<std::string> preferredLanguages;

    // --- Device identity --------------------------------------------------------------------
    // The network interface whose IPv4 address is reported. Empty: the interface of the default
    // route (from /proc/net/route).
    std::string reportedInterfaceName;

    // --- Outside services the click handling recognises (prefix tests, each ending in "/") ---
    std::string mapsWebAddress = "http://maps.google.com/";
    std::string youTubeWebAddress = "http://www.youtube.com/";
    std::string appStoreShortLinkAddress = "http://appstore.com/";
    std::vector<std::string> iTunesStoreAddresses = {"http://itunes.apple.com/", "https://itunes.apple.com/",
                                                     "itms-apps://itunes.apple.com/"};
    std::vector<std::string> legacyStoreAddresses = {"http://phobos.apple.com/", "https://phobos.apple.com/"};

    // --- Remote error reports ----------------------------------------------------------------
    // Base address of the error-handler service (scheme and host, no path). Empty: no report is
    // sent. The shared phrase of its hourly key is a secret and has no value in code.
    std::string errorHandlerBaseURL;
    std::string errorHandlerSharedPhrase;

    // --- Rich media ----------------------------------------------------------------------------
    // Where creatives get the MRAID bridge script: a scheme and host (optionally a port and a path
    // prefix) to which the script's fixed path "/diff/templates/js/mobile/mraid/bridges/
    // ios-sdk-mraid-bridge-2.2.js" is appended. Empty (the default): the ad server base URL the
    // host configured (VLMAdView / VLMConfiguration), so the script comes from the ad server's
    // own host; with neither set, the path alone, which the creative's page resolves against its
    // own base URL. A trailing "/" is ignored.
    std::string bridgeScriptBaseURL;
    // The base URL of a creative page whose ad gives no script URL: an HTTP URL of one host,
    // without a path. Navigations of the page to this URL followed by "/" always load. Default:
    // "http://creatives.velmora.invalid", a host that never resolves, so such a page reaches
    // nothing through relative references; set the host your creatives expect.
    std::string creativeBaseURL = "http://creatives.velmora.invalid";

    // --- Limits on what servers send -----------------------------------------------------------
    // The ad server's answer to an ad call, in bytes at most: a longer answer ends the call with
    // the URL error VLMURLErrorDataLengthExceedsMaximum, whose description names the limit, and is
    // never held in memory whole. Default: 16 MiB.
    std::size_t maxAdAnswerBytes = 16 * 1024 * 1024;
    // One creative file, in bytes at most: the page of a creative given by URL, and each file the
    // creative cache stores (index, manifest, resources, bridge script). A longer file fails the
    // same way. Default: 64 MiB.
    std::size_t maxCreativeFileBytes = 64 * 1024 * 1024;

    // --- Calendar --------------------------------------------------------------------------------
    // The folder the calendar events the user saves from a creative are written to, one RFC 5545
    // file each (created when missing). Empty (the default): "calendar" in the application's
    // data folder ($XDG_DATA_HOME/<application folder name>/calendar).
    std::string calendarFolderPath;
};

// The process-wide settings. Main thread.
VLM_EXPORT Settings& settings();

}  // namespace vlm
