// VLMAdView's layout: where the creative's web view sits and how big it is, the image page, the
// toaster (a strip that slides open), the trigger button and HTML trigger bar, the skip button,
// relayout on rotation and touch transfer.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "lib/adserver/VLMAd.h"
#include "lib/adserver/VLMRequestManager.h"
#include "lib/core/VLMInterfaceUtils.h"
#include "lib/core/VLMLogger.h"
#include "lib/core/VLMNumericLocale.h"
#include "lib/core/VLMUtils.h"
#include "lib/display/VLMAdViewController.h"
#include "lib/display/VLMLoaderView.h"
#include "lib/display/VLMWebView.h"
#include "lib/mraid/VLMJavaScript.h"
#include "platform/ui/Animation.h"
#include "vlm/VLMAdView.h"
#include "vlm/platform/Application.h"
#include "vlm/platform/RunLoop.h"

using vlm::platform::RunLoop;

namespace {

// The web view waits this long before it asks for the loading flag again.
constexpr double kToasterAnimationDuration = 0.3;
// A toaster is open when it is this much higher than its trigger strip.
constexpr float kOpenMargin = 5;

// The page is assembled as start, image address, middle, the word "top" or "bottom", end. The
// image begins at opacity 0 and fades in once a later script sets its opacity to 1. A tap on it
// navigates to vlm:click, and touch moves are cancelled so that the page doesn't scroll.
constexpr const char* kImagePageStart =
    "<html><head><style type=\"text/css\">* {-webkit-touch-callout:none; -webkit-user-select:none;}</style>"
    "<script>document.ontouchmove = function(event) { event.preventDefault();}</script></head>"
    "<body style=\"margin:0; width:100%; height:100%;\" ><img onclick=\"document.location.href='vlm:click'\" "
    "id=\"image\" src=\"";
constexpr const char* kImagePageMiddle = "\" style=\"position:absolute; ";
constexpr const char* kImagePageEnd =
    ":0px; -webkit-transition:opacity 0.3s ease-in-out; opacity:0.0\" /></body></html>";

// Fits the image inside the window with its proportions kept and centres it along the free axis. A
// 320 × 480 image in a 768 × 1024 window has ratio 0.667 against 0.75, so it takes the height
// 1024, becomes about 683 wide and moves about 43 from the left. The replace calls need innerWidth
// and innerHeight to be texts, which configureWebView assigns just before.
constexpr const char* kImageFittingScript =
    "document.getElementById('image').style.opacity = 1.0;iw = document.getElementById('image').width;"
    "ih = document.getElementById('image').height;ww = window.innerWidth.replace('px','');"
    "wh = window.innerHeight.replace('px','');if (iw / ih < ww / wh) {    "
    "document.getElementById('image').style.height = wh+'px';    var iww = wh / ih * iw;    "
    "document.getElementById('image').style.left = (ww - iww) / 2 + 'px';} else {    "
    "document.getElementById('image').style.width = ww + 'px';    var ihh = ww / iw * ih;    "
    "document.getElementById('image').style.top = (wh - ihh) / 2 + 'px';}";

// An existing vlm_trigger element is reused, so running the script again restyles the bar instead
// of adding a second one. The placeholders take the page edge and the distance from it in pixels.
constexpr const char* kTriggerBarStart =
    "var newdiv = document.getElementById('vlm_trigger');var wasInPlace = !(newdiv == null);"
    "if (!wasInPlace){newdiv = document.createElement('div');}; newdiv.id='vlm_trigger';"
    "newdiv.style.width = '2000px';newdiv.style.height = '10px';newdiv.style.position = 'absolute';"
    "newdiv.style.%s = '%dpx';newdiv.style.left = '0';newdiv.style.margin = 0;newdiv.style.paddingLeft = "
    "'5px';";
constexpr const char* kTriggerBarModernStyle =
    "newdiv.style.webkitBoxShadow = 'inset 2px white';newdiv.style.boxShadow = 'inset 2px white';"
    "newdiv.style.backgroundColor = 'black';newdiv.style.zIndex = 2000;";
constexpr const char* kTriggerBarLegacyStyle =
    "newdiv.style.background = '-webkit-gradient(linear, left top, left bottom, from(rgba(255, 255, 255, "
    "0.4375)), to(rgba(255, 255, 255, 0.246094)))';newdiv.style.zIndex = 2000;";
// Ends inside an open single-quoted literal: the caller must append the escaped text and then the
// closing quote and semicolon.
constexpr const char* kTriggerBarText =
    "newdiv.style.textAlign = 'left';newdiv.style.color = 'rgb(%d,%d,%d)';newdiv.style.fontFamily = "
    "\"HelveticaNeue\";newdiv.style.fontSize = \"14px\";newdiv.innerHTML = '";
constexpr const char* kTriggerBarEnd = "if (!wasInPlace){document.body.appendChild(newdiv);};";

// Links without a touch mode get mode 1. Then every element carrying a mode is reported in
// document order as mode:{{left,top},{width,height}}, joined by "|". Mode "0" is reported too,
// since a non-empty text counts as true in JavaScript.
constexpr const char* kTouchMarkingScript =
    "(function(){var t=document.getElementsByTagName('a');for(i=0;i<t.length;i++){if(t[i].getAttribute("
    "'data-vlm-touch-mode')==null){t[i].setAttribute('data-vlm-touch-mode','1');}}function e(e){var t=[];"
    "var n=document.getElementsByTagName('*');for(var r=0;r<n.length;r++){if(n[r].getAttribute(e)){t.push(n["
    "r])}}return t}var t=e('data-vlm-touch-mode');var n=[];for(i=0;i<t.length;i++){var r=t[i]."
    "getBoundingClientRect();n.push(t[i].getAttribute('data-vlm-touch-mode')+':{{'+r.left+','+r.top+'},{'+r."
    "width+','+r.height+'}}')}return n.join('|')})()";
// Builds the same document-order list as the marking script and clicks the element at the given
// index, provided its mode is 2. The two scripts must keep selecting elements in the same way, or
// an index would point at another element.
constexpr const char* kTouchClickScript =
    "(function(e){function t(e){var t=[];var n=document.getElementsByTagName('*');for(var r=0;r<n.length;r++)"
    "{if(n[r].getAttribute(e)){t.push(n[r])}}return t}function s(e){var "
    "t=document.createEvent('MouseEvents');"
    "t.initMouseEvent('click',true,true,window,1,0,0,0,0,false,false,false,false,0,null);e.dispatchEvent(t)}"
    "var "
    "n=t('data-vlm-touch-mode');var r=[];for(i=0;i<n.length;i++){r.push(n[i])}if(parseInt(r[e].getAttribute("
    "'data-vlm-touch-mode'))==2){s(r[e])}})(%u)";

bool hasText(const std::optional<VLMURL>& url) {
    return url && !url->absoluteString().empty();
}
bool hasText(const std::optional<std::string>& text) {
    return text && !text->empty();
}

float readFloat(const std::string& text) {
    // Page answers are JavaScript numbers; anything else reads as 0.
    vlm::detail::CNumericLocaleScope cNumbers;  // JavaScript writes a point, whatever the host's locale
    char* end = nullptr;
    const float value = std::strtof(text.c_str(), &end);
    // Rejects texts without a leading number, such as "undefined", and also "NaN" and "Infinity",
    // which strtof would accept. This keeps non-finite values out of the frame arithmetic.
    return (end == text.c_str() || !std::isfinite(value)) ? 0.0f : value;
}

// Height of `size` scaled to `width`, 0 when the size has no width.
float scaledHeight(VLMSize size, float width) {
    return size.width == 0 ? 0.0f : size.height * width / size.width;
}

// A colour component as drawn into one opaque 8-bit pixel and read back.
int colorByte(float component, float alpha) {
    // Alpha darkens the component, as if drawn over black: 1.0 at alpha 0.5 gives 127.5, rounded
    // to 128.
    const float c = std::clamp(component, 0.0f, 1.0f) * std::clamp(alpha, 0.0f, 1.0f);
    const auto byte = static_cast<int>(std::lround(c * 255.0f));
    return static_cast<int>(std::lround(255.0f * (static_cast<float>(byte) / 255.0f)));
}

// "{{left,top},{width,height}}"
bool parseRect(const std::string& text, VLMRect& rect) {
    float x = 0, y = 0, w = 0, h = 0;
    vlm::detail::CNumericLocaleScope cNumbers;  // JavaScript writes a point, whatever the host's locale
    // All four numbers must convert; otherwise the caller's rectangle is left untouched.
    if (std::sscanf(text.c_str(), "{{%f,%f},{%f,%f}}", &x, &y, &w, &h) != 4) return false;
    rect = {x, y, w, h};
    return true;
}

bool rectContainsPoint(const VLMRect& r, VLMPoint p) {
    // The left and top edges belong to the rectangle, the right and bottom ones don't, so a point
    // on the border of two adjoining elements matches only one of them.
    return p.x >= r.minX() && p.x < r.maxX() && p.y >= r.minY() && p.y < r.maxY();
}

// Empty parts are kept: "a||b" gives three parts and an empty text gives one empty part. hitTest
// relies on this, because a part's position is the element's index in the page.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const auto at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) break;
        start = at + 1;
    }
    return parts;
}

}  // namespace

