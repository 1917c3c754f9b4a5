// VLMAdViewController: the creative's web view. Writing the creative (fetching its script first
// when the ad gives only a URL), sorting every navigation the page attempts into bridge commands,
// clicks and ordinary loads, deciding when the creative is ready, what happens then (display
// start, impression, rich-media initialisation), the legacy bridge events and the rich-media
// geometry events.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "lib/adserver/VLMRequestManager.h"
#include "lib/adserver/VLMURLManager.h"
#include "lib/core/VLMInterfaceUtils.h"
#include "lib/core/VLMLogger.h"
#include "lib/core/VLMPercentEscape.h"
#include "lib/display/VLMAdViewController.h"
#include "lib/display/VLMLoaderView.h"
#include "lib/prefetch/VLMFileDownloader.h"
#include "lib/prefetch/VLMPrefetchOperation.h"
#include "lib/tracking/VLMPixelManager.h"
#include "platform/Files.h"
#include "platform/SealedContent.h"
#include "vlm/VLMSettings.h"
#include "vlm/platform/Application.h"
#include "vlm/platform/UIPlatform.h"
#include "vlm/platform/ui/Window.h"

using vlm::platform::NavigationType;
using vlm::platform::RunLoop;

namespace {

// Wrapped around creatives that are fragments rather than whole pages, to give them a fixed scale
// and a centred body without margin.
constexpr const char* kPagePrefix =
    "<!DOCTYPE html><html><head><meta name=\"viewport\" content=\"initial-scale=1.0, minimum-scale=1.0, "
    "maximum-scale=1.0, user-scalable=no\"/></head><body style=\"text-align:center; margin:0\">";
constexpr const char* kPageSuffix = "</body></html>";

constexpr const char* kReadinessProbe = "vlmSupportsReadyToDisplay == 1";
// Our bridge script marks its mraid object.
constexpr const char* kBridgeProbe = "!!(window.mraid && window.mraid._vlmBridge)";
constexpr const char* kVideoStartScript = "document.getElementsByTagName('video')[0].play();";
constexpr const char* kVideoPauseScript =
    "v=document.getElementsByTagName('video')[0];if (typeof v != 'undefined')v.pause();";
constexpr const char* kPageClearingScript = "document.body.innerHTML = \"\";";
constexpr const char* kBlankPage = "about:blank";

VLMError unsupportedStoredURL(const VLMURL& url) {
    VLMError error(kVLMURLErrorDomain, VLMURLErrorUnsupportedURL, "unsupported URL");
    error.setUserInfoValue(kVLMFileDownloaderFileURLKey, url.absoluteString());
    return error;
}

// The file of a creative stored by a prefetch, and the URL the page is shown under. The stored ad
// names its index by a file URL: only a regular file inside the prefetch folder is read (the HTTP
// layer fetches http and https only, and no other local file is ever read for a creative), and
// the page is shown under the sealed scheme with its own folder as its origin, so it reaches no
// file outside that folder. A URL of the sealed scheme (a second page of a stored ad) names a
// file of a folder sealed before.
struct StoredCreative {
    std::string path;
    VLMURL pageURL;
};

std::optional<StoredCreative> storedCreativeFile(const VLMURL& url, VLMError& error) {
    namespace fs = std::filesystem;
    if (vlm::platform::isSealedURL(url.absoluteString())) {
        const auto path = vlm::platform::sealedFilePath(url.absoluteString());
        if (!path) {
            error = VLMError(kVLMURLErrorDomain, VLMURLErrorFileDoesNotExist,
                             "The requested file does not exist.");
            error.setUserInfoValue(kVLMFileDownloaderFileURLKey, url.absoluteString());
            return std::nullopt;
        }
        return StoredCreative{*path, url};
    }
    const std::string root = VLMPrefetchOperation::prefetchRootPath();
    const auto path = vlm::detail::percentUnescape(url.path());
    std::error_code ec;
    const fs::path file = path ? fs::weakly_canonical(fs::path(*path), ec) : fs::path();
    const fs::path folder = root.empty() ? fs::path() : fs::weakly_canonical(fs::path(root), ec);
    const std::string fileText = file.string();
    const std::string folderText = folder.string() + "/";
    if (ec || !url.host().empty() || folder.empty() || fileText.rfind(folderText, 0) != 0) {
        error = unsupportedStoredURL(url);
        return std::nullopt;
    }
    const auto pageURL = VLMURL::parse(vlm::platform::sealedFileURL(file.parent_path().string(), fileText));
    if (!pageURL) {
        error = unsupportedStoredURL(url);
        return std::nullopt;
    }
    return StoredCreative{fileText, *pageURL};
}

std::optional<std::string> storedCreativeText(const StoredCreative& stored, VLMError& error) {
    auto text = vlm::platform::readFile(stored.path);
    if (!text) {
        error =
            VLMError(kVLMURLErrorDomain, VLMURLErrorFileDoesNotExist, "The requested file does not exist.");
        error.setUserInfoValue(kVLMFileDownloaderFileURLKey, stored.pageURL.absoluteString());
        return std::nullopt;
    }
    auto decoded = VLMFileDownloader::textFromData(*text);
    if (!decoded)
        error = VLMError(kVLMDomainError, kVLMFileDownloaderInvalidContentErrorCode,
                         kVLMFileDownloaderInvalidContentErrorText);
    return decoded;
}

// The command of a "vlm://NAME?..." URL, or the event of a legacy "vlm:NAME" one.
std::string commandNameOf(const std::string& url) {
    std::string rest = url.substr(url.rfind("vlm://", 0) == 0 ? 6 : 4);
    return rest.substr(0, rest.find_first_of("?/#:"));
}

bool hasText(const std::optional<VLMURL>& url) {
    // An empty URL counts as none, so an ad with an empty script URL still uses its inline script.
    return url && !url->absoluteString().empty();
}

std::string textOf(const std::optional<VLMURL>& url) {
    return url ? url->absoluteString() : "(null)";
}

}  // namespace

