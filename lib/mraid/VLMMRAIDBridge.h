#pragma once
// The translator between a creative's JavaScript and the library.
//
// Inbound, a creative makes its web view navigate to a "vlm" URL. The ad view controller hands
// every navigation URL to processEvent(), which recognises the two bridge forms, checks the
// command's arguments and posts a notification, synchronously, on the bridge's notification centre
// with the bridge as object:
//   command form  vlm://<command>?<arguments>   e.g. vlm://open?url=http%3A%2F%2Fexample.com
//                 The command is the URL's host exactly as written (case matters); the arguments
//                 are the query read by VLMURLManager::dictionaryFromArgumentsString.
//   legacy form   vlm:<event>[:<value>]         e.g. vlm:click, vlm:progress:50
// User-info of every notification: kMRAIDBridgeInstance → the posting bridge (VLMMRAIDBridge*);
// for every command but "close", the command name → its arguments (VLMMRAIDBridge::Arguments);
// for the legacy progress event, kMRAIDBridgeProgressKey → the progress text (std::string).
// Failures are VLMError values of domain kVLMDomainMRAID whose localized description is the
// message key ("VLMErrorMessageOpenEmptyURL"); a failed command posts nothing.
//
// Outbound, the builders return the JavaScript statements that fire events in the creative's mraid
// object; the ad web view evaluates them. Script preparation points a creative's "mraid.js"
// reference at the bridge script (Settings::bridgeScriptBaseURL).
//
// The bridge keeps no state between calls; its identity matters because observers filter on it.
// processEvent runs on the main thread (observers run inside it); the builders and the script
// tests are pure and run on any thread; activateMRAIDOnScript and bridgeScriptURL read the
// settings and the configuration (main thread).

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lib/mraid/VLMMRAIDTypes.h"
#include "vlm/VLMError.h"
#include "vlm/VLMURL.h"
#include "vlm/platform/NotificationCenter.h"

// --- Notifications ------------------------------------------------------------------------------
// Commands (observed by the command dispatcher).
inline constexpr const char* VLMMRAIDPlayVideoNotification = "VLMMRAIDPlayVideoNotification";
inline constexpr const char* VLMMRAIDOpenNotification = "VLMMRAIDOpenNotification";
inline constexpr const char* VLMMRAIDCloseNotification = "VLMMRAIDCloseNotification";
inline constexpr const char* VLMMRAIDExpandNotification = "VLMMRAIDExpandNotification";
inline constexpr const char* VLMMRAIDSetExpandPropertiesNotification =
    "VLMMRAIDSetExpandPropertiesNotification";
inline constexpr const char* VLMMRAIDUseCustomCloseNotification = "VLMMRAIDUseCustomCloseNotification";
inline constexpr const char* VLMMRAIDSetResizePropertiesNotification =
    "VLMMRAIDSetResizePropertiesNotification";
inline constexpr const char* VLMMRAIDResizeNotification = "VLMMRAIDResizeNotification";
inline constexpr const char* VLMMRAIDSetOrientationPropertiesNotification =
    "VLMMRAIDSetOrientationPropertiesNotification";
inline constexpr const char* VLMMRAIDSetGPSUpdateStateNotification = "VLMMRAIDSetGPSUpdateStateNotification";
inline constexpr const char* VLMMRAIDSetHeadingUpdateStateNotification =
    "VLMMRAIDSetHeadingUpdateStateNotification";
inline constexpr const char* VLMMRAIDSetTiltUpdateStateNotification =
    "VLMMRAIDSetTiltUpdateStateNotification";
inline constexpr const char* VLMMRAIDSetShakeUpdateStateNotification =
    "VLMMRAIDSetShakeUpdateStateNotification";
inline constexpr const char* VLMMRAIDCreateCalendarEventNotification =
    "VLMMRAIDCreateCalendarEventNotification";
inline constexpr const char* VLMMRAIDCallPixelNotification = "VLMMRAIDCallPixelNotification";
inline constexpr const char* VLMMRAIDSendMessageNotification = "VLMMRAIDSendMessageNotification";
inline constexpr const char* VLMMRAIDRequestScreenCaptureNotification =
    "VLMMRAIDRequestScreenCaptureNotification";
// Legacy events (observed by the ad view controller).
inline constexpr const char* VLMMRAIDLegacyWebViewClickedNotification =
    "VLMMRAIDLegacyWebViewClickedNotification";
inline constexpr const char* VLMMRAIDLegacyVideoReadyToDisplayNotification =
    "VLMMRAIDLegacyVideoReadyToDisplayNotification";
inline constexpr const char* VLMMRAIDLegacyCloseNotification = "VLMMRAIDLegacyCloseNotification";
inline constexpr const char* VLMMRAIDLegacyProgressNotification = "VLMMRAIDLegacyProgressNotification";
inline constexpr const char* VLMMRAIDLegacyEnterFullscreenNotification =
    "VLMMRAIDLegacyEnterFullscreenNotification";