// --- Showing a downloaded ad -------------------------------------------------------------------

void VLMAdView::displayAd() {
    // Starts the ad over from a cleaned web view. It is also the way back in after a rotation that
    // needs the other image, and when the toaster animation ends on a hidden view. Without a
    // controller or an ad nothing changes.
    auto controller = adViewController_;
    if (!controller || !controller->ad()) return;
    controller->cleanWebView();
    prepareWebView();
    configureSkipButton();
    controller->webView().setBackgroundColor(VLMColor::clear());
    setBackgroundColor(VLMColor::clear());
}

void VLMAdView::prepareWebView() {
    auto controller = adViewController_;
    if (!controller || !controller->ad()) return;
    auto& manager = VLMWebViewManager::sharedInstance();
    // The waiting callback holds the view weakly, so a view that goes away while queued is not
    // kept alive by it and the callback then does nothing.
    std::weak_ptr<VLMAdView> weakSelf = std::static_pointer_cast<VLMAdView>(shared_from_this());
    const auto& requestManager = controller->requestManager();
    if (!manager.acquireWebViewLoadingLock(shared_from_this(), [weakSelf] {
            if (auto self = weakSelf.lock()) self->prepareWebView();
        })) {
        // Waiting for another view's creative is not this load's time.
        if (requestManager) requestManager->pauseCompleteCallTimer();
        // Nothing has been loaded yet; the callback runs this method again from the top. displayAd
        // carries on meanwhile, so the skip button is set up even while the creative waits.
        return;
    }
    if (requestManager) requestManager->resumeCompleteCallTimer();
    auto& webView = controller->webView();
    webView.setFrame(bounds());
    // Hidden while it loads. For a toaster, switchToMode makes it visible again.
    webView.setHidden(true);
    webView.setBackgroundColor(VLMColor::clear());
    // Added only when it has no parent, so a web view already in a view tree keeps its place
    // there.
    if (!webView.superviewPointer()) addSubview(controller->webViewPointer());
    // Type 0 is a plain image, for which the page is built here; the controller loads the other
    // types itself.
    if (controller->ad()->creativeType() != 0)
        controller->loadWebView(false);
    else
        loadImagePage();
}