// --- The web view --------------------------------------------------------------------------------

VLMWebView& VLMAdViewController::webView() {
    // Created on first use. Code that must not bring a web view into being tests webView_ directly
    // instead of calling this.
    if (!webView_) {
        webView_ = VLMWebView::create({0, 0, 1, 1});
        webView_->setDelegate(webViewDelegate_);
        webView_->configureWebView();
        // The sensor feeder takes the web view and the bridge once the sensor feeds exist.
        if (auto view = adView()) webView_->addSubview(view->skipButton());
    }
    return *webView_;
}

void VLMAdViewController::openBlankPageInWebView() {
    if (!webView_) return;
    // What the blank page reports belongs to no load.
    pageOfCurrentLoadWritten_ = false;
    vlm::platform::HttpRequest request;
    request.url = kBlankPage;
    webView_->loadRequest(request);
}

void VLMAdViewController::loadPageIntoWebView(std::string html, const std::string& baseURL) {
    auto& web = webView();
    // A page still in flight is replaced: the engine reports its cancellation before anything of
    // the new page.
    replacedPageCancellationPending_ = web.isLoading();
    pageOfCurrentLoadWritten_ = true;
    web.loadHTMLString(std::move(html), baseURL);
}

bool VLMAdViewController::isEventOfCurrentPage(bool cancellation) {
    if (!pageOfCurrentLoadWritten_) {
        VLM_LOG_DEBUG("Page event before the creative of this load was written: ignored");
        return false;
    }
    if (std::exchange(replacedPageCancellationPending_, false) && cancellation) return false;
    return true;
}

void VLMAdViewController::cleanWebView() {
    auto& web = webView();
    // For their effect only: the engine is not waited for (the next page still comes after them).
    web.runJavaScript(kVideoPauseScript);
    web.runJavaScript(kPageClearingScript);
}

// --- Writing the creative --------------------------------------------------------------------------

void VLMAdViewController::loadWebView(bool) {
    if (!ad_) return;
    // The line names the creative by its length and head: a creative of a megabyte is not logged
    // whole at every load.
    VLM_LOG_DEBUG("Creative Script:\n%s", ad_->creativeScript()
                                              ? vlm::detail::quotedPrefix(*ad_->creativeScript(), 256).c_str()
                                              : "(null)");
    VLM_LOG_DEBUG("Creative Script URL: %s", textOf(ad_->creativeScriptURL()).c_str());
    webView().setLoadCounter(0);
    if (hasText(ad_->creativeScriptURL())) {
        loadCreativeScriptFromCreativeURL(*ad_->creativeScriptURL());
        return;
    }
    // Lent from the ad record, which outlives the call: a big inline creative is not copied to
    // be read.
    const auto ad = ad_;
    loadCreativeScriptIntoWebView(ad->creativeScript() ? *ad->creativeScript() : std::string());
}

