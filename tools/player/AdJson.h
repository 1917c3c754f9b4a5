#pragma once
// Ad records as the player prints them: every field under its own name, URLs as text, lists as
// arrays, sizes as [w, h], colours as "rrggbb", dates as seconds since 1970.

#include <nlohmann/json.hpp>

#include "lib/adserver/VLMAd.h"
#include "lib/adserver/VLMMediationAd.h"
#include "vlm/VLMError.h"

namespace player {

nlohmann::ordered_json adJson(const VLMAd& ad);
nlohmann::ordered_json mediationAdJson(const VLMMediationAd& entry);
nlohmann::ordered_json errorJson(const VLMError& error);

}  // namespace player
