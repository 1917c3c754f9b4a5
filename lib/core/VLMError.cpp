/*
 * An error value whose setters return the object itself, so that calls can be chained, and whose
 * readable text is built from domain and code when no description was stored.
 */
#include "vlm/VLMError.h"

VLMError::VLMError(std::string domain, long code, std::string localizedDescription)
    : domain_(std::move(domain)), code_(code) {
    // An empty text counts as no description here, while setLocalizedDescription stores even an
    // empty one.
    if (!localizedDescription.empty()) description_ = std::move(localizedDescription);
}

std::string VLMError::localizedDescription() const {
    if (description_) return *description_;
    return "The operation couldn\u2019t be completed. (" + domain_ + " error " + std::to_string(code_) + ".)";
}

VLMError& VLMError::setLocalizedDescription(std::string text) {
    description_ = std::move(text);
    return *this;
}

VLMError& VLMError::setFailureReason(std::string reason) {
    failureReason_ = std::move(reason);
    return *this;
}

VLMError& VLMError::setUnderlyingError(const VLMError& error) {
    // Keeps its own copy, so later changes to the passed error do not show here.
    underlying_ = std::make_shared<const VLMError>(error);
    return *this;
}

VLMError& VLMError::setUserInfoValue(const std::string& key, std::string value) {
    userInfo_[key] = std::move(value);
    return *this;
}

std::string VLMError::description() const {
    return "Error Domain=" + domain_ + " Code=" + std::to_string(code_) + " \"" + localizedDescription() +
           "\"";
}

bool operator==(const VLMError& a, const VLMError& b) {
    const bool sameUnderlying = (!a.underlying_ && !b.underlying_) ||
                                (a.underlying_ && b.underlying_ && *a.underlying_ == *b.underlying_);
    // Compares the stored description, so an error given the default wording explicitly differs
    // from one without any.
    return a.domain_ == b.domain_ && a.code_ == b.code_ && a.description_ == b.description_ &&
           a.failureReason_ == b.failureReason_ && sameUnderlying && a.userInfo_ == b.userInfo_;
}