void VLMAdView::loadImagePage() {
    // Needs a controller with an ad, which prepareWebView has checked. The landscape image is used
    // only when the interface is landscape and the ad has a non-empty address for it; otherwise
    // the ordinary one serves both orientations.
    const auto& ad = adViewController_->ad();
    std::optional<VLMURL> image = ad->creativeURL();
    if (vlm::platform::isLandscape(VLMInterfaceUtils::currentOrientation()) &&
        hasText(ad->creativeLandscapeUrl()))
        image = ad->creativeLandscapeUrl();
    std::string html = kImagePageStart;
    html += image ? image->absoluteString() : "(null)";
    html += kImagePageMiddle;
    // Pins the image to the edge opposite the trigger bar, which addHTMLTriggerBarToWebView puts
    // at the bottom for a view that expands from the top.
    html += expandsFromTop_ ? "top" : "bottom";
    html += kImagePageEnd;
    adViewController_->loadPageIntoWebView(html, "");
}

// --- Ready to display --------------------------------------------------------------------------

void VLMAdView::configureWebView(VLMWebView& webView) {
    const auto& ad = adViewController_->ad();
    if (!ad) return;
    // A colour is applied only when the ad doesn't ask for transparency; otherwise the clear
    // background set by displayAd stays.
    if (!ad->hasTransparentBackground() && ad->backgroundColor()) {
        webView.setBackgroundColor(ad->backgroundColor());
        setBackgroundColor(ad->backgroundColor());
    }
    // The launch image stays under the creative until the view goes.
    if (loaderView_ && loaderView_->loaderType() != VLMLoaderTypeLaunchImage) {
        loaderView_->removeFromSuperview();
        loaderView_.reset();
    }
    // Remembered for layoutSubviews, which compares it with the current orientation, and for
    // resizeCreativeForExpandInWebView, which chooses the landscape or portrait measures by it.
    loadedOrientation_ = VLMInterfaceUtils::currentOrientation();
    if (ad->creativeType() == 0) {
        // For their effect only: the engine is not waited for, and the page runs them in order.
        const VLMRect f = webView.frame();
        // Assigned as texts ending in "px", because the fitting script calls replace on them,
        // which numbers don't have.
        webView.runJavaScript(
            VLMLogger::format("window.innerWidth = %.0f + 'px'", static_cast<double>(f.width())));
        webView.runJavaScript(
            VLMLogger::format("window.innerHeight = %.0f + 'px'", static_cast<double>(f.height())));
        // A toaster's image is sized by resizeCreativeForExpandInWebView instead, from the
        // expanded height.
        if (!ad->isExpand()) webView.runJavaScript(kImageFittingScript);
    }
}