void VLMAdViewController::loadCreativeScriptFromCreativeURL(const VLMURL& url) {
    if (url.scheme() == "file" || vlm::platform::isSealedURL(url.absoluteString())) {
        // A stored offline ad: its index is read from the prefetch folder, and reported on a later
        // loop turn as a download is (only while the same ad is still the one to show).
        fileDownloader_->cancel();
        VLMError error;
        const auto stored = storedCreativeFile(url, error);
        auto text = stored ? storedCreativeText(*stored, error) : std::nullopt;
        const VLMURL pageURL = stored ? stored->pageURL : url;
        RunLoop::main().post(weak_from_this(),
                             [ad = ad_, pageURL, text = std::move(text), error](VLMAdViewController& self) {
                                 if (self.ad_ != ad) return;
                                 if (text)
                                     self.didReceiveContents(*text, pageURL);
                                 else
                                     self.didFailWithError(error);
                             });
        return;
    }
    if (creativeFetch_.ad == ad_ && creativeFetch_.url == url.absoluteString()) {
        if (creativeFetch_.text) {
            // Reported on a later loop turn, as a download is (only while the same ad is still the
            // one to show).
            RunLoop::main().post(weak_from_this(),
                                 [ad = ad_, text = std::move(*creativeFetch_.text),
                                  finalURL = creativeFetch_.finalURL](VLMAdViewController& self) mutable {
                                     if (self.ad_ == ad) self.didReceiveContents(std::move(text), finalURL);
                                 });
            creativeFetch_ = {};
            return;
        }
        if (fileDownloader_->isDownloading()) {
            creativeFetch_.awaited = true;
            return;
        }
    }
    creativeFetch_ = CreativeFetch{ad_, url.absoluteString(), true};
    fileDownloader_->downloadContentOfURL(url);
}

void VLMAdViewController::startCreativeFetch() {
    if (fileDownloader_->isDownloading()) {
        // The page of the ad before is due and waits for its text, holding the loading lock: that
        // fetch goes on, and this ad's text is fetched when its own page is due, as it always was.
        if (!creativeFetch_.ad || creativeFetch_.awaited) return;
        // An early fetch whose page never came due holds nothing: this ad's takes its place.
        fileDownloader_->cancel();
    }
    creativeFetch_ = {};
    if (!ad_ || ad_->creativeType() == 0 || !hasText(ad_->creativeScriptURL())) return;
    const VLMURL& url = *ad_->creativeScriptURL();
    // A stored creative is read from disk when its page is due.
    if (url.scheme() == "file" || vlm::platform::isSealedURL(url.absoluteString())) return;
    creativeFetch_ = CreativeFetch{ad_, url.absoluteString()};
    fileDownloader_->downloadContentOfURL(url);
}

void VLMAdViewController::creativeFetchDidReceiveContents(std::string contents, const VLMURL& finalURL) {
    if (creativeFetch_.ad && !creativeFetch_.awaited) {
        creativeFetch_.text = std::move(contents);
        creativeFetch_.finalURL = finalURL;
        return;
    }
    if (endFetchOfReplacedAd()) return;
    creativeFetch_ = {};
    didReceiveContents(std::move(contents), finalURL);
}

void VLMAdViewController::creativeFetchDidFail(const VLMError& error) {
    if (creativeFetch_.ad && !creativeFetch_.awaited) {
        creativeFetch_ = {};
        return;
    }
    if (endFetchOfReplacedAd()) return;
    creativeFetch_ = {};
    didFailWithError(error);
}

