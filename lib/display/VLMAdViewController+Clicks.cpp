// VLMAdViewController: clicks. Where a landing page goes — the in-app browser, the store sheet or
// another application, after the user's confirmation where the ad asks for it — the click pixel,
// the host's veto, and what becomes of the ad view afterwards.
//
// Two entries: the ad's own click (a link in the creative, the legacy click event), whose landing
// page is the ad's redirect URL and after which an interstitial closes and an open toaster
// collapses; and the creative's "open" command, whose landing page is the URL it names and which
// leaves the ad view in place.

#include "lib/core/VLMLogger.h"
#include "lib/core/VLMURLUtils.h"
#include "lib/core/VLMUtils.h"
#include "lib/display/VLMAdViewController.h"
#include "lib/display/VLMModalViewController.h"
#include "lib/tracking/VLMPixelManager.h"
#include "platform/Alert.h"
#include "platform/Reachability.h"
#include "platform/StoreSheet.h"
#include "vlm/VLMAdViewDelegate.h"
#include "vlm/platform/UIPlatform.h"

using vlm::platform::RunLoop;
using vlm::platform::seconds;
using vlm::platform::ui;

namespace {

constexpr const char* kGenericQuitTitle = "Leave the application?";
constexpr const char* kGenericQuitMessage = "Do you want to leave the application to open the advertisement?";
constexpr const char* kNoPresenterError =
    "Your delegate is not of kind UIViewController as requested in documentation";
constexpr const char* kVideoRestartScript = "document.getElementsByTagName('video')[0].play();";
// The alerts built here have "No" as cancel button and "Yes" as their single other button. Only
// index 1 is consent; any other index is treated as a no.
constexpr int kYesButtonIndex = 1;

bool networkIsReachable() {
    return vlm::platform::Reachability::shared().isReachable();
}

// Calls an optional host slot that takes only the view, keeping the view alive during the call.
void callHost(const std::shared_ptr<VLMAdView>& view, const std::shared_ptr<VLMAdViewDelegate>& delegate,
              std::function<void(VLMAdView&)> VLMAdViewDelegate::*slot) {
    // The slot is tested as well as the objects, because calling an empty std::function throws.
    if (view && delegate && delegate.get()->*slot) (delegate.get()->*slot)(*view);
}

void callWillPerformActionWithExit(const std::shared_ptr<VLMAdView>& view,
                                   const std::shared_ptr<VLMAdViewDelegate>& delegate, bool exit) {
    if (view && delegate && delegate->adViewWillPerformActionWithExit)
        delegate->adViewWillPerformActionWithExit(*view, exit);
}

// The one-button alert shown when no application can open a landing page.
void showCannotOpenURLAlert() {
    vlm::platform::Alert alert;
    alert.title = VLMLocalizedString("Could not open the URL");
    alert.message = VLMLocalizedString("Your device could not open the URL requested by the advertisement");
    alert.cancelButtonTitle = VLMLocalizedString("Ok");
    ui().alertPresenter().show(std::move(alert));
}

}  // namespace

// --- Which URLs -----------------------------------------------------------------------------------

bool VLMAdViewController::creativeIsImageLandscape() const {
    auto view = adView();
    // Looks at the orientation the view was loaded in, not at the device's present one, so the
    // URLs match the creative that is showing.
    return ad_ && view && ad_->creativeType() == 0 && vlm::platform::isLandscape(view->loadedOrientation());
}

std::optional<VLMURL> VLMAdViewController::currentRedirectURL() const {
    if (!ad_) return std::nullopt;
    // The landscape page is used only if the ad has one. An image shown in landscape without it
    // falls through to the general redirect URL.
    if (creativeIsImageLandscape() && ad_->redirectLandscapeURL()) return ad_->redirectLandscapeURL();
    return ad_->redirectURL();
}

std::optional<VLMURL> VLMAdViewController::currentCountURL() const {
    if (!ad_) return std::nullopt;
    // Makes the same choice as currentRedirectURL, but on its own: an ad with a landscape page and
    // no landscape pixel opens the first and counts on the general pixel.
    if (creativeIsImageLandscape() && ad_->countLandscapeURL()) return ad_->countLandscapeURL();
    return ad_->countURL();
}

std::optional<VLMURL> VLMAdViewController::redirectURLFromOpenedURL(const VLMURL& url) const {
    // Only this exact text stands for the ad's own landing page. The result is then empty if the
    // ad has no redirect URL, so callers must test it.
    if (url.absoluteString() == "vlm:click") return currentRedirectURL();
    return url;
}

void VLMAdViewController::countClick() {
    VLMPixelManager::sharedInstance().callCountPixelURL(currentCountURL());
}

