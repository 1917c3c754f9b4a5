/*
 * Builds the in-app browser's views, decides where a navigation may go, and puts the host's status
 * bar back on leaving. Creation saves the status bar state, assembles one of the two looks and
 * starts the first load. Navigations then pass through webViewShouldStartLoadWithRequest, which
 * lets them load, refuses them, or hands them to openOutside. A permitted page waits in
 * BrowserHistory as pending until webViewDidStartLoad commits it, and the back and forward items
 * are refreshed from that history. Leaving goes through dismissModalView, which takes effect once.
 */
#include "lib/display/VLMModalViewController.h"
#include "lib/display/VLMRefusal.h"

#include <algorithm>
#include <utility>

#include "lib/core/VLMURLUtils.h"
#include "lib/core/VLMUtils.h"
#include "platform/Alert.h"
#include "platform/Http.h"
#include "vlm/VLMAdView.h"
#include "vlm/VLMAdViewDelegate.h"
#include "vlm/platform/Application.h"
#include "vlm/platform/UIPlatform.h"
#include "vlm/platform/ui/Image.h"

using vlm::platform::Button;
using vlm::platform::NavigationType;
using vlm::platform::ui;

namespace {

// The older look has its own artwork: "back-icon" becomes "vlm.bundle//images/back-icon.png" from
// iOS 7 on and "vlm.bundle//images/back-icon-ios6.png" before it.
std::string imageName(const std::string& base) {
    return "vlm.bundle//images/" + base + (VLMUtils::isiOS7() ? "" : "-ios6") + ".png";
}

// Default bars (0) from iOS 7 on, black ones (1) before; barColor picks its colour from this
// value, so the two cannot disagree.
int barStyle() {
    return VLMUtils::isiOS7() ? 0 : 1;
}

// What the bars are drawn in: a light bar for the default style, a dark one for black.
VLMColor barColor() {
    return barStyle() == 0 ? VLMColor::rgba(0.97f, 0.97f, 0.97f, 1) : VLMColor::rgba(0.1f, 0.1f, 0.1f, 1);
}

// The tint of bar items drawn as symbols (enabled, disabled), as the platform's system items.
const VLMColor kBarItemTint = VLMColor::rgba(0, 122 / 255.0f, 1, 1);
const VLMColor kBarItemDisabledTint = VLMColor::rgba(0.6f, 0.6f, 0.6f, 1);

// The close button's side when the bundle has no image for it.
constexpr float kFallbackCloseSize = 30;

}  // namespace

// --- Toolbar -------------------------------------------------------------------------------------

namespace vlm::detail {

// Old buttons are detached before items_ is overwritten, since afterwards nothing here could reach
// them. A button present in both lists is removed and then added again. Positions come later, from
// layoutSubviews.
void BrowserToolbar::setItems(std::vector<BrowserBarItem> items) {
    for (const auto& item : items_)
        if (item.button) item.button->removeFromSuperview();
    items_ = std::move(items);
    for (const auto& item : items_)
        if (item.button) addSubview(item.button);
    setNeedsLayout();
}

// Works in two passes: the first adds up the fixed widths, the second places items from the left.
// With a 320-wide bar, two 42-wide buttons, fixed spaces of 10 and 40 and a 60-wide Safari button,
// used is 16 + 10 + 42 + 40 + 42 + 60 = 210. The flexible space gets 110, so Safari starts at 252
// and ends at 312, 8 short of the edge.
void BrowserToolbar::layoutSubviews() {
    const VLMRect b = bounds();
    // What the buttons and fixed spaces take; flexible spaces share the rest.
    float used = 2 * kEdgeMargin;
    int flexible = 0;
    for (const auto& item : items_) {
        switch (item.kind) {
            case BrowserBarItem::Kind::Button:
                used += item.button ? item.button->bounds().width() : 0;
                break;
            case BrowserBarItem::Kind::FixedSpace:
                used += item.width;
                break;
            case BrowserBarItem::Kind::FlexibleSpace:
                ++flexible;
                break;
        }
    }
    // The clamp keeps a bar that is too narrow from giving negative spaces, which would make items
    // overlap; they run past the right edge instead. Without flexible items the division is
    // skipped.
    const float share = flexible > 0 ? std::max(0.0f, b.width() - used) / static_cast<float>(flexible) : 0;
    float x = kEdgeMargin;
    for (const auto& item : items_) {
        switch (item.kind) {
            case BrowserBarItem::Kind::Button: {
                if (!item.button) break;
                const VLMSize size = item.button->bounds().size;
                // The button keeps its own size and is merely moved: one 30 high in a 44-high bar
                // gets y = 7.
                item.button->setFrame({x, (b.height() - size.height) / 2, size.width, size.height});
                x += size.width;
                break;
            }
            case BrowserBarItem::Kind::FixedSpace:
                x += item.width;
                break;
            case BrowserBarItem::Kind::FlexibleSpace:
                x += share;
                break;
        }
    }
}

// Commits what navigationAllowed or moveTo left waiting. A move through the history wins over a
// pending page, because loading the target entry may itself have been reported as an allowed
// navigation. Clearing pending_ as well stops that page from being taken for a new one at the next
// start.
void BrowserHistory::loadStarted() {
    if (pendingMove_) {
        index_ = *pendingMove_;
        pendingMove_.reset();
        pending_.reset();
        return;
    }
    // A start with nothing pending changes nothing; a frame inside the page gets here that way, as
    // its navigation is not recorded.
    if (!pending_) return;
    if (!entries_.empty()) {
        // A load of the page already current (a reload) adds nothing.
        if (entries_[index_] == *pending_) {
            pending_.reset();
            return;
        }
        // A new page cuts off the forward branch: with entries A, B, C and index_ 0, loading D
        // leaves A, D and index_ 1.
        entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(index_) + 1, entries_.end());
    }
    entries_.push_back(std::move(*pending_));
    pending_.reset();
    index_ = entries_.size() - 1;
}

