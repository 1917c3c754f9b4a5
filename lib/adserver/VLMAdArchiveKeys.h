/*
 * Gives the writing and reading code one shared spelling for each archive text, in three groups:
 * the envelope, the ad record and the mediation entry. The groups nest: the envelope wraps a
 * record's dictionary, and an ad's dictionary holds the dictionaries of its mediation entries. The
 * constants are plain char pointers, so they can go straight to a %s log format, but == between
 * two of them compares addresses, not texts.
 */
#pragma once
// The key texts of the ad record's keyed archive. Prefetched ads are stored on disk under these keys,
// so they are a file format: never rename one. The envelope keys wrap a record's dictionary so that a
// reader can tell an archive of ours (and of which class) from any other property list.
// Constants only: any thread.

namespace vlm::detail::archive_keys {

// Envelope.
inline constexpr const char* kArchiver = "$archiver";
// A value, not a key, though it stands among the keys.
inline constexpr const char* kArchiverName = "VLMKeyedArchiver";
inline constexpr const char* kVersion = "$version";
// Also a value, and the one constant here that is a number.
inline constexpr long kVersionNumber = 1;
inline constexpr const char* kClass = "$class";
// The envelope keys start with "$" and no record key does, so the two groups cannot be confused.
inline constexpr const char* kTop = "$top";

// Ad record (in the order they are written).
inline constexpr const char* kCreativeType = "creativeType";
inline constexpr const char* kSkipPosition = "skipPosition";
inline constexpr const char* kIsSkipPositionDefined = "isSkipPositionDefined";
inline constexpr const char* kInsertionId = "insertionId";
inline constexpr const char* kExpand = "expand";
inline constexpr const char* kExpandedAtInit = "expandedAtInit";
inline constexpr const char* kFromTop = "fromTop";
inline constexpr const char* kSkip = "skip";
inline constexpr const char* kTransparentBackground = "transparentBackground";
inline constexpr const char* kAskConfirmationBeforeClosingApp = "askConfirmationBeforeClosingApp";
inline constexpr const char* kVideoAutoPlay = "videoAutoPlay";
inline constexpr const char* kRedirectsToThirdParty = "redirectsToThirdParty";
inline constexpr const char* kAddStandardTrigger = "addStandardTrigger";
inline constexpr const char* kIsOffline = "isOffline";
inline constexpr const char* kConnectionNeeded = "connectionNeeded";
inline constexpr const char* kDuration = "duration";
inline constexpr const char* kTriggerHeight = "triggerHeight";
inline constexpr const char* kTriggerLandscapeHeight = "triggerLandscapeHeight";
inline constexpr const char* kCreativeScript = "creativeScript";
inline constexpr const char* kCreativeScriptURL = "creativeScriptURL";
inline constexpr const char* kBackgroundColor = "backgroundColor";
inline constexpr const char* kRedirectURL = "redirectURL";
inline constexpr const char* kRedirectLandscapeURL = "redirectLandscapeURL";
inline constexpr const char* kText = "text";
inline constexpr const char* kTextColor = "textColor";
inline constexpr const char* kCreativeURL = "creativeURL";
inline constexpr const char* kCountLandscapeURL = "countLandscapeURL";
inline constexpr const char* kImpPixel = "impPixel";
inline constexpr const char* kImpLandscapePixel = "impLandscapePixel";
inline constexpr const char* kCountURL = "countURL";
// Ends in "Url" where the other address keys end in "URL". The spelling must stay: a lookup for
// "creativeLandscapeURL" would not find what was stored under this text. The place of "Landscape"
// varies between keys as well, so take a key from its constant and do not build it by pattern.
inline constexpr const char* kCreativeLandscapeUrl = "creativeLandscapeUrl";
inline constexpr const char* kAgencyLandscapePixels = "agencyLandscapePixels";
inline constexpr const char* kAgencyPortraitPixels = "agencyPortraitPixels";
inline constexpr const char* kExpirationDate = "expirationDate";
inline constexpr const char* kImageSize = "imageSize";
inline constexpr const char* kPortraitSize = "portraitSize";
inline constexpr const char* kLandscapeImageSize = "landscapeImageSize";
inline constexpr const char* kLandscapeSize = "landscapeSize";
inline constexpr const char* kVideoSize = "videoSize";
inline constexpr const char* kExpandedHeight = "expandedHeight";
inline constexpr const char* kExpandedLandscapeHeight = "expandedLandscapeHeight";
inline constexpr const char* kNavigationHasControls = "navigationHasControls";
inline constexpr const char* kTransferTouchEvents = "transferTouchEvents";
// Holds an array with one dictionary per mediation entry, in list order. The key is left out when
// the ad has no list, and then reads back as absent.
inline constexpr const char* kMediationAds = "mediationAds";
// Holds a single dictionary of the same form as one element of the mediation array, and is left
// out when no entry is current.
inline constexpr const char* kCurrentMediationAd = "currentMediationAd";

// Mediation entry.
inline constexpr const char* kSDKID = "SDKID";
// The keys of this group belong in an entry's own dictionary, one level below the ad's keys.
inline constexpr const char* kPlacementConfig = "placementConfig";
inline constexpr const char* kImpressionURL = "impressionURL";
// Not the same text as "countURL" in the ad group; looking up one does not find the other.
inline constexpr const char* kCountClickURL = "countClickURL";

}  // namespace vlm::detail::archive_keys
