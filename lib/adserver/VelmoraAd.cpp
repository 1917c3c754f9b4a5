/*
 * Converts an ad to the older record type and moves that record to and from a keyed archive,
 * leaving the field work to the shared base and the byte format to the archive helpers.
 */
#include "lib/adserver/VelmoraAd.h"

using vlm::platform::PropertyList;

namespace {
constexpr std::string_view kClassName = "VelmoraAd";
}

std::shared_ptr<VelmoraAd> VelmoraAd::deprecatedAdFromAd(const VLMAd& ad) {
    // The constructor is private, so std::make_shared cannot reach it.
    return std::shared_ptr<VelmoraAd>(new VelmoraAd(static_cast<const vlm::detail::VLMAdFields&>(ad)));
}

bool VelmoraAd::isEqual(const VelmoraAd* other) const {
    if (other == this) return true;
    if (!other) return false;
    return isEqualToAd(*other);
}

std::optional<PropertyList::Dictionary> VelmoraAd::encodeWithCoder() const {
    PropertyList::Dictionary d;
    encodeFields(d);
    return d;
}

std::optional<VelmoraAd> VelmoraAd::initWithCoder(const PropertyList::Dictionary& dict) {
    VelmoraAd ad;
    // A failed decode discards the whole record, so callers never get a partly filled one.
    if (!ad.decodeFields(dict)) return std::nullopt;
    return ad;
}

std::optional<std::string> VelmoraAd::archive() const {
    auto dict = encodeWithCoder();
    if (!dict) return std::nullopt;
    return vlm::detail::archiveRecord(kClassName, std::move(*dict));
}

std::optional<VelmoraAd> VelmoraAd::unarchive(std::string_view bytes) {
    const auto dict = vlm::detail::unarchiveRecord(bytes, kClassName);
    if (!dict) return std::nullopt;
    return initWithCoder(*dict);
}
