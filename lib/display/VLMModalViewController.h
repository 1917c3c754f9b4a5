#pragma once
// The in-app browser: a full-screen view controller, presented modally over the host's view
// controller, in which a click on an ad opens its landing page without leaving the application.
//
// Two looks, chosen when it is created:
//   - with controls: a top toolbar (close item and a loading spinner), the page, and a bottom
//     toolbar with back, forward and "Safari" (open the page outside the application);
//   - without controls: the page alone under a close button in the corner of the ad's skip
//     position, a loading screen until the page has loaded, and the status bar hidden.
// Links to other applications (maps, phone, messages, mail, video, the store) are held back and,
// when the ad asks for it, confirmed with the user before the application is left. Dismissal
// restores the status bar as it was when the browser was created and tells the delegate (the ad
// view controller, when one is set) and the host.
//
// History. The platform web view offers no history of its own, so the browser keeps the pages it
// has shown: a page joins the history when its load starts, after the browser allowed the
// navigation that led to it; back and forward load the neighbouring entry. The back and forward
// items are enabled exactly when there is such an entry.
//
// Main thread only. Create with VLMModalViewController::create (shared ownership: the toolbar
// items and the web view reach the browser through weak references).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/display/VLMLoaderView.h"
#include "lib/display/VLMWebView.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "vlm/VLMURL.h"
#include "vlm/platform/WebView.h"
#include "vlm/platform/ui/Button.h"
#include "vlm/platform/ui/ViewController.h"

class VLMAdView;
class VLMModalViewController;

// What the browser tells the object that opened it. Empty slots are skipped.
class VLMModalViewControllerDelegate {
  public:
    std::function<void(VLMModalViewController& browser)> modalViewWasDismissed;
};

namespace vlm::detail {

// One item of a browser toolbar (UIBarButtonItem): a button, or a fixed or flexible space.
struct BrowserBarItem {
    enum class Kind { Button, FixedSpace, FlexibleSpace };
    // The platform's system items and item styles that the browser uses.
    static constexpr int kSystemItemStop = 14;
    static constexpr int kStylePlain = 0;
    static constexpr int kStyleBordered = 1;

    Kind kind = Kind::Button;
    // FixedSpace: its width.
    float width = 0;
    // Button: the control that stands for the item (image, title, action, enabled flag).
    std::shared_ptr<vlm::platform::Button> button;
    // The system item the button stands for, or -1.
    int systemItem = -1;
    int style = kStylePlain;
};

// A browser toolbar (UIToolbar): a bar 44 points high whose button items sit left to right,
// centred vertically, a flexible space taking what the other items leave.
class BrowserToolbar : public vlm::platform::View {
  public:
    static constexpr float kHeight = 44;
    // Space kept at each end of the bar.
    static constexpr float kEdgeMargin = 8;
    // Buttons: the size of their image plus this on each side; titled ones kTitledItemWidth wide.
    static constexpr float kImagePadding = 6;
    static constexpr float kTitledItemWidth = 60;
    static constexpr float kSystemItemSize = 30;

    using View::View;
    std::string className() const override { return "UIToolbar"; }

    // The platform's bar styles: 0 default, 1 black.
    int barStyle() const { return barStyle_; }
    void setBarStyle(int style) { barStyle_ = style; }
    // The platform's bar position the bar is attached to (3: the top, under the status bar).
    int barPosition() const { return barPosition_; }
    void setBarPosition(int position) { barPosition_ = position; }

    // Replaces the items; their buttons become subviews.
    void setItems(std::vector<BrowserBarItem> items);
    const std::vector<BrowserBarItem>& items() const { return items_; }

    void layoutSubviews() override;

  private:
    int barStyle_ = 0;
    int barPosition_ = 0;
    std::vector<BrowserBarItem> items_;
};

// The pages the browser has shown (see the header comment of VLMModalViewController).
class BrowserHistory {
  public:
    // A navigation the browser allowed; becomes the current entry when its load starts.
    void navigationAllowed(const std::string& url) { pending_ = url; }
    // The page load started: the pending page joins the history after the current entry
    // (dropping the entries after it), or, for a move through the history, becomes current.
    void loadStarted();
    bool canGoBack() const { return index_ > 0; }
    bool canGoForward() const { return index_ + 1 < entries_.size(); }
    // The entry to load for back / forward, or nullopt when there is none; the move takes effect
    // when that load starts.
    std::optional<std::string> goBack();
    std::optional<std::string> goForward();
    const std::vector<std::string>& entries() const { return entries_; }

  private:
    std::optional<std::string> moveTo(std::size_t index);

    std::vector<std::string> entries_;
    std::size_t index_ = 0;
    std::optional<std::string> pending_;
    std::optional<std::size_t> pendingMove_;
};

}  // namespace vlm::detail

class VLMModalViewController : public vlm::platform::ViewController {
  public:
    // Alert tags.
    static constexpr int kLeaveApplicationAlertTag = 998;
    static constexpr int kOpenSafariAlertTag = 999;
    // Button index of the accepting answer.
    static constexpr int kAcceptButtonIndex = 1;
    // The platform's bar position "top attached".
    static constexpr int kBarPositionTopAttached = 3;
    // Space between the close button and the edges of the view.
    static constexpr float kCloseButtonMargin = 5;