bool VLMAdViewController::endFetchOfReplacedAd() {
    if (!creativeFetch_.ad || creativeFetch_.ad == ad_) return false;
    // The page this fetch was for will never be written: its text (or its failure) is not the
    // current ad's, and the loading lock its page held goes to whoever waits, the current ad
    // among them, which fetches its own creative when its page is due.
    creativeFetch_ = {};
    VLMWebViewManager::sharedInstance().setWebViewLoadingLock(false);
    return true;
}

void VLMAdViewController::didReceiveContents(std::string contents, const VLMURL& finalURL) {
    if (!ad_) return;
    // Relative references of the script resolve against the folder it finally came from.
    vlm::detail::edit(*ad_).setCreativeScriptURL(
        VLMURLManager::URLByDeletingLastPathComponentAndQuery(finalURL));
    // The ad keeps the text (it is archived with it) and the page is made from the ad's copy,
    // lent: the record outlives the call, so a big creative is held once.
    vlm::detail::edit(*ad_).setCreativeScript(std::move(contents));
    const auto ad = ad_;
    loadCreativeScriptIntoWebView(*ad->creativeScript());
}

void VLMAdViewController::loadCreativeScriptIntoWebView(const std::string& creativeText) {
    auto protectedThis = shared_from_this();
    auto view = adView();
    if (!ad_ || !view) return;
    std::string baseURL = hasText(ad_->creativeScriptURL()) ? ad_->creativeScriptURL()->absoluteString() : "";
    // The page's text is made once, in one buffer: a fragment is written into our page at its
    // final size, with its bridge references rewritten on the way (one pass over the creative). A
    // reference's URL holds no "<", so rewriting never adds or removes "<html": the text as it
    // came decides.
    const bool fragment = creativeText.find("<html") == std::string::npos;
    // One stamped bridge URL for the page's references and for the engine (below).
    std::string bridgeURL = VLMMRAIDBridge::bridgeScriptURL() + VLMMRAIDBridge::bridgeScriptStampQuery();
    auto activated = fragment ? VLMMRAIDBridge::activatedScriptWithBridgeURL(creativeText, bridgeURL,
                                                                             kPagePrefix, kPageSuffix)
                              : VLMMRAIDBridge::activatedScriptWithBridgeURL(creativeText, bridgeURL);
    if (!activated && ad_->creativeType() == 4) {
        // The page of a two-part expand must use the bridge.
        if (isSecondaryAdView()) tellFirstPageTheExpandFailed();
        view->removeFromSuperview();
        return;
    }
    std::string text;
    if (activated) {
        text = std::move(*activated);
    } else if (fragment) {
        text.reserve(std::char_traits<char>::length(kPagePrefix) + creativeText.size() +
                     std::char_traits<char>::length(kPageSuffix));
        text += kPagePrefix;
        text += creativeText;
        text += kPageSuffix;
    } else {
        text = creativeText;
    }
    if (activated) setMRAIDState(VLMMRAIDStateLoading);
    if (view->cancelExpand()) {
        // A second expand view made while a rotation settles.
        view->removeFromSuperview();
        return;
    }
    if (baseURL.empty()) baseURL = vlm::settings().creativeBaseURL;
    // A creative that adds its own mraid.js tag at run time (or names it in a form the text
    // rewriting does not see) gets the bridge from the engine, where it answers such requests. A
    // stored creative uses the copy stored beside it when there is one.
    if (vlm::platform::isSealedURL(baseURL)) {
        const std::string local = baseURL + VLMMRAIDBridge::kBridgeScriptFileName;
        if (vlm::platform::sealedFilePath(local)) bridgeURL = local;
    }
    webView().engine().setMRAIDScriptURL(bridgeURL);
    loadPageIntoWebView(std::move(text), baseURL);
}

// --- Navigation ------------------------------------------------------------------------------------

bool VLMAdViewController::isRequestAnExternalRedirect(const vlm::platform::NavigationAction& action) const {
    if (action.type != NavigationType::Other) return false;
    const std::string script =
        ad_ && ad_->creativeScriptURL() ? ad_->creativeScriptURL()->absoluteString() : "";
    // Finds a page that moves itself by script. A frame's URL differs from the main document's, so
    // it is not counted, and the script URL is left out because it is the creative itself. A link
    // tap has its own navigation type and is ruled out above.
    return action.url != script && action.url == action.mainDocumentURL;
}

