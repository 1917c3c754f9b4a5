// A host that links the installed library and uses its public headers.
#include <vlm/VLMAdView.h>
#include <vlm/VLMError.h>
#include <vlm/VLMURL.h>
#include <vlm/VLMVersion.h>

#include <cstdio>

int main() {
    VLMAdView::setSiteID(1, "http://127.0.0.1");
    VLMError error("VLMDomainError", 1, "No ad");
    auto url = VLMURL::parse("http://127.0.0.1/a/b.html?x=1");
    std::printf("vlm %.1f %s %s %s", VLMDisplayVersionNumber, error.domain().c_str(),
                url ? url->pathExtension().c_str() : "?", VLMDisplayVersionString);
    return url && url->pathExtension() == "html" ? 0 : 1;
}