// --- Asking the host ----------------------------------------------------------------------------------

bool VLMAdViewController::callAdViewShouldHandleURLDelegate(const VLMURL& url) {
    // The bridge's own URLs are never the host's business.
    if (URLType(url) == VLMURLTypeLibrary) return true;
    auto view = adView();
    auto delegate = hostDelegate();
    // The host can only veto: with no view, no delegate or an empty slot, the URL goes ahead.
    if (view && delegate && delegate->adViewShouldHandleURL)
        return delegate->adViewShouldHandleURL(*view, url.absoluteString());
    return true;
}

// --- The ad's click ---------------------------------------------------------------------------------

bool VLMAdViewController::URLIsAValidAppStoreLink(const VLMURL& url) const {
    // The type alone is not enough, as the store sheet loads by identifier. A store link without
    // one is handled by the later branches like any other link that leaves the application.
    return URLType(url) == VLMURLTypeAppStore && appID(url).has_value();
}

// True only for an ad that does not ask for confirmation. A web page then leaves the application
// only if the ad redirects to third parties, while the other types, apart from Library and Other,
// leave it in either case.
bool VLMAdViewController::URLShouldOpenThirdPartyAppWithoutConfirmation(const VLMURL& url) const {
    const auto type = URLType(url);
    if (!ad_ || ad_->askConfirmationBeforeClosingApp()) return false;
    if (type == VLMURLTypeLibrary || type == VLMURLTypeOther) return false;
    return type != VLMURLTypeWeb || ad_->redirectsToThirdParty();
}

// Does not look at the confirmation setting itself. It relies on adClickedEvent testing
// URLShouldOpenThirdPartyAppWithoutConfirmation first, which has already taken the ads that ask
// nothing.
bool VLMAdViewController::URLShouldOpenThirdPartyAppWithConfirmation(const VLMURL& url) const {
    const auto type = URLType(url);
    return ad_ && ad_->redirectsToThirdParty() && type != VLMURLTypeLibrary && type != VLMURLTypeOther;
}

// Catches the types the in-app browser is not used for, when the ad does not redirect to third
// parties. Their question is worded for the URL, unlike the generic one.
bool VLMAdViewController::URLShouldOpenOutsideOfTheAppWithConfirmation(const VLMURL& url) const {
    const auto type = URLType(url);
    return type != VLMURLTypeWeb && type != VLMURLTypeLibrary && type != VLMURLTypeOther;
}

void VLMAdViewController::adClickedEvent() {
    auto protectedThis = shared_from_this();
    if (!networkIsReachable()) return;
    const auto landingPage = currentRedirectURL();
    const auto countURL = currentCountURL();
    if (!landingPage) return;
    // The ad's own landing page goes where its type sends it; none of them takes a local file,
    // a script or a scheme of no application an ad may use.
    if (!checkScheme("click", landingPage->absoluteString(), false, false)) return;
    if (!callAdViewShouldHandleURLDelegate(*landingPage)) {
        handleNoRequestForURL(countURL);
        return;
    }
    if (URLIsAValidAppStoreLink(*landingPage)) {
        openStoreProductModalViewControllerWithURL(*landingPage);
    } else if (URLShouldOpenThirdPartyAppWithoutConfirmation(*landingPage)) {
        openClickURLInThirdPartyApp();
    } else if (URLShouldOpenThirdPartyAppWithConfirmation(*landingPage)) {
        presentQuitAppAlertViewWithTitle(VLMLocalizedString(kGenericQuitTitle),
                                         VLMLocalizedString(kGenericQuitMessage));
    } else if (URLShouldOpenOutsideOfTheAppWithConfirmation(*landingPage)) {
        presentQuitAppAlertViewWithTitle(quitAppTitle(*landingPage), quitAppMessage(*landingPage));
    } else {
        handleOtherURLs();
    }
}

void VLMAdViewController::handleNoRequestForURL(const std::optional<VLMURL>& countURL) {
    auto protectedThis = shared_from_this();
    VLMPixelManager::sharedInstance().callCountPixelURL(countURL);
    dismissOrLeaveExpandedState();
}

void VLMAdViewController::handleOtherURLs() {
    auto protectedThis = shared_from_this();
    // Exit is false because the page opens inside the application. The host hears it before the
    // browser appears.
    callWillPerformActionWithExit(adView(), hostDelegate(), false);
    openAdInModalView();
    // Comes last, since openAdInModalView still needs the ad view for the status bar, the host
    // callback and the browser's parent.
    dismissOrLeaveExpandedState();
}