bool VLMAdViewController::webViewShouldStartLoadWithRequest(VLMWebView&,
                                                            const vlm::platform::NavigationAction& action) {
    auto protectedThis = shared_from_this();
    VLM_LOG_DEBUG("webview: shouldStartLoadWithRequest: <Request> { URL: %s }", action.url.c_str());
    if (action.type == NavigationType::Other && action.url == vlm::settings().creativeBaseURL + "/")
        return true;
    const bool command = action.url.rfind("vlm:", 0) == 0;
    if (command && !action.fromPageOrigin) {
        // Only the creative's own documents speak to the container; a frame of another origin
        // inside it (an embedded ad tag, a tracker) does not.
        vlm::detail::VLMRefusal refusal;
        refusal.reason = vlm::detail::VLMRefusal::Reason::Frame;
        refusal.action = commandNameOf(action.url);
        refusal.url = action.url;
        refusal.message = refusal.action + "() came from a frame of another origin than the creative";
        refuse(refusal, false);
        return false;
    }
    // The commands the bridge announces are carried out before processEvent returns: they see
    // which navigation brought them.
    struct CurrentNavigation {
        VLMAdViewController& controller;
        const vlm::platform::NavigationAction* previous;
        std::string previousCommand;
        ~CurrentNavigation() {
            controller.currentNavigation_ = previous;
            controller.currentCommand_ = std::move(previousCommand);
        }
    } current{*this, currentNavigation_, std::move(currentCommand_)};
    currentNavigation_ = &action;
    currentCommand_ = action.url.rfind("vlm://", 0) == 0 ? commandNameOf(action.url) : std::string();

    VLMError bridgeError;
    if (mraidBridge().processEvent(action.url, &bridgeError)) {
        VLM_LOG_DEBUG("MRAID event %s detected", action.url.c_str());
        return false;
    }
    if (action.url == kBlankPage) return true;
    const auto url = VLMURL::parse(action.url);
    if ((url && VLMMRAIDBridge::URLSchemeIsVLM(*url)) || (!url && command)) {
        VLM_LOG_ERROR("MRAID event failed with error : %s", bridgeError.localizedDescription().c_str());
        return false;
    }
    const bool click = action.type == NavigationType::LinkClicked || isRequestAnExternalRedirect(action);
    // A click is refused before anything of it happens: the host is not asked, the ad's landing
    // page stays what it was.
    if (click && (!checkScheme("click", action.url, false, false) ||
                  !consumeUserActivation("click", action.url, false)))
        return false;
    if (!url) return false;
    if (!callAdViewShouldHandleURLDelegate(*url)) return false;
    if (!click) return true;
    VLM_LOG_DEBUG("LinkClicked on webview detected, we set ad.redirectUrl to: %s", action.url.c_str());
    if (ad_) vlm::detail::edit(*ad_).setRedirectURL(url);
    adClickedEvent();
    return false;
}

void VLMAdViewController::webViewDidStartLoad(VLMWebView& web) {
    if (!isEventOfCurrentPage(false)) return;
    web.setLoadCounter(web.loadCounter() + 1);
}