// Merely notes the target; index_ stays put until loadStarted, so canGoBack and canGoForward keep
// describing the old page until the new load begins. Dropping pending_ discards a page that was
// allowed but had not started.
std::optional<std::string> BrowserHistory::moveTo(std::size_t index) {
    if (index >= entries_.size()) return std::nullopt;
    pendingMove_ = index;
    pending_.reset();
    return entries_[index];
}

// The check has to come before the subtraction: index_ is unsigned, and 0 - 1 would wrap to a huge
// number.
std::optional<std::string> BrowserHistory::goBack() {
    if (!canGoBack()) return std::nullopt;
    return moveTo(index_ - 1);
}

std::optional<std::string> BrowserHistory::goForward() {
    if (!canGoForward()) return std::nullopt;
    return moveTo(index_ + 1);
}

}  // namespace vlm::detail

// --- Creation ------------------------------------------------------------------------------------

std::shared_ptr<VLMModalViewController> VLMModalViewController::create(const VLMURL& url, bool controls,
                                                                       int skipPosition) {
    // Building is a separate step after make_shared because the build methods call
    // shared_from_this, which does not work while the constructor is still running.
    auto browser = std::make_shared<VLMModalViewController>();
    browser->initWithURL(url, controls, skipPosition);
    return browser;
}

VLMModalViewController::VLMModalViewController() : webViewDelegate_(std::make_shared<VLMWebViewDelegate>()) {}

// The web view is shared and may outlive the browser through another owner, so its delegate is
// taken off first. webView_ is null if initWithURL never ran.
VLMModalViewController::~VLMModalViewController() {
    if (webView_) webView_->setDelegate({});
}

void VLMModalViewController::initWithURL(const VLMURL& url, bool controls, int skipPosition) {
    // The status bar must be read before either branch below changes it; dismissModalView restores
    // these two saved values. The current values start out equal to them, so the platform
    // callbacks report no change yet.
    auto& application = ui().application();
    statusBarWasHidden_ = application.isStatusBarHidden();
    previousStatusBarStyle_ = application.statusBarStyle();
    statusBarHidden_ = statusBarWasHidden_;
    statusBarStyle_ = previousStatusBarStyle_;

    view()->setBackgroundColor(VLMColor::rgba(1, 1, 1, 1));
    currentURL_ = url;
    // Set ahead of the build steps, since topPadding and buildWebView choose their geometry by it.
    hasControls_ = controls;

    if (hasControls_) {
        changeStatusBarStyle(vlm::platform::StatusBarStyleDefault);
        buildTopToolbar();
        buildWebView();
        loadURL(url);
        buildBottomToolbar();
        // Comes last because the two buttons exist only after buildBottomToolbar. Until a load
        // start is reported the history is empty and both items are disabled.
        refreshNavigationItems();
    } else {
        hideStatusBar(true);
        buildWebView();
        loadURL(url);
        // Added after the web view and the loading screen so that it lies on top of both and can
        // be tapped while the page is still loading.
        buildCloseButton(skipPosition);
    }
}