void VLMAdViewController::dismissOrLeaveExpandedState() {
    auto protectedThis = shared_from_this();
    auto view = adView();
    if (!view) return;
    // An open toaster collapses and stays. A closed one is treated like any other ad: its view is
    // removed unless it is unlimited.
    if (ad_ && ad_->isExpand() && view->isOpen()) {
        // Set before the switch, so that the flag is already in place for whatever switchToMode
        // does.
        view->setPendingCollapseNotification(true);
        view->switchToMode(false);
    } else if (!view->isUnlimited()) {
        view->removeFromSuperview();
    }
}

void VLMAdViewController::presentQuitAppAlertViewWithTitle(const std::optional<std::string>& title,
                                                           const std::optional<std::string>& message) {
    // No title means there is no question to ask, so the click ends here without an alert or a
    // pixel.
    if (!title) return;
    vlm::platform::Alert alert;
    alert.title = title;
    alert.message = message;
    alert.cancelButtonTitle = VLMLocalizedString("No");
    alert.otherButtonTitles = {VLMLocalizedString("Yes")};
    alert.tag = kQuitAppAlertTag;
    // The alert keeps the controller until it has been answered.
    alert.clickedButtonAtIndex = [self = shared_from_this()](int index) {
        self->alertViewClickedButtonAtIndex(kQuitAppAlertTag, index);
    };
    ui().alertPresenter().show(std::move(alert));
}

// Both questions are answered here, and the tag tells which. For the ad's own click the landing
// page is looked up again; for the creative's "open" command it is the URL kept in savedOpenURL_.
void VLMAdViewController::alertViewClickedButtonAtIndex(int tag, int buttonIndex) {
    auto protectedThis = shared_from_this();
    const bool yes = buttonIndex == kYesButtonIndex;
    if (tag == kQuitAppAlertTag) {
        // The host hears of both answers, with exit false for a no.
        callWillPerformActionWithExit(adView(), hostDelegate(), yes);
        if (yes) {
            openClickURLInThirdPartyApp();
        } else if (ad_ && ad_->creativeType() == 1 && webView_) {
            // The video stopped for the question goes on.
            webView_->stringByEvaluatingJavaScriptFromString(kVideoRestartScript);
        }
    } else if (tag == kOpenURLAlertTag) {
        if (yes && savedOpenURL_) openPostClickURLAndSendClickPixel(*savedOpenURL_);
    }
}

void VLMAdViewController::openClickURLInThirdPartyApp() {
    auto protectedThis = shared_from_this();
    const auto landingPage = currentRedirectURL();
    auto& application = ui().application();
    if (landingPage && checkScheme("openURL", landingPage->absoluteString(), false, false)) {
        if (application.canOpenURL(landingPage->absoluteString())) {
            countClick();
            application.openURL(landingPage->absoluteString());
        } else {
            cancelClickURLOpeningInThirdPartyApp();
        }
    }
    auto view = adView();
    if (!view) return;
    if (ad_ && ad_->isExpand()) {
        view->setPendingCollapseNotification(true);
        view->switchToMode(false);
    } else if (!view->isUnlimited()) {
        view->removeFromSuperview();
    }
}

void VLMAdViewController::cancelClickURLOpeningInThirdPartyApp() {
    showCannotOpenURLAlert();
}

// Without an ad the browser has no navigation controls, skip position 0 and no confirmation, so a
// null ad_ needs no test by the callers.
std::shared_ptr<VLMModalViewController> VLMAdViewController::makeBrowser(const VLMURL& url) const {
    auto browser = VLMModalViewController::create(url, ad_ && ad_->hasNavigationControls(),
                                                  ad_ ? ad_->skipPosition() : 0);
    browser->setParentAdView(adView());
    browser->setAskConfirmationBeforeClosingApp(ad_ && ad_->askConfirmationBeforeClosingApp());
    return browser;
}

void VLMAdViewController::openAdInModalView() {
    auto protectedThis = shared_from_this();
    auto view = adView();
    if (view && view->statusBarHidden()) showStatusBar();
    auto delegate = hostDelegate();
    if (!delegate) return;
    auto presenter = presentator();
    const auto landingPage = currentRedirectURL();
    if (!presenter) {
        VLM_LOG_ERROR("%s", kNoPresenterError);
        return;
    }
    if (!landingPage || !checkScheme("browser", landingPage->absoluteString(), true, false)) return;
    callHost(view, delegate, &VLMAdViewDelegate::adViewWillPresentModalView);
    VLM_LOG_DEBUG("Call current count click pixel URL: %s",
                  currentCountURL() ? currentCountURL()->absoluteString().c_str() : "(null)");
    countClick();
    presenter->presentViewController(makeBrowser(*landingPage), true);
}

