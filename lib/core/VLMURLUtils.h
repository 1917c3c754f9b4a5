#pragma once
// What kind of link a URL is: the click handling uses this to decide between the in-app browser,
// the store sheet and leaving the application, and to word the confirmation shown before leaving.
// The web addresses of the map, video and store services are settings (vlm::settings()).
// Scheme tests are exact (case-sensitive) and address tests are prefix tests on the absolute text;
// an address setting left empty matches nothing.
// Pure functions of the URL and the settings; the texts are localised. Main thread (settings).

#include <optional>
#include <string>
#include <string_view>

#include "vlm/VLMURL.h"

enum VLMURLType : int {
    VLMURLTypeEmpty = 0,
    VLMURLTypeWeb = 1,
    VLMURLTypeMap = 2,
    VLMURLTypeSMS = 3,
    VLMURLTypePhone = 4,
    VLMURLTypeYouTube = 5,
    VLMURLTypeAppStore = 6,
    VLMURLTypeMail = 7,
    VLMURLTypeVideo = 8,
    VLMURLTypeLibrary = 9,  // the library's own "vlm" scheme
    VLMURLTypeOther = 10,
};

enum VLMAppStoreURLType : int {
    VLMAppStoreURLTypeShortLink = 0,    // the store's short-link address
    VLMAppStoreURLTypeStore = 1,        // the store's address (http, https, itms-apps)
    VLMAppStoreURLTypeLegacyStore = 2,  // the older store-link address (http, https)
    VLMAppStoreURLTypeNone = 3,
};

// The first matching test decides: empty text; scheme "vlm"; scheme "map" or the maps address;
// scheme "sms"; scheme "tel"; the YouTube address; a store link; text beginning with "mailto";
// http(s) with a video suffix; http(s); anything else.
VLMURLType URLType(const VLMURL& url);
VLMAppStoreURLType appStoreURLType(const VLMURL& url);
bool isAppStoreURL(const VLMURL& url);

// The application identifier of a store link, or nullopt (not a store link, or none in it).
std::optional<long> appID(const VLMURL& url);
// When the last path component begins with "id" in any case: the integer value of the rest
// (leading decimal digits; 0 when there are none). Otherwise nullopt.
std::optional<long> identifierForAppStoreAndiTunesURL(const VLMURL& url);
// The integer value of the query's "id" argument; nullopt without a query or without "id".
std::optional<long> identifierForPhobosURL(const VLMURL& url);

// The localised title and message of the confirmation shown before leaving the application for
// a map, SMS, phone, YouTube, store or mail link; nullopt for any other kind.
std::optional<std::string> quitAppTitle(const VLMURL& url);
std::optional<std::string> quitAppMessage(const VLMURL& url);

// Scheme "http" or "https".
bool isSchemeHTTP(const VLMURL& url);
// The absolute text ends in "mp4", "MP4", "m4v" or "M4V" (a query after the file name prevents it).
bool hasVideoSuffix(const VLMURL& url);

namespace vlm::detail {

// The integer reading of a text: leading white space, an optional sign, then decimal digits up
// to the first other character; 0 when there are no digits; saturates at the limits of long.
long integerValue(std::string_view text);

}  // namespace vlm::detail