void VLMAdViewController::webViewDidFinishLoad(VLMWebView& web) {
    auto protectedThis = shared_from_this();
    VLM_LOG_DEBUG("WebView Did Finish Load");
    // The blank page after a failure, or the previous ad's page, must not end this load.
    if (!isEventOfCurrentPage(false)) return;
    if (requestManager_) requestManager_->resetCompleteCallTimer();
    VLMWebViewManager::sharedInstance().setWebViewLoadingLock(false);
    web.setLoadCounter(web.loadCounter() - 1);
    if (!ad_) return;

    // Both questions go to the page at once (neither changes it): the bridge one only matters to
    // a page that did not name the bridge in its text, on an engine that hands it out.
    const bool askBridge = state_ == VLMMRAIDStateNone && web.engine().answersMRAIDScriptRequests();
    // The questions are the same at every load: written once.
    static const std::vector<std::string> kBothProbes = {kReadinessProbe, kBridgeProbe};
    static const std::vector<std::string> kReadinessOnly = {kReadinessProbe};
    const auto answers =
        web.stringsByEvaluatingJavaScriptFromStrings(askBridge ? kBothProbes : kReadinessOnly);
    const bool announcesReadiness = answers.at(0) == "true";
    const bool loadedBridge = askBridge && answers.size() > 1 && answers[1] == "true";
    // A video that cannot start without a tap would never announce itself.
    const bool videoWaitsForTap = ad_->creativeType() == 1 && !web.engine().canPlayMediaWithoutUserAction();
    if (announcesReadiness && !videoWaitsForTap) {
        restartProgressTimer();
    } else if (ad_->creativeType() == 0 || (web.loadCounter() == 0 && !web.isLoading())) {
        callReadyToDisplayOnWebView(web);
    }

    // The page may have got the bridge without naming it in its text: its own script added the
    // mraid.js tag and the engine answered it with the bridge. It is an MRAID creative then.
    if (state_ == VLMMRAIDStateNone && loadedBridge) {
        VLM_LOG_DEBUG("The creative loaded mraid.js itself: MRAID activated");
        setMRAIDState(VLMMRAIDStateLoading);
    }
    if (state_ == VLMMRAIDStateLoading) {
        auto& bridge = mraidBridge();
        callMRAIDSizeAndPositionEvents();
        web.callMRAIDScaleEvent(bridge);
        web.callMRAIDOrientationChangeEvent(bridge, VLMInterfaceUtils::currentOrientation());
        const int placement = placementType();
        web.callMRAIDPlacementTypeEvent(bridge, placement);
        auto& feeder = ormma();
        web.callMRAIDUpdateShakePropertiesEvent(bridge, feeder.shakeIntensity(), feeder.shakeInterval());
        setMRAIDState(VLMMRAIDStateDefault);
        web.callMRAIDReadyEvent(bridge);
        if (ad_->creativeType() == 4 || placement == VLMMRAIDPlacementTypeInterstitial)
            MRAIDExpandWithURL(std::nullopt);
    }
}

void VLMAdViewController::webViewDidFailLoadWithError(VLMWebView&, const VLMError& error) {
    auto protectedThis = shared_from_this();
    VLM_LOG_DEBUG("%s", error.description().c_str());
    VLM_LOG_DEBUG("Webview Error : <%s>", error.localizedDescription().c_str());
    // The cancellation of the page this one replaced says nothing about this load's page.
    if (!isEventOfCurrentPage(error.code() == VLMURLErrorCancelled)) return;
    VLMWebViewManager::sharedInstance().setWebViewLoadingLock(false);
    if (requestManager_) requestManager_->resetCompleteCallTimer();
    // A page replaced by a new load reports a cancellation: nothing failed.
    if (error.code() == VLMURLErrorCancelled) return;
    didFailWithError(VLMError(kVLMDomainError, kWebViewLoadFailureErrorCode, error.localizedDescription()));
}

// --- Ready to display --------------------------------------------------------------------------------

void VLMAdViewController::callReadyToDisplayOnWebView(VLMWebView& web) {
    // The sensor feeder is registered and given the rotation before the creative becomes visible.
    sensorFeederInitializeEventRegistration();
    sensorFeederDidRotate();
    webViewReadyToDisplay(web);
}

void VLMAdViewController::webViewReadyToDisplay(VLMWebView& web) {
    auto protectedThis = shared_from_this();
    auto view = adView();
    VLM_LOG_DEBUG("WebView Ready To Display");
    resetProgressTimer();
    // A creative that announces its readiness before its page has finished is loaded all the
    // same: the load's time-out ends here too.
    if (requestManager_) requestManager_->resetCompleteCallTimer();
    creativeShown_ = true;
    if (!view) return;
    if (!view->loaderView()) view->setHidden(false);
    web.setHidden(false);
    if (!didLoadDelegateNotified_) {
        RunLoop::main().post(weak_from_this(), [](VLMAdViewController& self) {
            auto v = self.adView();
            auto d = self.hostDelegate();
            if (v && d && d->adViewDidLoad) d->adViewDidLoad(*v);
        });
        didLoadDelegateNotified_ = true;
    }
    view->configureWebView(web);
    configureToasterDisplayForWebView(web);

    std::weak_ptr<VLMAdViewController> weakSelf = weak_from_this();
    auto displayStart = [weakSelf] {
        auto self = weakSelf.lock();
        if (!self || !self->ad_) return;
        const double duration = self->ad_->duration();
        self->fireDurationTimer(duration > 0 ? duration + kDisplayDurationMargin : kDefaultDisplayDuration);
        self->callInterfaceImpressionPixel();
        if (self->hideStatusBarBlock_) {
            auto block = self->hideStatusBarBlock_;
            block();
        }
    };
    // Kept for when the view becomes visible; a visible view starts at once (and keeps none).
    if (view->isVisible()) {
        displayStartBlock_ = nullptr;
        displayStart();
    } else {
        displayStartBlock_ = std::move(displayStart);
    }
}