// --- The store sheet --------------------------------------------------------------------------------

void VLMAdViewController::openStoreProductModalViewControllerWithURL(const VLMURL& url) {
    auto protectedThis = shared_from_this();
    const auto identifier = appID(url);
    auto presenter = presentator();
    // Without a controller to present from, the sheet would never be seen: the link is handled as
    // one leaving the application, and no sheet is made (its load could only close a sheet that
    // was never shown).
    if (!identifier || !presenter) {
        managePostClickURL(url);
        return;
    }
    auto sheet = ui().storeSheetFactory().createStoreProductViewController();
    std::weak_ptr<VLMAdViewController> weakSelf = weak_from_this();
    sheet->setProductViewControllerDidFinish([weakSelf](vlm::platform::StoreProductViewController& finished) {
        if (auto self = weakSelf.lock()) self->productViewControllerDidFinish(finished);
    });
    // Weak, so that neither the load callback nor the closing timer keeps alive a sheet the user
    // has already closed.
    std::weak_ptr<vlm::platform::StoreProductViewController> weakSheet = sheet;
    sheet->loadProductWithItemIdentifier(*identifier, [weakSelf, weakSheet, url](
                                                          bool result, const std::optional<VLMError>& error) {
        auto self = weakSelf.lock();
        // A successful load needs nothing more, as the sheet is already being presented. The rest
        // handles a failed load, with or without an error object.
        if (!self || result) return;
        if (error) {
            std::string userInfo;
            for (const auto& [key, value] : error->userInfo()) userInfo += key + " = " + value + "; ";
            VLM_LOG_ERROR("Error %s with User Info %s.", error->localizedDescription().c_str(),
                          userInfo.c_str());
        }
        // The link takes its other route at once, while the empty sheet closes after the delay. If
        // the user closes it first, the timer finds no sheet, or productViewControllerDidFinish
        // finds nothing left to dismiss.
        self->storeSheetCloseTimer_ = RunLoop::main().scheduleTimer(
            seconds(kStoreSheetFailureCloseDelay), weakSelf, [weakSheet](VLMAdViewController& controller) {
                if (auto failed = weakSheet.lock()) controller.productViewControllerDidFinish(*failed);
            });
        self->managePostClickURL(url);
    });
    presenter->presentViewController(sheet, true);
    callHost(adView(), hostDelegate(), &VLMAdViewDelegate::adViewWillPresentModalView);
    countClick();
}

void VLMAdViewController::productViewControllerDidFinish(vlm::platform::StoreProductViewController& sheet) {
    auto protectedThis = shared_from_this();
    // A sheet closes once: by the user, or by its failed load, whichever comes first.
    auto presenter = sheet.presentingViewController();
    // No presenting controller means the sheet is not on screen, and a dismissal under way means
    // the host has been told. Either way a second call must not repeat the callback.
    if (!presenter || sheet.isBeingDismissed()) return;
    callHost(adView(), hostDelegate(), &VLMAdViewDelegate::adViewWillDismissModalView);
    presenter->dismissViewControllerAnimated(true);
}

// --- URLs named by the creative ---------------------------------------------------------------------

bool VLMAdViewController::isURLWithoutPostClickModal(const VLMURL& url) const {
    // Tested first because it overrides the type: for such an ad even a web page opens outside the
    // application.
    if (ad_ && ad_->redirectsToThirdParty()) return true;
    switch (URLType(url)) {
        case VLMURLTypeWeb:
        case VLMURLTypeVideo:
        case VLMURLTypeLibrary:
        case VLMURLTypeOther:
            return false;
        default:
            return true;
    }
}

bool VLMAdViewController::isConfirmationNeededBeforeLeavingApp() const {
    return ad_ && ad_->askConfirmationBeforeClosingApp();
}

void VLMAdViewController::MRAIDOpenURL(const VLMURL& url) {
    auto protectedThis = shared_from_this();
    if (!networkIsReachable()) return;
    const auto target = redirectURLFromOpenedURL(url);
    if (!target) return;
    // Refused before the host hears of it: a scheme no destination takes, or no user behind it.
    const std::string action = currentCommandOr("open");
    if (!checkScheme(action, target->absoluteString(), false, true) ||
        !consumeUserActivation(action, url.absoluteString(), true))
        return;
    // The host sees the URL as the creative named it, the bridge's own included.
    auto view = adView();
    auto delegate = hostDelegate();
    if (view && delegate && delegate->adViewShouldHandleURL &&
        !delegate->adViewShouldHandleURL(*view, url.absoluteString()))
        return;
    if (URLIsAValidAppStoreLink(url)) {
        openStoreProductModalViewControllerWithURL(url);
    } else if (isURLWithoutPostClickModal(url)) {
        managePostClickURL(url);
    } else {
        openPostClickModalAndSendClickPixel(url);
    }
}

