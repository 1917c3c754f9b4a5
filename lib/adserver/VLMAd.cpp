/*
 * Compares, prints and archives an ad record, adding the mediation list and the current mediation
 * entry to what the inherited field functions do for the plain fields. Writing runs from
 * archiveToFile through archive and encodeWithCoder to the envelope; reading runs the same path
 * backwards and ends in initWithCoder. A failure at any step gives up the whole record, so a
 * caller gets a complete ad or none.
 */
#include "lib/adserver/VLMAd.h"

#include "lib/adserver/VLMAdArchiveKeys.h"
#include "lib/core/VLMLogger.h"
#include "platform/Files.h"

namespace keys = vlm::detail::archive_keys;
using vlm::platform::PropertyList;

namespace {

// Given to both archiveRecord and unarchiveRecord, so it belongs to the file format just as the
// keys do.
constexpr std::string_view kClassName = "VLMAd";

// The pointer test settles two missing entries and a shared entry without comparing fields; after
// it, a single null means the entries differ.
bool sameEntry(const std::shared_ptr<VLMMediationAd>& a, const std::shared_ptr<VLMMediationAd>& b) {
    if (a == b) return true;
    if (!a || !b) return false;
    return a->isEqualToAd(*b);
}

std::string describeEntry(const std::shared_ptr<VLMMediationAd>& ad) {
    return ad ? ad->description() : std::string("(null)");
}

// The outer optional reports failure; on success the pointer inside is never null.
std::optional<std::shared_ptr<VLMMediationAd>> readEntry(const PropertyList& value) {
    const auto* dict = value.dictionary();
    if (!dict) return std::nullopt;
    auto entry = VLMMediationAd::initWithCoder(*dict);
    if (!entry) return std::nullopt;
    return std::make_shared<VLMMediationAd>(std::move(*entry));
}

}  // namespace

// Identity is tested first, so an ad equals itself even when it holds a NaN, for which isEqualToAd
// says false.
bool VLMAd::isEqual(const VLMAd* other) const {
    if (other == this) return true;
    if (!other) return false;
    return isEqualToAd(*other);
}

bool VLMAd::isEqualToAd(const VLMAd& other) const {
    if (!fieldsEqual(other)) return false;
    // An absent list and an empty list are different values here.
    if (mediationAds_.has_value() != other.mediationAds_.has_value()) return false;
    if (mediationAds_) {
        // Equal sizes keep the index valid in both lists. Order counts: A, B is not equal to B, A.
        if (mediationAds_->size() != other.mediationAds_->size()) return false;
        for (std::size_t i = 0; i < mediationAds_->size(); ++i)
            if (!sameEntry((*mediationAds_)[i], (*other.mediationAds_)[i])) return false;
    }
    return sameEntry(currentMediationAd_, other.currentMediationAd_);
}

std::string VLMAd::description() const {
    std::string d = fieldsDescription(false);
    std::string list = "(null)";
    if (mediationAds_) {
        // Two entries print as "(", "A,", "B" and ")" on separate lines; an empty list gives just
        // the two brackets, an absent one "(null)".
        list = "(\n";
        for (std::size_t i = 0; i < mediationAds_->size(); ++i)
            list += describeEntry((*mediationAds_)[i]) + (i + 1 < mediationAds_->size() ? ",\n" : "\n");
        list += ")";
    }
    d += "Mediation Ads : " + list + " \n";
    d += "Current Mediation Ad : " + describeEntry(currentMediationAd_) + " \n";
    return d;
}

std::optional<PropertyList::Dictionary> VLMAd::encodeWithCoder() const {
    PropertyList::Dictionary d;
    encodeFields(d);
    // An absent list writes no key while an empty one writes an empty array, which lets
    // initWithCoder tell them apart.
    if (mediationAds_) {
        PropertyList::Array list;
        for (const auto& entry : *mediationAds_) {
            // A list never holds a missing entry on the wire; one set by code has no archive form.
            auto encoded = entry ? entry->encodeWithCoder() : std::nullopt;
            // One bad entry fails the whole ad instead of being dropped, so a stored list is never
            // shorter than the one in memory.
            if (!encoded) {
                VLM_LOG_DEBUG("A mediation entry of insertion %d cannot be archived", insertionId());
                return std::nullopt;
            }
            list.emplace_back(std::move(*encoded));
        }
        d[keys::kMediationAds] = PropertyList(std::move(list));
    }
    // The current entry is written out in full, not as a position in the list. If it was also a
    // list element, reading back gives two separate objects, which still match by value.
    if (currentMediationAd_) {
        auto encoded = currentMediationAd_->encodeWithCoder();
        if (!encoded) return std::nullopt;
        d[keys::kCurrentMediationAd] = PropertyList(std::move(*encoded));
    }
    return d;
}

std::optional<VLMAd> VLMAd::initWithCoder(const PropertyList::Dictionary& d) {
    VLMAd ad;
    if (!ad.decodeFields(d)) return std::nullopt;
    // A missing key is no error and leaves the list absent; a key with a value of the wrong kind
    // is.
    if (const auto it = d.find(keys::kMediationAds); it != d.end()) {
        const auto* array = it->second.array();
        if (!array) {
            VLM_LOG_DEBUG("Unreadable value for key %s in the archived ad", keys::kMediationAds);
            return std::nullopt;
        }
        MediationAdList list;
        for (const auto& item : *array) {
            auto entry = readEntry(item);
            if (!entry) {
                VLM_LOG_DEBUG("Unreadable value for key %s in the archived ad", keys::kMediationAds);
                return std::nullopt;
            }
            list.push_back(std::move(*entry));
        }
        ad.mediationAds_ = std::move(list);
    }
    if (const auto it = d.find(keys::kCurrentMediationAd); it != d.end()) {
        auto entry = readEntry(it->second);
        if (!entry) {
            VLM_LOG_DEBUG("Unreadable value for key %s in the archived ad", keys::kCurrentMediationAd);
            return std::nullopt;
        }
        ad.currentMediationAd_ = std::move(*entry);
    }
    return ad;
}

std::optional<std::string> VLMAd::archive() const {
    auto dict = encodeWithCoder();
    if (!dict) return std::nullopt;
    return vlm::detail::archiveRecord(kClassName, std::move(*dict));
}

// When encoding fails the write is not attempted, so whatever is at the path stays as it was; the
// result is false then too.
bool VLMAd::archiveToFile(const std::string& path) const {
    const auto bytes = archive();
    return bytes && vlm::platform::writeFileAtomically(path, *bytes);
}

std::optional<VLMAd> VLMAd::unarchive(std::string_view bytes) {
    const auto dict = vlm::detail::unarchiveRecord(bytes, kClassName);
    if (!dict) return std::nullopt;
    return initWithCoder(*dict);
}

std::optional<VLMAd> VLMAd::unarchiveFromFile(const std::string& path) {
    const auto bytes = vlm::platform::readFile(path);
    if (!bytes) {
        VLM_LOG_DEBUG("No archived ad can be read at %s", path.c_str());
        return std::nullopt;
    }
    return unarchive(*bytes);
}