void VLMAdViewController::configureToasterDisplayForWebView(VLMWebView& web) {
    auto view = adView();
    if (!view || !ad_) return;
    if (ad_->isExpand()) {
        // The page learns the opening direction before the view sets up the toaster around it.
        web.stringByEvaluatingJavaScriptFromString(
            VLMLogger::format("vlmToasterFromTop = %s;", view->expandsFromTop() ? "true" : "false"));
        view->configureToasterForWebView(web);
    } else if (ad_->creativeType() == 1 && ad_->videoAutoPlay() &&
               !web.engine().canPlayMediaWithoutUserAction()) {
        web.stringByEvaluatingJavaScriptFromString(kVideoStartScript);
    }
    view->configureTriggerButtonForWebView(web);
}

bool VLMAdViewController::currentLandscapeOrientationCompatible() const {
    // Landscape counts as a case of its own only if the ad has a landscape creative; otherwise the
    // portrait one is what is showing.
    auto view = adView();
    return view && ad_ && vlm::platform::isLandscape(view->loadedOrientation()) &&
           hasText(ad_->creativeLandscapeUrl());
}

void VLMAdViewController::callInterfaceImpressionPixel() {
    auto view = adView();
    if (!view || !ad_) return;
    // One impression per orientation and ad, however often it is shown.
    if (currentLandscapeOrientationCompatible()) {
        // The flags live in the view. Shown in portrait, turned to landscape and back, an ad with
        // both creatives sends two impressions and the third showing sends none. Without a
        // landscape creative, both orientations share the portrait flag and send one.
        if (view->landscapeCreativeLoaded()) return;
        view->setLandscapeCreativeLoaded(true);
        VLMPixelManager::sharedInstance().ad(*ad_, vlm::platform::InterfaceOrientationLandscapeLeft);
    } else {
        if (view->portraitCreativeLoaded()) return;
        view->setPortraitCreativeLoaded(true);
        VLMPixelManager::sharedInstance().ad(*ad_, vlm::platform::InterfaceOrientationPortrait);
    }
}

// --- Legacy bridge events ----------------------------------------------------------------------------

void VLMAdViewController::MRAIDClickedEvent(const vlm::platform::Notification&) {
    VLM_LOG_DEBUG("vlm:click");
    const auto landingPage = currentRedirectURL();
    if (!consumeUserActivation("click", landingPage ? landingPage->absoluteString() : "vlm:click", false))
        return;
    adClickedEvent();
}

void VLMAdViewController::MRAIDReadyToDisplayEvent(const vlm::platform::Notification&) {
    VLM_LOG_DEBUG("vlm:readyToDisplay");
    // The page on screen belongs to an earlier load (or is the blank page): not this load's.
    if (!pageOfCurrentLoadWritten_) return;
    callReadyToDisplayOnWebView(webView());
}

void VLMAdViewController::MRAIDCloseEvent(const vlm::platform::Notification&) {
    VLM_LOG_DEBUG("vlm:dismiss");
    // Removing the view may release this controller, so it is held until the handler returns.
    auto protectedThis = shared_from_this();
    if (auto view = adView()) view->removeFromSuperview();
}

void VLMAdViewController::MRAIDProgressEvent(const vlm::platform::Notification& notification) {
    const std::string progress = notification.value<std::string>(kMRAIDBridgeProgressKey).value_or("(null)");
    VLM_LOG_DEBUG("vlm:progress:%s", progress.c_str());
    if (!pageOfCurrentLoadWritten_) return;
    if (auto view = adView()) view->setLoaderProgressText(progress + " %");
    restartProgressTimer();
}