// Shared by the "open" command and by store links that cannot be shown in a sheet, so both respect
// the ad's confirmation setting.
void VLMAdViewController::managePostClickURL(const VLMURL& url) {
    if (isConfirmationNeededBeforeLeavingApp())
        openPostClickAlertDialogWithURL(url);
    else
        openPostClickURLAndSendClickPixel(url);
}

void VLMAdViewController::openPostClickAlertDialogWithURL(const VLMURL& url) {
    // An ad that redirects to third parties gets the generic question whatever the type of its
    // URL; otherwise the wording follows the URL.
    const bool thirdParty = ad_ && ad_->redirectsToThirdParty();
    const auto title =
        thirdParty ? std::optional<std::string>(VLMLocalizedString(kGenericQuitTitle)) : quitAppTitle(url);
    const auto message = thirdParty ? std::optional<std::string>(VLMLocalizedString(kGenericQuitMessage))
                                    : quitAppMessage(url);
    // A link without a question of its own (an empty address) has nothing to confirm.
    if (!title) return;
    // Kept in the controller because the alert's answer brings back only a tag and a button index.
    savedOpenURL_ = url;
    vlm::platform::Alert alert;
    alert.title = title;
    alert.message = message;
    alert.cancelButtonTitle = VLMLocalizedString("No");
    alert.otherButtonTitles = {VLMLocalizedString("Yes")};
    alert.tag = kOpenURLAlertTag;
    // The strong capture keeps the controller until the alert lets go of its callback, so the
    // answer still finds savedOpenURL_.
    alert.clickedButtonAtIndex = [self = shared_from_this()](int index) {
        self->alertViewClickedButtonAtIndex(kOpenURLAlertTag, index);
    };
    ui().alertPresenter().show(std::move(alert));
}

void VLMAdViewController::openPostClickURLAndSendClickPixel(const VLMURL& url) {
    auto protectedThis = shared_from_this();
    // What is opened is the landing page the URL stands for ("vlm:click": the ad's own), so that
    // is what must be openable.
    const auto target = redirectURLFromOpenedURL(url);
    if (target && !checkScheme("openURL", target->absoluteString(), false, false)) return;
    auto& application = ui().application();
    if (!target || !application.canOpenURL(target->absoluteString())) {
        showCannotOpenURLAlert();
        return;
    }
    callWillPerformActionWithExit(adView(), hostDelegate(), true);
    countClick();
    application.openURL(target->absoluteString());
}

// Returns false before telling the host or showing anything, so the caller can treat false as
// "nothing happened". True means the browser has been handed to the presenter.
bool VLMAdViewController::openPostClickModalWithDelegateCallWithURL(const VLMURL& url) {
    auto view = adView();
    auto delegate = hostDelegate();
    auto presenter = presentator();
    const auto target = redirectURLFromOpenedURL(url);
    if (!delegate || !presenter || !target) return false;
    callHost(view, delegate, &VLMAdViewDelegate::adViewWillPresentModalView);
    // Made once and reused by later browsers. The weak capture avoids a cycle between the
    // controller and the delegate it owns.
    if (!modalViewDelegate_) {
        modalViewDelegate_ = std::make_shared<VLMModalViewControllerDelegate>();
        std::weak_ptr<VLMAdViewController> weakSelf = weak_from_this();
        modalViewDelegate_->modalViewWasDismissed = [weakSelf](VLMModalViewController&) {
            if (auto self = weakSelf.lock()) self->modalViewWasDismissed();
        };
    }
    auto browser = makeBrowser(*target);
    browser->setDelegate(modalViewDelegate_);
    presenter->presentViewController(browser, true);
    return true;
}

void VLMAdViewController::openPostClickModalAndSendClickPixel(const VLMURL& url) {
    auto protectedThis = shared_from_this();
    // The in-app browser shows web pages only (a local file or another scheme named by the
    // creative, or its own "vlm:click" standing for such a landing page, is refused).
    const auto target = redirectURLFromOpenedURL(url);
    if (target && !checkScheme(currentCommandOr("open"), target->absoluteString(), true, true)) return;
    if (!openPostClickModalWithDelegateCallWithURL(url)) {
        VLM_LOG_ERROR("%s", kNoPresenterError);
        return;
    }
    modalViewIsOpen_ = true;
    interstitialNeedsToBeClosed_ = false;
    countClick();
}