// --- Toaster -----------------------------------------------------------------------------------

float VLMAdView::triggerHeight() const {
    const auto& current = ad();
    if (!current) return 0;
    // Follows the orientation of the interface now, not loadedOrientation_; during a rotation the
    // two differ.
    return vlm::platform::isLandscape(VLMInterfaceUtils::currentOrientation())
               ? current->triggerLandscapeHeight()
               : current->triggerHeight();
}

bool VLMAdView::isOpen() const {
    // With a strip of 50, a height of 55 still counts as closed and 56 as open. The margin absorbs
    // small differences between the frame and the strip.
    return frame().height() > triggerHeight() + kOpenMargin;
}

void VLMAdView::configureToasterForWebView(VLMWebView& webView) {
    // The trigger comes first: it may compute the strip height from the image and shrinks the view
    // to the strip, and the expanded height is then derived from that strip height.
    placeTriggerForWebView(webView);
    resizeCreativeForExpandInWebView(webView);
    const auto& current = ad();
    if (current && current->isExpandedAtInit())
        switchToMode(true);
    else
        webView.setHidden(true);
}

void VLMAdView::placeTriggerForWebView(VLMWebView& webView) {
    auto trigger = triggerButton();
    // Removed before the test, so an ad that doesn't expand is left without a trigger from an
    // earlier one.
    trigger->removeFromSuperview();
    const auto current = ad();
    if (!current || !current->isExpand()) {
        webView.setAutoresizingMask(vlm::platform::ViewAutoresizingFlexibleWidth |
                                    vlm::platform::ViewAutoresizingFlexibleHeight);
        return;
    }
    const float width = frame().width();
    // Without a standard trigger bar, the image of a type 1 creative is the strip, so the strip
    // takes the image's height at the view's width. A 320 × 50 image in a view 640 wide gives 100.
    // The result is stored in the ad, where triggerHeight reads it; only the current orientation's
    // height is written.
    if (current->creativeType() == 1 && !current->addStandardTrigger()) {
        if (vlm::platform::isLandscape(VLMInterfaceUtils::currentOrientation())) {
            const VLMSize image = current->landscapeImageSize().width == 0 ? current->imageSize()
                                                                           : current->landscapeImageSize();
            vlm::detail::edit(*current).setTriggerLandscapeHeight(scaledHeight(image, width));
        } else {
            vlm::detail::edit(*current).setTriggerHeight(scaledHeight(current->imageSize(), width));
        }
    }
    webView.setAutoresizingMask(vlm::platform::ViewAutoresizingFlexibleWidth |
                                vlm::platform::ViewAutoresizingFlexibleTopMargin);
    // Read after the edits above, so that it includes a height just computed.
    const float th = triggerHeight();
    VLMRect f = frame();
    // Collapses the view to the strip. When it expands upwards, the bottom edge must stay put: y
    // 400 and height 300 with a strip of 50 become y 650 and height 50, with the bottom still at
    // 700.
    if (!expandsFromTop_) f.origin.y += f.height() - th;
    f.size.height = th;
    setFrame(f);
    trigger->setFrame({0, 0, frame().width(), th});
    // The flexible margin keeps the trigger at the bottom edge of a view that expands from the
    // top, and at the top edge otherwise, while the view's height changes.
    trigger->setAutoresizingMask(vlm::platform::ViewAutoresizingFlexibleWidth |
                                 (expandsFromTop_ ? vlm::platform::ViewAutoresizingFlexibleTopMargin
                                                  : vlm::platform::ViewAutoresizingFlexibleBottomMargin));
    addSubview(trigger);
}