// The state goes out by two routes: the application-wide setting, and statusBarHidden_, which
// prefersStatusBarHidden returns when the platform asks again. The field is therefore set before
// the update is requested. changeStatusBarStyle follows the same order.
void VLMModalViewController::hideStatusBar(bool hidden) {
    statusBarHidden_ = hidden;
    ui().application().setStatusBarHidden(hidden);
    setNeedsStatusBarAppearanceUpdate();
}

void VLMModalViewController::changeStatusBarStyle(int style) {
    statusBarStyle_ = style;
    ui().application().setStatusBarStyle(style);
    setNeedsStatusBarAppearanceUpdate();
}

float VLMModalViewController::topPadding() const {
    if (!VLMUtils::isiOS7() || !hasControls_) return 0;
    // The platform may give the status bar's frame in either orientation: its thickness is the
    // smaller side.
    const VLMRect frame = ui().application().statusBarFrame();
    // A frame of 320 x 20 and one of 20 x 480 both give 20.
    return std::min(frame.width(), frame.height());
}

// The button's size comes from its image, or from the system item size if there is none, and the
// padding is added to the width alone: a 30 x 30 symbol gives a 42 x 30 button. BrowserToolbar
// relies on that size being final, as it never resizes items.
std::shared_ptr<Button> VLMModalViewController::barButton(const std::string& name,
                                                          vlm::platform::ButtonSymbol symbol,
                                                          void (VLMModalViewController::*action)()) {
    auto button = Button::create(vlm::platform::ButtonTypeCustom);
    auto image = vlm::platform::Image::named(name);
    button->setImage(image);
    // Without the bundle's image the platform draws the symbol, in the tint as a bar item is.
    if (!image) {
        button->setSymbol(symbol);
        button->setTitleColor(kBarItemTint);
        button->setTitleColor(kBarItemDisabledTint, vlm::platform::ControlStateDisabled);
    }
    const VLMSize size = image ? image->size()
                               : VLMSize{vlm::detail::BrowserToolbar::kSystemItemSize,
                                         vlm::detail::BrowserToolbar::kSystemItemSize};
    button->setFrame({0, 0, size.width + 2 * vlm::detail::BrowserToolbar::kImagePadding, size.height});
    // The browser owns the button and the button owns its action, so a strong reference here would
    // form a cycle and neither would be freed.
    std::weak_ptr<VLMModalViewController> weakSelf =
        std::static_pointer_cast<VLMModalViewController>(shared_from_this());
    button->addAction(vlm::platform::ControlEventTouchUpInside, [weakSelf, action](vlm::platform::Control&) {
        if (auto self = weakSelf.lock()) ((*self).*action)();
    });
    return button;
}

void VLMModalViewController::buildTopToolbar() {
    using vlm::detail::BrowserBarItem;
    using vlm::detail::BrowserToolbar;
    const VLMRect b = view()->bounds();
    topToolbar_ =
        std::make_shared<BrowserToolbar>(VLMRect{0, topPadding(), b.width(), BrowserToolbar::kHeight});
    topToolbar_->setBarPosition(positionForBar());
    topToolbar_->setBarStyle(barStyle());
    topToolbar_->setBackgroundColor(barColor());
    topToolbar_->setAutoresizingMask(vlm::platform::ViewAutoresizingFlexibleWidth |
                                     vlm::platform::ViewAutoresizingFlexibleBottomMargin);

    auto stop = Button::create(vlm::platform::ButtonTypeSystem,
                               {0, 0, BrowserToolbar::kSystemItemSize, BrowserToolbar::kSystemItemSize});
    stop->setAccessibilityLabel("Stop");
    // The platform's stop item is a cross.
    stop->setSymbol(vlm::platform::ButtonSymbol::Close);
    std::weak_ptr<VLMModalViewController> weakSelf =
        std::static_pointer_cast<VLMModalViewController>(shared_from_this());
    stop->addAction(vlm::platform::ControlEventTouchUpInside, [weakSelf](vlm::platform::Control&) {
        if (auto self = weakSelf.lock()) self->closeButtonAction();
    });
    BrowserBarItem item;
    item.button = stop;
    item.systemItem = BrowserBarItem::kSystemItemStop;
    topToolbar_->setItems({item});

    activityIndicator_ = vlm::platform::ActivityIndicatorView::create(
        VLMUtils::isiOS7() ? vlm::platform::ActivityIndicatorViewStyleGray
                           : vlm::platform::ActivityIndicatorViewStyleWhite);
    activityIndicator_->setHidesWhenStopped(true);
    activityIndicator_->setCenter({topToolbar_->bounds().width() / 2, BrowserToolbar::kHeight / 2});
    activityIndicator_->startAnimating();
    // Added straight to the bar rather than as an item, so setItems and layoutSubviews leave it
    // alone and it keeps the centre given above.
    topToolbar_->addSubview(activityIndicator_);
    view()->addSubview(topToolbar_);
}