inline constexpr const char* VLMMRAIDLegacyQuitFullscreenNotification =
    "VLMMRAIDLegacyQuitFullscreenNotification";
inline constexpr const char* VLMMRAIDLegacyErrorNotification = "VLMMRAIDLegacyErrorNotification";

// User-info keys.
inline constexpr const char* kMRAIDBridgeInstance = "kMRAIDBridgeInstance";
inline constexpr const char* kMRAIDBridgeProgressKey = "progress";

// --- Errors -------------------------------------------------------------------------------------

// The bridge's error codes are public: VLMMRAIDErrorCode in vlm/VLMError.h.

class VLMMRAIDBridge {
  public:
    // A command's arguments: name → value, both UTF-8 texts, values percent-decoded.
    using Arguments = std::map<std::string, std::string>;

    // The bridge script's path on its host, and its file name (the last path component), by which
    // a cached index file refers to its local copy.
    static constexpr const char* kBridgeScriptPath =
        "/diff/templates/js/mobile/mraid/bridges/ios-sdk-mraid-bridge-2.2.js";
    static constexpr const char* kBridgeScriptFileName = "ios-sdk-mraid-bridge-2.2.js";

    // Posts on the process-wide notification centre.
    VLMMRAIDBridge();
    // Posts on `center`, which must outlive the bridge.
    explicit VLMMRAIDBridge(vlm::platform::NotificationCenter& center);
    VLMMRAIDBridge(const VLMMRAIDBridge&) = delete;
    VLMMRAIDBridge& operator=(const VLMMRAIDBridge&) = delete;

    vlm::platform::NotificationCenter& notificationCenter() const { return *center_; }
    // Every notification a bridge may post (commands, then legacy events).
    static std::span<const char* const> notificationNames();

    // --- Inbound ----------------------------------------------------------------------------
    // `urlText` is the absolute text of a URL the web view is about to load. True: a bridge URL,
    // handled (a notification was posted, every observer has run). False: not handled; `error`
    // (when given) says why. A legacy URL always answers true, even when it filled `error`.
    bool processEvent(std::string_view urlText, VLMError* error = nullptr);
    // The scheme is exactly "vlm" (case-sensitive).
    static bool URLSchemeIsVLM(const VLMURL& url);

    // The argument checks of the commands.
    static bool checkVideoArguments(const Arguments& arguments);
    static bool checkOpenArguments(const Arguments& arguments);
    static bool checkExpandArguments(const Arguments& arguments);
    static bool checkResizeArguments(const Arguments& arguments);
    static bool checkSetExpandPropertiesArguments(const Arguments& arguments);
    static bool checkUseCustomCloseArguments(const Arguments& arguments);
    static bool checkSetResizePropertiesArguments(const Arguments& arguments);
    static bool checkSetOrientationPropertiesArguments(const Arguments& arguments);
    static bool checkSetGPSUpdateArguments(const Arguments& arguments);
    static bool checkSetHeadingUpdateArguments(const Arguments& arguments);
    static bool checkSetTiltUpdateArguments(const Arguments& arguments);
    static bool checkSetShakeUpdateArguments(const Arguments& arguments);
    static bool checkCreateCalendarEventArguments(const Arguments& arguments);
    static bool checkCallPixelArguments(const Arguments& arguments);
    static bool checkSendMessageArguments(const Arguments& arguments);

    // The value tests the checks are built on; each looks `name` up in `arguments`.
    // Present with at least one character.
    static bool checkStringArgument(std::string_view name, const Arguments& arguments);
    // Exactly "true" or "false".
    static bool checkValidJavascriptBoolean(std::string_view name, const Arguments& arguments);
    // Non-empty, every character a decimal digit (any script's, Unicode category Nd) or "-": "320",
    // "-5" and "1-2" pass; "1.5", " 5", "+5" and "" fail.
    static bool checkValidNumberArgument(std::string_view name, const Arguments& arguments);
    // Exactly "none", "portrait" or "landscape".
    static bool checkValidOrientation(std::string_view name, const Arguments& arguments);
    // Exactly one of the close-position texts ("top-right", "top-left", "center", "bottom-left",
    // "bottom-right", "top-center", "bottom-center", "none").
    static bool checkValidClosePosition(std::string_view name, const Arguments& arguments);
    // Present, non-empty, and a JSON description that a new VLMMRAIDCalendarEvent accepts.
    static bool checkValidCalendarEvent(std::string_view name, const Arguments& arguments);

