#pragma once
// One entry of the mediation registry: the class whose presence proves that another network's
// library is linked into the host, and the adapter class that drives it. Plain value: any thread.

#include <optional>
#include <string>

class VLMMediationSDKInfo {
  public:
    VLMMediationSDKInfo() = default;
    VLMMediationSDKInfo(std::optional<std::string> signatureClassName,
                        std::optional<std::string> adapterClassName)
        : signatureClassName_(std::move(signatureClassName)),
          adapterClassName_(std::move(adapterClassName)) {}

    const std::optional<std::string>& signatureClassName() const { return signatureClassName_; }
    const std::optional<std::string>& adapterClassName() const { return adapterClassName_; }

    // Equal when both names are equal texts (or both absent).
    bool isEqualToSDKInfo(const VLMMediationSDKInfo& other) const { return *this == other; }
    friend bool operator==(const VLMMediationSDKInfo&, const VLMMediationSDKInfo&) = default;

  private:
    std::optional<std::string> signatureClassName_;
    std::optional<std::string> adapterClassName_;
};