void VLMModalViewController::buildWebView() {
    // With controls the page fills the gap between the bars. In a 320 x 480 view with a 20-point
    // status bar it starts at 20 + 44 = 64 and is 480 - 88 - 20 = 372 high, ending at 436, exactly
    // where the bottom toolbar begins.
    const VLMRect b = view()->bounds();
    const float top = topPadding();
    const VLMRect frame = hasControls_ ? VLMRect{0, top + vlm::detail::BrowserToolbar::kHeight, b.width(),
                                                 b.height() - 2 * vlm::detail::BrowserToolbar::kHeight - top}
                                       : VLMRect{0, top, b.width(), b.height() - top};
    webView_ = VLMWebView::create(frame);
    webView_->setAutoresizingMask(vlm::platform::ViewAutoresizingFlexibleWidth |
                                  vlm::platform::ViewAutoresizingFlexibleHeight);

    std::weak_ptr<VLMModalViewController> weakSelf =
        std::static_pointer_cast<VLMModalViewController>(shared_from_this());
    // The slots are filled before the delegate is attached and before loadURL runs, so the first
    // load is already seen. If the browser is gone by the time the web view asks, the answer is
    // false and the navigation is dropped.
    webViewDelegate_->webViewShouldStartLoadWithRequest =
        [weakSelf](VLMWebView&, const vlm::platform::NavigationAction& a) {
            auto self = weakSelf.lock();
            return self ? self->webViewShouldStartLoadWithRequest(a) : false;
        };
    webViewDelegate_->webViewDidStartLoad = [weakSelf](VLMWebView&) {
        if (auto self = weakSelf.lock()) self->webViewDidStartLoad();
    };
    webViewDelegate_->webViewDidFinishLoad = [weakSelf](VLMWebView&) {
        if (auto self = weakSelf.lock()) self->webViewDidFinishLoad();
    };
    webViewDelegate_->webViewDidFailLoadWithError = [weakSelf](VLMWebView&, const VLMError& error) {
        if (auto self = weakSelf.lock()) self->webViewDidFailLoadWithError(error);
    };
    webView_->setDelegate(webViewDelegate_);

    // Read, changed and written back, so settings other than these three keep their values. Media
    // may then play inside the page and without a tap.
    auto settings = webView_->engine().settings();
    settings.allowsInlineMediaPlayback = true;
    settings.mediaPlaybackRequiresUserAction = false;
    settings.scalesPageToFit = true;
    webView_->engine().applySettings(settings);
    view()->addSubview(webView_);

    // The page stays hidden behind the loading screen until webViewDidFinishLoad swaps them, so a
    // half-drawn page is not shown.
    if (!hasControls_) {
        loaderView_ = VLMLoaderView::create(b, VLMLoaderTypeActivityOnBlack);
        view()->addSubview(loaderView_);
        webView_->setHidden(true);
    }
}

// The address is noted in the history before the request goes out, so the first page is recorded
// when its start is reported. If the web view also asks permission for this load,
// navigationAllowed simply overwrites the pending address.
void VLMModalViewController::loadURL(const VLMURL& url) {
    history_.navigationAllowed(url.absoluteString());
    vlm::platform::HttpRequest request;
    request.url = url.absoluteString();
    webView_->loadRequest(request);
}