void VLMAdViewController::MRAIDEnterFullscreenEvent(const vlm::platform::Notification&) {
    VLM_LOG_DEBUG("vlm:enterfullscreen");
    if (auto view = adView()) view->setPlayingFullscreen(true);
}

void VLMAdViewController::MRAIDQuitFullscreenEvent(const vlm::platform::Notification&) {
    VLM_LOG_DEBUG("vlm:endfullscreen");
    auto protectedThis = shared_from_this();
    // Lowered before the pending end of display is handled, so that durationTimerFired runs with
    // the view out of fullscreen.
    if (auto view = adView()) view->setPlayingFullscreen(false);
    // The display time ended during the video.
    if (durationTimerFired_) durationTimerFired();
}

void VLMAdViewController::MRAIDErrorEvent(const vlm::platform::Notification&) {
    VLM_LOG_DEBUG("vlm:error");
    failWithError(VLMError(kVLMDomainMRAID, kLegacyErrorCode, "VLMErrorMessageLegacy"));
}

// --- Rich-media geometry ---------------------------------------------------------------------------

std::shared_ptr<vlm::platform::View> VLMAdViewController::rootView() const {
    auto window = vlm::platform::ui().application().keyWindow();
    if (!window || window->subviews().empty()) return nullptr;
    // Subviews are ordered from back to front, so the last one is the topmost.
    return window->subviews().back();
}

std::shared_ptr<vlm::platform::View> VLMAdViewController::defaultView() const {
    auto view = adView();
    if (!view) return nullptr;
    if (auto parent = view->parentAdViewController()) {
        // The first view of the chain of expands keeps the ad's place.
        while (auto parentView = parent->adView()) {
            // Climbs one expand at a time. If view C was expanded from B and B from A, the walk
            // goes from B to A and returns A's view, as A has no parent controller.
            auto grandParent = parentView->parentAdViewController();
            if (!grandParent) return parentView;
            parent = grandParent;
        }
        // Reached if a controller in the chain has lost its view. defaultFrame then gives an empty
        // rectangle.
        return nullptr;
    }
    // The placeholder keeps the ad's place while it is expanded or resized.
    if (placeHolderView_) return placeHolderView_;
    return view;
}

VLMRect VLMAdViewController::defaultFrame() const {
    auto view = defaultView();
    return view ? view->frame() : VLMRect{};
}

void VLMAdViewController::callMRAIDSizeAndPositionEvents() {
    auto view = adView();
    if (!view || !webView_) return;
    auto& bridge = mraidBridge();
    auto root = rootView();
    const auto* superview = view->superviewPointer();
    // A frame is expressed in its superview's coordinates, so the superview does the conversion to
    // the root view. A view that is not in a hierarchy reports zeros.
    const VLMRect frame = superview ? superview->convertRectToView(view->frame(), root.get()) : VLMRect{};
    webView_->callMRAIDSizeAndPositionEvent(bridge, frame.x(), frame.y(), frame.width(), frame.height());
    webView_->callMRAIDMaxSizeChangeEvent(bridge);
    webView_->callMRAIDScreenSizeChangeEvent(bridge);
    const VLMRect defaults = superview ? superview->convertRectToView(defaultFrame(), root.get()) : VLMRect{};
    webView_->callMRAIDDefaultPositionChangeEvent(bridge, defaults.x(), defaults.y(), defaults.width(),
                                                  defaults.height());
}

void VLMAdViewController::updateIsViewableEvent() {
    auto view = adView();
    if (!view) return;
    VLMRect reference;
    if (state_ == VLMMRAIDStateExpanded) {
        // An expanded ad is measured against the usable screen from its origin, not against the
        // superview it sits in.
        const VLMSize usable = VLMInterfaceUtils::usableScreenSize();
        reference = {0, 0, usable.width, usable.height};
    } else if (const auto* superview = view->superviewPointer()) {
        reference = superview->frame();
    }
    // The helper answers whether the frame lies outside the reference, so its result is negated to
    // report visibility.
    adViewVisibilityEvent(!VLMInterfaceUtils::frameIsOffView(view->frame(), reference));
}