void VLMAdView::resizeCreativeForExpandInWebView(VLMWebView& webView) {
    const auto current = ad();
    if (!current) return;
    VLMSize creativeSize{};
    expandedHeight_ = 0;
    const float width = frame().width();
    // Landscape measures need a landscape image address or a script as well; an ad with neither
    // keeps its portrait measures when rotated.
    const bool landscape = vlm::platform::isLandscape(loadedOrientation_) &&
                           (hasText(current->creativeLandscapeUrl()) || hasText(current->creativeScript()));
    if (landscape) {
        if (current->creativeType() == 1 && current->videoSize().width != 0)
            vlm::detail::edit(*current).setExpandedLandscapeHeight(scaledHeight(current->videoSize(), width));
        if (current->expandedLandscapeHeight() > 0)
            expandedHeight_ = current->expandedLandscapeHeight() + current->triggerLandscapeHeight();
        const VLMSize image = current->landscapeImageSize();
        if (image.height > 0 && image.width > 0) creativeSize = image;
    } else {
        // A type 1 creative with a known video size opens to the video's height at the view's
        // width: 640 × 360 in a view 320 wide gives 180. With a strip of 50 the expanded height
        // below becomes 230.
        if (current->creativeType() == 1 && current->videoSize().width != 0)
            vlm::detail::edit(*current).setExpandedHeight(scaledHeight(current->videoSize(), width));
        if (current->expandedHeight() > 0)
            expandedHeight_ = current->expandedHeight() + current->triggerHeight();
        const VLMSize image = current->imageSize();
        if (image.height > 0 && image.width > 0) creativeSize = image;
    }
    // The ad gave no usable image size, so the page is asked for the size of its image. If there
    // is no such element the answers read as 0, and the division below is skipped.
    if (!(creativeSize.height > 0 && creativeSize.width > 0)) {
        creativeSize.width = readFloat(
            webView.stringByEvaluatingJavaScriptFromString("document.getElementById('image').offsetWidth;"));
        creativeSize.height = readFloat(
            webView.stringByEvaluatingJavaScriptFromString("document.getElementById('image').offsetHeight;"));
    }
    const float webWidth = webView.frame().width();
    // Fallback when the ad states no expanded height: a 320 × 480 image in a web view 320 wide,
    // with a strip of 50, gives 480 + 50 = 530.
    if (expandedHeight_ <= 0 && creativeSize.width != 0)
        expandedHeight_ = creativeSize.height * webWidth / creativeSize.width + current->triggerHeight();
    if (current->creativeType() == 0)
        webView.stringByEvaluatingJavaScriptFromString(VLMLogger::format(
            "document.getElementById('image').style.height = %0.f + "
            "'px';document.getElementById('image').style."
            "width = %0.f + 'px';document.getElementById('image').style.opacity = 1.0;",
            static_cast<double>(expandedHeight_ - current->triggerHeight()), static_cast<double>(webWidth)));
    // Without the standard bar no extra room is needed for a strip, so its height is taken off
    // again: 530 becomes 480. This must follow the image sizing above, which subtracts the strip
    // height itself.
    if (!current->addStandardTrigger()) expandedHeight_ -= current->triggerHeight();
    // Closed position for a view that expands from the top: the web view is shifted up so that its
    // last part shows in the strip. With a strip of 50 and an expanded height of 530, y is -480.
    if (expandsFromTop_)
        webView.setFrame({0, current->triggerHeight() - expandedHeight_, width, expandedHeight_});
    else
        webView.setFrame({0, 0, width, expandedHeight_});
}