void VLMModalViewController::buildBottomToolbar() {
    using vlm::detail::BrowserBarItem;
    using vlm::detail::BrowserToolbar;
    const VLMRect b = view()->bounds();
    bottomToolbar_ = std::make_shared<BrowserToolbar>(
        VLMRect{0, b.height() - BrowserToolbar::kHeight, b.width(), BrowserToolbar::kHeight});
    bottomToolbar_->setBarStyle(barStyle());
    bottomToolbar_->setBackgroundColor(barColor());
    // The flexible top margin keeps the bar on the bottom edge when the view changes height, as on
    // rotation.
    bottomToolbar_->setAutoresizingMask(vlm::platform::ViewAutoresizingFlexibleWidth |
                                        vlm::platform::ViewAutoresizingFlexibleTopMargin);

    webviewPreviousButton_ = barButton(imageName("back-icon"), vlm::platform::ButtonSymbol::Back,
                                       &VLMModalViewController::previousButtonAction);
    webviewNextButton_ = barButton(imageName("forward-icon"), vlm::platform::ButtonSymbol::Forward,
                                   &VLMModalViewController::nextButtonAction);

    auto safari = Button::create(vlm::platform::ButtonTypeSystem,
                                 {0, 0, BrowserToolbar::kTitledItemWidth, BrowserToolbar::kSystemItemSize});
    safari->setTitle("Safari");
    std::weak_ptr<VLMModalViewController> weakSelf =
        std::static_pointer_cast<VLMModalViewController>(shared_from_this());
    safari->addAction(vlm::platform::ControlEventTouchUpInside, [weakSelf](vlm::platform::Control&) {
        if (auto self = weakSelf.lock()) self->safariButtonAction();
    });

    auto fixed = [](float width) {
        BrowserBarItem item;
        item.kind = BrowserBarItem::Kind::FixedSpace;
        item.width = width;
        return item;
    };
    auto button = [](std::shared_ptr<Button> control, int style) {
        BrowserBarItem item;
        item.button = std::move(control);
        item.style = style;
        return item;
    };
    BrowserBarItem flexible;
    flexible.kind = BrowserBarItem::Kind::FlexibleSpace;
    bottomToolbar_->setItems({fixed(10), button(webviewPreviousButton_, BrowserBarItem::kStylePlain),
                              fixed(40), button(webviewNextButton_, BrowserBarItem::kStylePlain), flexible,
                              button(safari, BrowserBarItem::kStyleBordered)});
    view()->addSubview(bottomToolbar_);
}

// Positions 1, 2 and 3 mean top right, bottom left and bottom right; other values fall back to top
// left. In a 320 x 480 view a 30 x 30 button at position 3 sits at x = 320 - 5 - 30 = 285, y = 480
// - 5 - 30 = 445. The flexible margins are the ones facing away from the corner, so the button
// stays there on rotation.
void VLMModalViewController::buildCloseButton(int skipPosition) {
    using namespace vlm::platform;
    closeButton_ = Button::create(ButtonTypeCustom);
    auto image = Image::named(imageName("skip-button"));
    closeButton_->setBackgroundImage(image);
    if (!image) {
        // Without the bundle's image the user must still see a way out: a drawn white cross on
        // a dark square, legible over any page.
        closeButton_->setSymbol(ButtonSymbol::Close);
        closeButton_->setTitleColor(VLMColor::white());
        closeButton_->setBackgroundColor(VLMColor::rgba(0, 0, 0, 0.6f));
    }
    const VLMSize s = image ? image->size() : VLMSize{kFallbackCloseSize, kFallbackCloseSize};
    const VLMSize v = view()->bounds().size;
    const float m = kCloseButtonMargin;
    switch (skipPosition) {
        case 1:
            closeButton_->setFrame({v.width - m - s.width, m, s.width, s.height});
            closeButton_->setAutoresizingMask(ViewAutoresizingFlexibleLeftMargin |
                                              ViewAutoresizingFlexibleBottomMargin);
            break;
        case 2:
            closeButton_->setFrame({m, v.height - m - s.height, s.width, s.height});
            closeButton_->setAutoresizingMask(ViewAutoresizingFlexibleRightMargin |
                                              ViewAutoresizingFlexibleTopMargin);
            break;
        case 3:
            closeButton_->setFrame({v.width - m - s.width, v.height - m - s.height, s.width, s.height});
            closeButton_->setAutoresizingMask(ViewAutoresizingFlexibleLeftMargin |
                                              ViewAutoresizingFlexibleTopMargin);
            break;
        default:
            closeButton_->setFrame({m, m, s.width, s.height});
            closeButton_->setAutoresizingMask(ViewAutoresizingFlexibleRightMargin |
                                              ViewAutoresizingFlexibleBottomMargin);
            break;
    }
    std::weak_ptr<VLMModalViewController> weakSelf =
        std::static_pointer_cast<VLMModalViewController>(shared_from_this());
    closeButton_->addAction(ControlEventTouchUpInside, [weakSelf](Control&) {
        if (auto self = weakSelf.lock()) self->closeButtonAction();
    });
    view()->addSubview(closeButton_);
}

