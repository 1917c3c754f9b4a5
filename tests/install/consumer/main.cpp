// A host that links the installed library and uses its public headers. It prints the version and
// the resource bundle it found, which must be the installed one wherever the prefix is.
#include <vlm/VLMAd.h>
#include <vlm/VLMAdView.h>
#include <vlm/VLMError.h>
#include <vlm/VLMLog.h>
#include <vlm/VLMURL.h>
#include <vlm/VLMVersion.h>
#include <vlm/VelmoraAd.h>
#include <vlm/platform/Localization.h>

#include <cstdio>

// The ad records are read-only for a host: getters, no setters and no stored form.
template <class Record>
concept Writable = requires(Record& record) {
    record.setCreativeType(1);
};
template <class Record>
concept Archivable = requires(const Record& record) {
    record.archive();
};
static_assert(!Writable<VLMAd> && !Writable<VelmoraAd>);
static_assert(!Archivable<VLMAd> && !Archivable<VelmoraAd>);
static_assert(requires(const VLMAd& ad) {
    ad.creativeURL();
    ad.mediationAds();
});

int main() {
    VLMLog::setHandler([](const VLMLogRecord&) {});
    VLMAdView::setSiteID(1, "http://127.0.0.1");
    VLMError error(kVLMDomainError, VLMErrorNoAd, "No ad");
    auto url = VLMURL::parse("http://127.0.0.1/a/b.html?x=1");
    const auto bundle = vlm::platform::resourceBundlePath();
    std::printf("vlm %.1f %s %s %s", VLMDisplayVersionNumber, error.domain().c_str(),
                url ? url->pathExtension().c_str() : "?", VLMDisplayVersionString);
    std::printf("bundle %s\n", bundle ? bundle->c_str() : "(none)");
    return url && url->pathExtension() == "html" ? 0 : 1;
}
