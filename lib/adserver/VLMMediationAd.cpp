/*
 * Compares, prints and archives one mediation entry: a network number, a free-form JSON
 * configuration and two URLs. The configuration is the hard part, since property lists have no
 * null; toPropertyList and toJSON walk the tree in opposite directions and must stay mirror
 * images. Either walk fails as a whole on a value it cannot carry, and encodeWithCoder or
 * initWithCoder then gives up the entire entry, so an archive never holds half a configuration.
 */
#include "lib/adserver/VLMMediationAd.h"

#include <cmath>

#include "lib/adserver/VLMAdArchiveKeys.h"
#include "lib/adserver/VLMAdFields.h"
#include "lib/core/VLMLogger.h"

namespace keys = vlm::detail::archive_keys;
using vlm::platform::PropertyList;

namespace {

// Written by toPropertyList and recognised by toJSON; changing it would make nulls in existing
// archives come back as objects.
constexpr const char* kNullMarker = "$null";

// JSON and property lists share every kind of value but null, which gets a marker dictionary.
std::optional<PropertyList> toPropertyList(const nlohmann::json& j, int depth) {
    // The root has depth 0. Going past the limit fails the conversion instead of cutting the tree
    // short, and it bounds the recursion.
    if (depth > PropertyList::kMaxDepth) return std::nullopt;
    switch (j.type()) {
        case nlohmann::json::value_t::null:
            return PropertyList(PropertyList::Dictionary{{kNullMarker, PropertyList(true)}});
        case nlohmann::json::value_t::boolean:
            return PropertyList(j.get<bool>());
        case nlohmann::json::value_t::number_integer:
            return PropertyList(j.get<std::int64_t>());
        case nlohmann::json::value_t::number_unsigned: {
            const auto u = j.get<std::uint64_t>();
            // Integers up to INT64_MAX stay exact. Larger ones have no signed form and become
            // doubles, which may round: 18446744073709551615 is stored as 18446744073709551616.
            if (u <= static_cast<std::uint64_t>(INT64_MAX)) return PropertyList(static_cast<std::int64_t>(u));
            return PropertyList(static_cast<double>(u));
        }
        case nlohmann::json::value_t::number_float:
            return PropertyList(j.get<double>());
        case nlohmann::json::value_t::string:
            return PropertyList(j.get_ref<const std::string&>());
        case nlohmann::json::value_t::array: {
            PropertyList::Array array;
            for (const auto& item : j) {
                auto v = toPropertyList(item, depth + 1);
                // A failure in one item travels up through all enclosing levels; nothing is left
                // out silently.
                if (!v) return std::nullopt;
                array.push_back(std::move(*v));
            }
            return PropertyList(std::move(array));
        }
        case nlohmann::json::value_t::object: {
            PropertyList::Dictionary dict;
            for (const auto& [key, item] : j.items()) {
                auto v = toPropertyList(item, depth + 1);
                if (!v) return std::nullopt;
                dict.emplace(key, std::move(*v));
            }
            return PropertyList(std::move(dict));
        }
        default:
            return std::nullopt;  // binary and discarded values never come from the parser
    }
}

std::optional<nlohmann::json> toJSON(const PropertyList& p, int depth) {
    if (depth > PropertyList::kMaxDepth) return std::nullopt;
    switch (p.type()) {
        case PropertyList::Type::Boolean:
            return nlohmann::json(*p.boolean());
        case PropertyList::Type::Integer:
            return nlohmann::json(*p.integer());
        case PropertyList::Type::Real:
            // JSON has no notation for infinity or NaN, so such a number makes the configuration
            // unreadable.
            if (!std::isfinite(*p.real())) return std::nullopt;
            return nlohmann::json(*p.real());
        case PropertyList::Type::String:
            return nlohmann::json(*p.string());
        case PropertyList::Type::Array: {
            auto out = nlohmann::json::array();
            for (const auto& item : *p.array()) {
                auto v = toJSON(item, depth + 1);
                if (!v) return std::nullopt;
                out.push_back(std::move(*v));
            }
            return out;
        }
        case PropertyList::Type::Dictionary: {
            const auto& dict = *p.dictionary();
            // The dictionary must consist of the marker alone, with the value true. With a second
            // key beside it, it is read as an ordinary object.
            if (dict.size() == 1 && dict.begin()->first == kNullMarker &&
                dict.begin()->second == PropertyList(true))
                return nlohmann::json(nullptr);
            // Starts as an explicit object because a default JSON value is null, and an empty
            // dictionary would otherwise come back as null instead of {}.
            auto out = nlohmann::json::object();
            for (const auto& [key, item] : dict) {
                auto v = toJSON(item, depth + 1);
                if (!v) return std::nullopt;
                out[key] = std::move(*v);
            }
            return out;
        }
        default:
            return std::nullopt;
    }
}

}  // namespace