    // initWithURL:controls:skipPosition: — builds the browser and starts loading `url`.
    static std::shared_ptr<VLMModalViewController> create(const VLMURL& url, bool controls, int skipPosition);
    VLMModalViewController();
    ~VLMModalViewController() override;

    // --- Properties --------------------------------------------------------------------------
    const std::shared_ptr<VLMAdView>& parentAdView() const { return parentAdView_; }
    void setParentAdView(std::shared_ptr<VLMAdView> view) { parentAdView_ = std::move(view); }
    std::shared_ptr<VLMModalViewControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<VLMModalViewControllerDelegate> delegate) {
        delegate_ = std::move(delegate);
    }
    bool askConfirmationBeforeClosingApp() const { return askConfirmationBeforeClosingApp_; }
    void setAskConfirmationBeforeClosingApp(bool ask) { askConfirmationBeforeClosingApp_ = ask; }
    const std::optional<VLMURL>& currentURL() const { return currentURL_; }
    void setCurrentURL(std::optional<VLMURL> url) { currentURL_ = std::move(url); }

    // --- What it is made of (null where the look has none) -----------------------------------
    const std::shared_ptr<VLMWebView>& webView() const { return webView_; }
    const std::shared_ptr<vlm::platform::Button>& closeButton() const { return closeButton_; }
    const std::shared_ptr<vlm::platform::ActivityIndicatorView>& activityIndicator() const {
        return activityIndicator_;
    }
    const std::shared_ptr<VLMLoaderView>& loaderView() const { return loaderView_; }
    const std::shared_ptr<vlm::platform::Button>& webviewPreviousButton() const {
        return webviewPreviousButton_;
    }
    const std::shared_ptr<vlm::platform::Button>& webviewNextButton() const { return webviewNextButton_; }
    const std::shared_ptr<vlm::detail::BrowserToolbar>& topToolbar() const { return topToolbar_; }
    const std::shared_ptr<vlm::detail::BrowserToolbar>& bottomToolbar() const { return bottomToolbar_; }
    bool hasControls() const { return hasControls_; }
    const vlm::detail::BrowserHistory& history() const { return history_; }

    // --- Platform callbacks ------------------------------------------------------------------
    bool prefersStatusBarHidden() const override { return statusBarHidden_; }
    int preferredStatusBarStyle() const override { return statusBarStyle_; }
    bool shouldAutorotateToInterfaceOrientation(int) const override { return true; }
    int positionForBar() const { return kBarPositionTopAttached; }

    // --- Actions -----------------------------------------------------------------------------
    void closeButtonAction();
    void previousButtonAction();
    void nextButtonAction();
    void safariButtonAction();
    // Tells the delegate and the host, restores the status bar and dismisses the browser.
    void dismissModalView();

    // --- Web view callbacks ------------------------------------------------------------------
    bool webViewShouldStartLoadWithRequest(const vlm::platform::NavigationAction& action);
    void webViewDidStartLoad();
    void webViewDidFinishLoad();
    void webViewDidFailLoadWithError(const VLMError& error);

    // Whether a link of this kind leaves the application (maps, messages, phone, video sites,
    // the store, mail, video files, empty addresses).
    static bool isExternalURL(const VLMURL& url);

  private:
    void initWithURL(const VLMURL& url, bool controls, int skipPosition);
    void hideStatusBar(bool hidden);
    void changeStatusBarStyle(int style);
    float topPadding() const;
    void buildTopToolbar();
    void buildWebView();
    void buildBottomToolbar();
    void buildCloseButton(int skipPosition);
    void loadURL(const VLMURL& url);
    void refreshNavigationItems();
    // The tag-998 answer.
    void leaveApplicationAlertAnswered(int buttonIndex);
    void alertAnswered(int buttonIndex);
    // Opens `address` outside the application, or tells the user it cannot be opened.
    void openOutside(const std::string& address);
    void showCannotOpenAlert();
    // A bar item with the bundle image `imageName`, or `symbol` drawn where the bundle has none.
    std::shared_ptr<vlm::platform::Button> barButton(const std::string& imageName,
                                                     vlm::platform::ButtonSymbol symbol,
                                                     void (VLMModalViewController::*action)());

    std::shared_ptr<VLMWebView> webView_;
    std::shared_ptr<vlm::platform::Button> closeButton_;
    std::shared_ptr<vlm::platform::ActivityIndicatorView> activityIndicator_;
    std::shared_ptr<VLMLoaderView> loaderView_;
    std::shared_ptr<vlm::platform::Button> webviewPreviousButton_;
    std::shared_ptr<vlm::platform::Button> webviewNextButton_;
    bool hasControls_ = false;
    bool statusBarWasHidden_ = false;
    bool statusBarHidden_ = false;
    int previousStatusBarStyle_ = 0;
    int statusBarStyle_ = 0;
    bool askConfirmationBeforeClosingApp_ = false;
    std::shared_ptr<VLMAdView> parentAdView_;
    std::weak_ptr<VLMModalViewControllerDelegate> delegate_;
    std::optional<VLMURL> currentURL_;

    std::shared_ptr<vlm::detail::BrowserToolbar> topToolbar_;
    std::shared_ptr<vlm::detail::BrowserToolbar> bottomToolbar_;
    std::shared_ptr<VLMWebViewDelegate> webViewDelegate_;
    vlm::detail::BrowserHistory history_;
    bool dismissed_ = false;
};
