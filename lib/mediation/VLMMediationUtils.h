#pragma once
// The registry of the other ad networks the library can mediate to: SDK id → signature class and
// adapter class, with availability tests against the run-time class registry of the port layer (a
// class "exists in the running process" when the host registered it there).
//
// Built-in entries: 100 → "MMSDK" / "VLMMillennialAdapter", 200 → "InMobi" / "VLMInMobiAdapter".
// The registry is process-wide, created with the built-in entries on first use. Any thread (the
// registry is locked), though the library uses it from the main thread.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lib/mediation/VLMMediationSDKInfo.h"

class VLMMediationUtils {
  public:
    using SDKID = unsigned int;

    // A snapshot of the registry, ordered by SDK id.
    static std::map<SDKID, VLMMediationSDKInfo> supportedMediationSDKs();

    static bool isClassAvailable(const std::optional<std::string>& className);
    // The registry has `sdkID` and its signature class is available.
    static bool isThirdPartySDKAvailable(SDKID sdkID);
    static std::optional<std::string> mediationSDKAdapterClassNameForSDK(SDKID sdkID);
    // The ids whose signature class is available, in the registry's order, each once.
    static std::vector<SDKID> availableMediationSDKs();

    // Adds the entry, replacing one with the same id.
    static void registerMediationSDK(SDKID sdkID, const std::string& signatureClassName,
                                     const std::string& adapterClassName);
    static void unregisterMediationSDK(SDKID sdkID);

    // Back to the built-in entries only (tests).
    static void resetRegistryForTesting();
};