void VLMAdView::switchToMode(bool open) {
    // Opens or closes the toaster from its current frame. expandedHeight_ must already have been
    // computed by resizeCreativeForExpandInWebView. The page is told through vlmDidExpand or
    // vlmDidCollapse before the animation starts. No collapse is reported to the delegate from
    // here: that depends on the flag toggleExpand sets, so relayouts stay silent.
    auto webView = currentWebView();
    if (!webView) return;
    webView->setHidden(false);
    VLMRect f = frame();
    const float th = triggerHeight();
    if (open) {
        // Grows upwards with the bottom edge fixed: y 650 and height 50, opened to 530, give y
        // 170, and the bottom stays at 700. Closing reverses it.
        if (!expandsFromTop_) f.origin.y -= expandedHeight_ - f.height();
        f.size.height = expandedHeight_;
        webView->stringByEvaluatingJavaScriptFromString("vlmDidExpand();");
    } else {
        if (!expandsFromTop_) f.origin.y += f.height() - th;
        f.size.height = th;
        webView->stringByEvaluatingJavaScriptFromString("vlmDidCollapse();");
    }
    std::weak_ptr<VLMAdView> weakSelf = std::static_pointer_cast<VLMAdView>(shared_from_this());
    vlm::platform::animate(
        kToasterAnimationDuration, [this, f] { setFrame(f); },
        [weakSelf](bool finished) {
            if (auto self = weakSelf.lock()) self->toasterAnimationDidEnd(finished);
        });
    if (open) {
        webView->setFrame({0, 0, f.width(), expandedHeight_});
    } else {
        VLMRect w = webView->frame();
        // Opening from the top brings the web view to y 0; closing shifts it back up so that its
        // lowest part lies in the strip.
        w.origin.y = expandsFromTop_ ? th - expandedHeight_ : 0;
        webView->setFrame(w);
        if (triggerButton_) {
            VLMRect t = triggerButton_->frame();
            t.origin.y = 0;
            triggerButton_->setFrame(t);
        }
    }
}

void VLMAdView::toasterAnimationDidEnd(bool finished) {
    // Keeps the view alive to the end of this method, even if the delegate lets go of it.
    auto protectedThis = shared_from_this();
    // The view was hidden by the time the animation ended, so the ad is loaded afresh, ready for
    // the next showing.
    if (isHidden()) {
        if (auto webView = currentWebView(); webView && finished) webView->setHidden(true);
        displayAd();
    }
    if (!isOpen() && pendingCollapseNotification_) {
        // Cleared before the delegate is called, so that a call leading back here doesn't report
        // the same collapse twice.
        pendingCollapseNotification_ = false;
        if (auto controller = adViewController_) controller->callAdViewDidCollapseDelegate();
    }
}

void VLMAdView::toggleExpand() {
    const auto& current = ad();
    if (!current || !current->isExpand()) return;
    if (isOpen()) {
        // Set before the animation starts, since its completion reads the flag to tell a requested
        // collapse from one caused by relayout.
        pendingCollapseNotification_ = true;
        switchToMode(false);
    } else if (auto webView = currentWebView(); webView && !webView->isLoading()) {
        switchToMode(true);
    }
}

// --- Trigger bar and skip button ---------------------------------------------------------------

void VLMAdView::configureTriggerButtonForWebView(VLMWebView& webView) {
    const auto current = ad();
    if (!current) return;
    if (current->isExpand() && current->addStandardTrigger()) addHTMLTriggerBarToWebView(webView);
    // An unlimited ad shows no skip button unless it is a toaster. The next test also requires
    // MRAID state None, so ads in any other MRAID state don't get the button here.
    const bool showsSkip = current->hasSkip() && !(unlimited_ && !current->isExpand());
    if (showsSkip && adViewController_ && adViewController_->MRAIDState() == VLMMRAIDStateNone) {
        auto skip = skipButton();
        webView.addSubview(skip);
        placeSkipButton();
        skip->setHidden(false);
    }
}