// --- Web view callbacks ----------------------------------------------------------------------------

void VLMModalViewController::refreshNavigationItems() {
    // The null checks matter with controls too: loading begins before the bottom toolbar is built,
    // so a callback could come while the buttons do not exist yet.
    if (webviewPreviousButton_) webviewPreviousButton_->setEnabled(history_.canGoBack());
    if (webviewNextButton_) webviewNextButton_->setEnabled(history_.canGoForward());
}

void VLMModalViewController::webViewDidStartLoad() {
    // The history must move first, because refreshNavigationItems reads the new index from it.
    history_.loadStarted();
    if (hasControls_) {
        if (activityIndicator_) activityIndicator_->startAnimating();
        refreshNavigationItems();
    } else if (closeButton_) {
        VLMUtils::fadeInView(*closeButton_);
    }
}

void VLMModalViewController::webViewDidFinishLoad() {
    if (hasControls_) {
        if (activityIndicator_) activityIndicator_->stopAnimating();
        refreshNavigationItems();
        return;
    }
    // The loading screen is dropped at the first finish; later ones find it null and just make
    // sure the page is visible.
    if (loaderView_) {
        loaderView_->removeFromSuperview();
        loaderView_.reset();
    }
    if (webView_) webView_->setHidden(false);
}

void VLMModalViewController::webViewDidFailLoadWithError(const VLMError&) {
    // Without controls the loading screen stays until the user closes the browser.
    if (!hasControls_) return;
    if (activityIndicator_) activityIndicator_->stopAnimating();
    refreshNavigationItems();
}

// The listed types stay in the browser and the rest leave it, so a type newly added to the enum
// counts as external until it is listed here.
bool VLMModalViewController::isExternalURL(const VLMURL& url) {
    switch (URLType(url)) {
        case VLMURLTypeWeb:
        case VLMURLTypeLibrary:
        case VLMURLTypeOther:
            return false;
        default:
            return true;
    }
}