    // --- Script preparation -----------------------------------------------------------------
    // True when the text refers to a script named "mraid.js" in any form a browser would load:
    // the URL (relative or absolute, its last path component "mraid.js", letter case ignored,
    // query and fragment allowed) in double, single or back quotes (an attribute, or a string of
    // the creative's own script that builds the tag), or as an unquoted attribute value. A mention
    // in running text, or a name that only ends in "mraid.js", is not one.
    static bool refersToMRAIDScript(std::string_view script);
    // The text with the URL of every such reference replaced by `url`; quotes stay as they were.
    static std::string replacingMRAIDScriptReferences(std::string_view script, std::string_view url);
    // True when the text refers to mraid.js (refersToMRAIDScript) or to the bridge script's file
    // name, letter case ignored.
    static bool MRAIDActivatedOnScript(std::string_view script);
    // The text unchanged when it already refers to the bridge script's file name; otherwise every
    // mraid.js reference replaced by the stamped bridge script URL.
    static std::string activateMRAIDOnScript(std::string_view script);
    // Both at once, in one pass over the text: the text to load when it activates MRAID (as
    // activateMRAIDOnScript gives it), nullopt when it does not. The text comes between `before`
    // and `after`, made in the one buffer (a fragment written into a page is not copied again).
    static std::optional<std::string> activatedScript(std::string_view script, std::string_view before = {},
                                                      std::string_view after = {});
    // The same with the stamped bridge URL the references get (bridgeScriptURL() followed by
    // bridgeScriptStampQuery()) made by the caller, who also hands it to the engine: one URL
    // for both.
    static std::optional<std::string> activatedScriptWithBridgeURL(std::string_view script,
                                                                   std::string_view bridgeURL,
                                                                   std::string_view before = {},
                                                                   std::string_view after = {});
    // The bridge script URL without stamp (see Settings::bridgeScriptBaseURL).
    static std::string bridgeScriptURL();
    // "?" and the run loop's wall-clock time in seconds since 1970 with six decimals
    // ("?1388534400.000000"); follows mock time.
    static std::string bridgeScriptStampQuery();

    // --- Outbound JavaScript ----------------------------------------------------------------
    // Single-precision values are written as printf "%.7g", doubles as "%g" (C locale).
    static std::string videoIsReadyToDisplayJavascript();
    static std::string videoWasClickedJavascript();
    static std::string mraidStateChangeJavascriptEvent(int state);
    static std::string mraidReadyJavascriptEvent();
    static std::string mraidPlacementTypeJavascriptEvent(int placementType);
    static std::string mraidViewableJavascriptEvent(bool viewable);
    static std::string mraidSizeChangeJavascriptEventWithWidth(float width, float height);
    static std::string mraidPositionChangeJavascriptEventWithX(float x, float y);
    static std::string mraidMaxSizeChangeJavascriptEventWithWidth(float width, float height);
    static std::string mraidScreenSizeChangeJavascriptEventWidthWidth(float width, float height);
    static std::string mraidScaleJavascriptEvent(float scale);
    static std::string mraidDefaultPositionChangeJavascriptEventWithX(float x, float y, float width,
                                                                      float height);
    // The message's "'" become "&rsquo;"; the action (a library name such as "resize") is inserted
    // as it is.
    static std::string mraidErrorJavascriptEventWithAction(std::string_view action, std::string_view message);
    static std::string mraidOrientationChangeJavascriptEvent(long angle);
    // From a status-bar orientation: 1 → 0, 2 → 180, 3 → 270, 4 → 90, any other → -1.
    static std::string mraidOrientationChangeFromDeviceOrientationJavascriptEvent(int orientation);
    static std::string mraidTiltChangeJavascriptEventWithX(double x, double y, double z);
    static std::string mraidHeadingChangeJavascriptEvent(double heading);
    static std::string mraidLocationChangeJavascriptEventWithLatitude(double latitude, double longitude,
                                                                      double accuracy);
    static std::string mraidShakeJavascriptEvent();
    static std::string mraidUpdateShakePropertiesJavascriptEventWithIntensity(double intensity,
                                                                              double interval);
    // The message travels in a string literal escaped so that any text reaches the creative as it
    // is (quotes, backslashes, line breaks and "</script>" included).
    static std::string sendMessageJavascriptEvent(std::string_view message);
    static std::string mraidReceiveScreenCaptureEvent(std::string_view base64Image);

  private:
    using ArgumentCheck = bool (*)(const Arguments&);

    bool processEventWithURL(const VLMURL& url, VLMError* error);
    bool processEventWithPreviousURL(std::string_view urlText, VLMError* error);
    bool fireNotificationWithName(const char* name, const std::string& key, std::string_view query,
                                  ArgumentCheck check);
    vlm::platform::NotificationUserInfo createDefaultNotificationInfos();
    // Always false; fills `error` (when given) with kVLMDomainMRAID, `code` and the message key.
    static bool initializeError(VLMError* error, long code, const char* description);

    vlm::platform::NotificationCenter* center_;
};