void VLMAdView::addHTMLTriggerBarToWebView(VLMWebView& webView) {
    const auto& current = ad();
    std::string script =
        VLMLogger::format(kTriggerBarStart, expandsFromTop_ ? "bottom" : "top", expandsFromTop_ ? 10 : 0);
    script += VLMUtils::isiOS7() ? kTriggerBarModernStyle : kTriggerBarLegacyStyle;
    if (hasText(current->text())) {
        const VLMColor color = current->textColor().value_or(VLMColor::black());
        script += VLMLogger::format(kTriggerBarText, colorByte(color.red, color.alpha),
                                    colorByte(color.green, color.alpha), colorByte(color.blue, color.alpha));
        // The ad's text goes into a single-quoted literal: escaped so that it stays one string.
        script += vlm::detail::javaScriptStringLiteralEscape(*current->text());
        script += "';";
    }
    script += kTriggerBarEnd;
    webView.stringByEvaluatingJavaScriptFromString(script);
}

void VLMAdView::configureSkipButton() {
    const auto current = ad();
    auto skip = skipButton();
    // Hidden until the creative is ready, when configureTriggerButtonForWebView moves it onto the
    // web view. While a loader covers an ad that isn't a toaster, the button goes on the loader
    // instead, and fadeInView makes it visible again.
    if (current && current->hasSkip() && !(unlimited_ && !current->isExpand())) {
        placeSkipButton();
        skip->setHidden(true);
        if (loaderView_ && !current->isExpand()) {
            loaderView_->addSubview(skip);
            VLMUtils::fadeInView(*skip);
        }
        return;
    }
    skip->setHidden(true);
}

float VLMAdView::closeButtonTopOffset() const {
    const auto& current = ad();
    const bool toaster = current && current->isExpand();
    // The offset needs a visible status bar, no toaster, and a view at most 20 higher than the
    // current interface size: against a size of 460, a view of 480 gets 20 and one of 481 gets 0.
    if (!hideStatusBar_ && VLMInterfaceUtils::currentSize().height >= frame().height() - 20 && !toaster)
        return 20;
    return 0;
}

void VLMAdView::placeSkipButton() {
    auto skip = skipButton();
    const auto current = ad();
    int position = current ? current->skipPosition() : 0;
    // Positions are 0 top left, 1 top right, 2 bottom left and 3 bottom right; anything else falls
    // back to top left, which also keeps the index into kMasks in range.
    if (position < 0 || position > 3) position = 0;
    using namespace vlm::platform;
    static constexpr unsigned kMasks[4] = {
        ViewAutoresizingFlexibleRightMargin | ViewAutoresizingFlexibleBottomMargin,
        ViewAutoresizingFlexibleLeftMargin | ViewAutoresizingFlexibleBottomMargin,
        ViewAutoresizingFlexibleRightMargin | ViewAutoresizingFlexibleTopMargin,
        ViewAutoresizingFlexibleLeftMargin | ViewAutoresizingFlexibleTopMargin,
    };
    // The flexible margins are those facing away from the chosen corner, so the button stays in
    // that corner when the view is resized.
    skip->setAutoresizingMask(kMasks[position]);
    const VLMSize size = skip->frame().size;
    const VLMRect f = frame();
    const bool left = position == 0 || position == 2;
    const bool top = position == 0 || position == 1;
    float x = left ? 0 : f.width() - size.width;
    float y = top ? closeButtonTopOffset() : f.height() - size.height;
    if (current && current->isExpand()) {
        const float th = triggerHeight();
        // Keeps the button clear of the strip when both are on the same edge: a view that expands
        // upwards has its strip at the top, one that expands downwards at the bottom.
        if (top && !expandsFromTop_) y += th;
        if (!top && expandsFromTop_) y -= th;
    }
    skip->setFrame({x, y, size.width, size.height});
}

// --- Rotation ----------------------------------------------------------------------------------

