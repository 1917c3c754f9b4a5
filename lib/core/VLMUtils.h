#pragma once
// Colour and platform helpers shared by the views and the rich-media bridge, and the library's
// localised texts. Stateless.
//
// The view helpers that go with them (fade-in, buttons with a touch margin, the image view of such
// a button, the Base64 JPEG screen capture) live with the view tree they work on, not here.

#include <optional>
#include <string>
#include <string_view>

#include "vlm/VLMColor.h"

class VLMUtils {
  public:
    VLMUtils() = delete;

    // "#RRGGBB" or "RRGGBB" (one leading "#" removed, then exactly six hexadecimal digits, any
    // case) gives the opaque colour; absent text, other lengths and non-hexadecimal digits give
    // nullopt. Any thread.
    static std::optional<VLMColor> colorFromHexa(const std::optional<std::string>& text);
    // Six lower-case hexadecimal digits, no "#": each of red, green and blue times 255, truncated
    // (components outside 0 to 1 are first brought back into that range). nullopt for no colour.
    // Any thread.
    static std::optional<std::string> hexaFromColor(const std::optional<VLMColor>& color);

    // The library tells two generations of its platform apart: the newer look and status-bar
    // handling ("iOS 7") and the features of the generation before ("iOS 6": collection views,
    // store sheets, view-controller orientation rules). Every platform this library runs on
    // (headless, WebKitGTK) has all of them, so both answer true. Any thread.
    static bool isiOS7() { return true; }
    static bool isAtLeastiOS6() { return true; }
};

// The text of `key` in the resource bundle's string table for the user's language; the key itself
// when the bundle, the catalogue or the entry is missing. The bundle is found once and kept.
// Any thread.
std::string VLMLocalizedString(const std::string& key);