bool VLMMediationAd::isEqual(const VLMMediationAd* other) const {
    // Answers identity first, which spares comparing a possibly large configuration with itself.
    if (other == this) return true;
    if (!other) return false;
    return isEqualToAd(*other);
}

bool VLMMediationAd::isEqualToAd(const VLMMediationAd& o) const {
    // Two missing optional values are equal, and a missing configuration differs from one holding
    // JSON null. Configuration numbers compare by value, so 1 equals 1.0.
    return SDKID_ == o.SDKID_ && placementConfig_ == o.placementConfig_ &&
           impressionURL_ == o.impressionURL_ && countClickURL_ == o.countClickURL_;
}

std::string VLMMediationAd::description() const {
    using vlm::detail::describe;
    std::string d = VLMLogger::format("SDK ID : %ld \n", static_cast<long>(SDKID_));
    // The replace handler substitutes invalid UTF-8; the default one would throw from what is only
    // a description.
    d += "Placement Config : " +
         (placementConfig_ ? placementConfig_->dump(4, ' ', false, nlohmann::json::error_handler_t::replace)
                           : std::string("(null)")) +
         " \n";
    d += "Impression URL : " + describe(impressionURL_) + " \n";
    d += "Count Click URL : " + describe(countClickURL_) + " \n";
    return d;
}

std::optional<PropertyList::Dictionary> VLMMediationAd::encodeWithCoder() const {
    PropertyList::Dictionary d;
    d[keys::kSDKID] = PropertyList(SDKID_);
    // Without a configuration no key is written, which initWithCoder reads back as none.
    if (placementConfig_) {
        auto config = toPropertyList(*placementConfig_, 0);
        if (!config) {
            VLM_LOG_DEBUG("The placement configuration of network %u cannot be archived", SDKID_);
            return std::nullopt;
        }
        d[keys::kPlacementConfig] = std::move(*config);
    }
    vlm::detail::writeURL(d, keys::kImpressionURL, impressionURL_);
    vlm::detail::writeURL(d, keys::kCountClickURL, countClickURL_);
    return d;
}

std::optional<VLMMediationAd> VLMMediationAd::initWithCoder(const PropertyList::Dictionary& d) {
    VLMMediationAd ad;
    std::int64_t sdk = 0;
    // The bounds are those of the 32-bit field, so the cast below does not change the number.
    if (!vlm::detail::readInteger(d, keys::kSDKID, 0, UINT32_MAX, sdk)) return std::nullopt;
    ad.SDKID_ = static_cast<std::uint32_t>(sdk);
    // An absent key is valid and leaves the configuration unset, while a key whose value toJSON
    // refuses rejects the entry.
    if (const auto it = d.find(keys::kPlacementConfig); it != d.end()) {
        ad.placementConfig_ = toJSON(it->second, 0);
        if (!ad.placementConfig_) {
            VLM_LOG_DEBUG("Unreadable value for key %s in the archived mediation entry",
                          keys::kPlacementConfig);
            return std::nullopt;
        }
    }
    if (!vlm::detail::readURL(d, keys::kImpressionURL, ad.impressionURL_) ||
        !vlm::detail::readURL(d, keys::kCountClickURL, ad.countClickURL_))
        return std::nullopt;
    return ad;
}