bool VLMModalViewController::webViewShouldStartLoadWithRequest(
    const vlm::platform::NavigationAction& action) {
    // Leaving at once can end in dismissModalView, whose callbacks may release the last outside
    // reference; this keeps the object alive until the method returns.
    auto protectedThis = shared_from_this();
    // The address the browser was on, should this navigation be held back.
    const auto previousURL = currentURL_;
    switch (action.type) {
        case NavigationType::LinkClicked:
        case NavigationType::FormSubmitted:
        case NavigationType::BackForward:
        case NavigationType::FormResubmitted:
            // Link, form and back or forward navigations update the current address; an address
            // that does not parse leaves it as it was. Reloads and other navigations keep the old
            // one.
            if (auto url = VLMURL::parse(action.url)) currentURL_ = std::move(url);
            break;
        case NavigationType::Reload:
        case NavigationType::Other:
            break;
    }
    // Judged by currentURL_, not by action.url. For the first load that is the address given to
    // initWithURL.
    const bool external = currentURL_ && isExternalURL(*currentURL_);
    const bool mainDocument = action.mainDocumentURL.empty() || action.url == action.mainDocumentURL;
    // External links skip this test because they do not load here; openOutside applies a scheme
    // test of its own to them.
    if (!external && !vlm::detail::isInAppBrowserLoad(action.url, mainDocument)) {
        // The browser shows web pages: a local file, a script URL or a scheme of no web page never
        // loads here, and the browser stays where it was.
        currentURL_ = previousURL;
        vlm::detail::VLMRefusal refusal;
        refusal.reason = vlm::detail::VLMRefusal::Reason::Scheme;
        refusal.action = "browser";
        refusal.url = action.url;
        refusal.message = "the in-app browser shows http and https pages only";
        vlm::detail::reportRefusal(parentAdView_.get(), refusal);
        return false;
    }
    auto allow = [&] {
        // Only loads of the page itself make history; a frame inside it does not.
        if (action.mainDocumentURL.empty() || action.url == action.mainDocumentURL)
            history_.navigationAllowed(action.url);
        return true;
    };
    if (!external) return allow();
    // Copied before currentURL_ is put back below, and captured by the alert's handler, which runs
    // after this method has returned.
    const VLMURL link = *currentURL_;
    if (askConfirmationBeforeClosingApp_) {
        const auto title = quitAppTitle(link);
        // Links without a question of their own (empty addresses, video files) load here.
        if (!title) return allow();
        vlm::platform::Alert alert;
        alert.title = title;
        alert.message = quitAppMessage(link);
        alert.cancelButtonTitle = VLMLocalizedString("No");
        alert.otherButtonTitles = {VLMLocalizedString("Yes")};
        alert.tag = kLeaveApplicationAlertTag;
        std::weak_ptr<VLMModalViewController> weakSelf =
            std::static_pointer_cast<VLMModalViewController>(shared_from_this());
        alert.clickedButtonAtIndex = [weakSelf, link](int index) {
            auto self = weakSelf.lock();
            if (!self) return;
            // Runs for either answer, so even "No" closes a browser that has no page to go back
            // to; the link opens on "Yes" alone. The local self keeps the browser alive between
            // the two calls, as the first may dismiss it.
            self->leaveApplicationAlertAnswered(index);
            if (index == kAcceptButtonIndex) self->openOutside(link.absoluteString());
        };
        // The link did not load: the browser stays on the page it was on.
        currentURL_ = previousURL;
        ui().alertPresenter().show(std::move(alert));
        return false;
    }
    // Without a question: as if the user had accepted at once.
    currentURL_ = previousURL;
    // Dismissal comes before opening, so the host hears that the browser is closing before it
    // hears that the application is being left.
    leaveApplicationAlertAnswered(kAcceptButtonIndex);
    openOutside(link.absoluteString());
    return false;
}

// --- Alerts and leaving the application --------------------------------------------------------------

void VLMModalViewController::leaveApplicationAlertAnswered(int) {
    auto protectedThis = shared_from_this();
    // A link on the first page: nothing to go back to, so the browser goes (without controls there
    // is never a back item).
    if (!webviewPreviousButton_ || !webviewPreviousButton_->isEnabled()) {
        // Loading is stopped first so that the page does not go on loading behind the closing
        // animation.
        if (webView_) webView_->stopLoading();
        dismissModalView();
    }
}

// Handles the Safari question and the notice from showCannotOpenAlert; the latter has no accepting
// button, so its answer ends at the check.
void VLMModalViewController::alertAnswered(int buttonIndex) {
    if (buttonIndex != kAcceptButtonIndex || !webView_) return;
    // The page is asked for its own address because currentURL_ does not follow navigations of the
    // Other type. The answer comes from page script, so it still has to pass openOutside's scheme
    // test.
    openOutside(webView_->stringByEvaluatingJavaScriptFromString("window.location.href"));
}

void VLMModalViewController::openOutside(const std::string& address) {
    auto protectedThis = shared_from_this();
    // Order of the gates: a refused scheme is reported without an alert, an address the device
    // cannot open brings up the alert, and the host is told just before the address is really
    // opened.
    if (!vlm::detail::isOutsideOpenableScheme(address)) {
        vlm::detail::VLMRefusal refusal;
        refusal.reason = vlm::detail::VLMRefusal::Reason::Scheme;
        refusal.action = "openURL";
        refusal.url = address;
        refusal.message = "this URL's scheme is not one an ad may open";
        vlm::detail::reportRefusal(parentAdView_.get(), refusal);
        return;
    }
    auto& application = ui().application();
    if (!application.canOpenURL(address)) {
        showCannotOpenAlert();
        return;
    }
    if (parentAdView_)
        if (auto delegate = parentAdView_->delegate();
            delegate && delegate->adViewWillPerformActionWithExit) {
            // A second reference keeps the ad view alive through the call, even if the host's
            // handler clears parentAdView_.
            auto view = parentAdView_;
            delegate->adViewWillPerformActionWithExit(*view, true);
        }
    application.openURL(address);
}