void VLMAdView::layoutSubviews() {
    View::layoutSubviews();
    const auto current = ad();
    auto webView = currentWebView();
    if (current && webView) {
        const int orientation = VLMInterfaceUtils::currentOrientation();
        if (current->creativeType() != 0) {
            if (current->isExpand() && !loaderView_) {
                // Open or closed as laid out: measured against the strip of the orientation it was
                // laid out in (the new orientation's strip may be thinner or thicker).
                const auto& ad = *current;
                // A closed strip of 50 in portrait, measured against a landscape strip of 32,
                // would exceed 37 and pass for open.
                const float laidOutStrip = vlm::platform::isLandscape(loadedOrientation_)
                                               ? ad.triggerLandscapeHeight()
                                               : ad.triggerHeight();
                const bool wasOpen = frame().height() > laidOutStrip + kOpenMargin;
                // Must come after wasOpen is taken, because it collapses the frame to the new
                // strip. The new orientation is then stored before the resize, which chooses its
                // measures by it.
                if (loadedOrientation_ != orientation) placeTriggerForWebView(*webView);
                loadedOrientation_ = orientation;
                resizeCreativeForExpandInWebView(*webView);
                switchToMode(wasOpen);
            }
        } else if (vlm::platform::isLandscape(loadedOrientation_) !=
                   vlm::platform::isLandscape(orientation)) {
            // The other image of the ad fits the new orientation.
            displayAd();
            loadedOrientation_ = orientation;
        }
    }
    if (loaderView_) loaderView_->updateDefaultPNG();
    if (auto controller = adViewController_) controller->adViewLayoutSubviews();
}

// --- Touch transfer ----------------------------------------------------------------------------

std::shared_ptr<vlm::platform::View> VLMAdView::hitTest(VLMPoint point) {
    // Hit testing here always serves a touch that is happening now, so the age and kind of the
    // event need no check.
    const auto current = ad();
    auto webView = currentWebView();
    // Touch transfer is opt-in: unless the ad asks for it, and for points outside or a hidden
    // view, ordinary hit testing applies.
    if (!current || !current->transferTouchEvents() || !webView || isHidden() || !pointInside(point))
        return View::hitTest(point);
    auto controller = adViewController_;
    if (controller && !controller->isMRAIDCustomCloseActivated()) {
        auto inside = [&](const std::shared_ptr<vlm::platform::View>& button) {
            // A button that was never created or isn't in a view tree can't take the touch.
            if (!button || !button->superviewPointer()) return false;
            return button->pointInside(button->convertPointFromView(point, this));
        };
        // The close and skip buttons win over whatever the page marks beneath them. This
        // precedence is dropped when the creative has activated its own close control.
        if (inside(controller->adCloseButton()) || inside(skipButton_)) return View::hitTest(point);
    }
    const std::string marks = webView->stringByEvaluatingJavaScriptFromString(kTouchMarkingScript);
    if (marks.empty()) return nullptr;
    unsigned index = 0;
    // The first marked element containing the point, in document order, decides. For
    // "1:{{0,0},{320,50}}|2:{{10,60},{100,40}}" and the point (20, 70), the first entry misses and
    // the second matches at index 1, which is what the click script receives.
    for (const auto& entry : split(marks, '|')) {
        const auto colon = entry.find(':');
        const std::string mode = entry.substr(0, colon);
        VLMRect rect;
        if (colon != std::string::npos && parseRect(entry.substr(colon + 1), rect) &&
            rectContainsPoint(rect, point)) {
            if (mode == "2") {
                // The user's tap, handed on to the page's element as a click.
                if (controller) controller->noteUserInteraction();
                webView->stringByEvaluatingJavaScriptFromString(VLMLogger::format(kTouchClickScript, index));
                return nullptr;
            }
            // Mode 1 leaves the touch to ordinary hit testing, so the web view can handle it; mode
            // 0 declines it.
            if (mode == "1") return View::hitTest(point);
            if (mode == "0") return nullptr;
        }
        // Counts entries that miss or can't be parsed as well, to stay in step with the page's own
        // list.
        ++index;
    }
    // No marked element lies under the point, so this view doesn't claim the touch.
    return nullptr;
}