void VLMModalViewController::showCannotOpenAlert() {
    vlm::platform::Alert alert;
    alert.title = VLMLocalizedString("Could not open the URL");
    alert.message = VLMLocalizedString("Your device could not open the URL requested by the advertisement");
    alert.cancelButtonTitle = VLMLocalizedString("Ok");
    std::weak_ptr<VLMModalViewController> weakSelf =
        std::static_pointer_cast<VLMModalViewController>(shared_from_this());
    alert.clickedButtonAtIndex = [weakSelf](int index) {
        if (auto self = weakSelf.lock()) self->alertAnswered(index);
    };
    ui().alertPresenter().show(std::move(alert));
}

// --- Actions ---------------------------------------------------------------------------------------

void VLMModalViewController::safariButtonAction() {
    // With no question wanted, the tap is treated as the accepting answer and takes the same path
    // as the alert's "Yes".
    if (!askConfirmationBeforeClosingApp_) {
        alertAnswered(kAcceptButtonIndex);
        return;
    }
    vlm::platform::Alert alert;
    alert.title = VLMLocalizedString("Open Safari?");
    alert.message = VLMLocalizedString("Do you want to leave the application to view this page in Safari?");
    alert.cancelButtonTitle = VLMLocalizedString("No");
    alert.otherButtonTitles = {VLMLocalizedString("Yes")};
    alert.tag = kOpenSafariAlertTag;
    std::weak_ptr<VLMModalViewController> weakSelf =
        std::static_pointer_cast<VLMModalViewController>(shared_from_this());
    // The browser may be gone before the user answers; the weak reference then makes the answer do
    // nothing.
    alert.clickedButtonAtIndex = [weakSelf](int index) {
        if (auto self = weakSelf.lock()) self->alertAnswered(index);
    };
    ui().alertPresenter().show(std::move(alert));
}

void VLMModalViewController::previousButtonAction() {
    // With entries A, B and index_ 1 this loads A, while index_ turns 0 only when
    // webViewDidStartLoad reports the start; B stays as the forward entry. With nothing to go back
    // to, the tap does nothing.
    if (auto url = history_.goBack()) {
        // The browser is asked to go there, as a back or forward navigation would tell it.
        if (auto address = VLMURL::parse(*url)) currentURL_ = std::move(address);
        vlm::platform::HttpRequest request;
        request.url = *url;
        webView_->loadRequest(request);
    }
}

void VLMModalViewController::nextButtonAction() {
    // The mirror of previousButtonAction: the neighbouring later entry is loaded, and the move is
    // committed at the load start.
    if (auto url = history_.goForward()) {
        // The browser is asked to go there, as a back or forward navigation would tell it.
        if (auto address = VLMURL::parse(*url)) currentURL_ = std::move(address);
        vlm::platform::HttpRequest request;
        request.url = *url;
        webView_->loadRequest(request);
    }
}

void VLMModalViewController::closeButtonAction() {
    dismissModalView();
}

void VLMModalViewController::dismissModalView() {
    auto protectedThis = shared_from_this();
    // One dismissal is reported once, whatever asks for it next.
    if (dismissed_) return;
    // Set before the callbacks run, so a handler that calls dismissModalView again returns at the
    // check above instead of recursing.
    dismissed_ = true;
    if (auto delegate = delegate_.lock(); delegate && delegate->modalViewWasDismissed)
        delegate->modalViewWasDismissed(*this);
    if (parentAdView_)
        if (auto delegate = parentAdView_->delegate(); delegate && delegate->adViewWillDismissModalView) {
            auto view = parentAdView_;
            delegate->adViewWillDismissModalView(*view);
        }
    // The saved values go back after both listeners have been told and before the controller is
    // dismissed, so the host's screen reappears with its own status bar.
    hideStatusBar(statusBarWasHidden_);
    changeStatusBarStyle(previousStatusBarStyle_);
    dismissViewControllerAnimated(true);
}
