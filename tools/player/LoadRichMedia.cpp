#include "LoadRichMedia.h"

#include <cstdint>
#include <utility>

#include "lib/core/VLMConfiguration.h"
#include "lib/display/VLMAdViewController.h"
#include "lib/display/VLMLoaderView.h"
#include "lib/display/VLMModalViewController.h"
#include "lib/mraid/VLMMRAIDTypes.h"
#include "platform/CalendarStore.h"
#include "platform/StoreSheet.h"
#include "platform/headless/HeadlessAlert.h"
#include "platform/headless/HeadlessCalendar.h"
#include "platform/headless/HeadlessMotion.h"
#include "platform/headless/HeadlessStoreSheet.h"
#include "platform/webkit/WebKitAlert.h"
#include "platform/webkit/WebKitCalendar.h"
#include "platform/webkit/WebKitStoreSheet.h"
#include "vlm/VLMSettings.h"
#include "vlm/platform/webkit/WebKitPlatform.h"

namespace player {

using Json = nlohmann::ordered_json;
using vlm::platform::headless::HeadlessAlertPresenter;
using vlm::platform::headless::HeadlessCalendar;
using vlm::platform::headless::HeadlessMotion;
using vlm::platform::headless::HeadlessStoreSheetFactory;
using vlm::platform::headless::ScriptedWebView;

namespace {

// What a store product that cannot be loaded reports (the store's own domain and a network code).
constexpr const char* kStoreErrorDomain = "SKErrorDomain";
constexpr long kStoreCannotConnectCode = 0;

// Missing text becomes JSON null, which keeps it apart from text that is present but empty.
Json optionalText(const std::optional<std::string>& text) {
    return text ? Json(*text) : Json();
}

// A 320 by 50 banner at x 0, y 430 gives the numbers 0, 430, 320, 50 in that order.
Json rectJson(VLMRect r) {
    return Json::array({r.origin.x, r.origin.y, r.size.width, r.size.height});
}

using vlm::platform::webkit::WebKitAlertPresenter;
using vlm::platform::webkit::WebKitPlatform;

// The calendar values of the platform in use (headless, or the WebKit platform's own store).
HeadlessCalendar* calendarValues() {
    // The returned pointer owns nothing, so callers use it at once and ask again the next time
    // instead of keeping it.
    if (auto calendar = HeadlessCalendar::current()) return calendar.get();
    if (auto* webkit = WebKitPlatform::current())
        if (auto calendar =
                std::dynamic_pointer_cast<vlm::platform::webkit::WebKitCalendar>(webkit->calendarStore()))
            return &calendar->values();
    return nullptr;
}

// The alerts shown so far, on either platform.
const std::vector<vlm::platform::Alert>* shownAlerts() {
    if (auto* alerts = HeadlessAlertPresenter::current()) return &alerts->shownAlerts();
    if (auto* alerts = WebKitAlertPresenter::current()) return &alerts->shownAlerts();
    return nullptr;
}

// The first cast that fits decides the label. catchUpPresentations() stores it with its record,
// because the controller itself may be destroyed by the time its dismissal is printed.
std::string presentedKind(const vlm::platform::ViewController& controller) {
    if (dynamic_cast<const VLMModalViewController*>(&controller)) return "browser";
    if (dynamic_cast<const vlm::platform::StoreProductViewController*>(&controller)) return "store";
    if (dynamic_cast<const vlm::platform::EventEditViewController*>(&controller)) return "calendar";
    return "other";
}

// The page a web view of the library shows, on the headless platform.
ScriptedWebView* scriptedPage(const std::shared_ptr<VLMWebView>& webView) {
    // Also null when the engine is not a scripted one, as on WebKit; navigateOtherPage() then
    // reports that there is no page.
    return webView ? dynamic_cast<ScriptedWebView*>(&webView->engine()) : nullptr;
}

}  // namespace

void addRichMediaOptions(Options& options, RichMediaOptions& o) {
    options.value("--calendar-dir",
                  "folder the calendar events saved from a creative go to (default: the setting's, "
                  "under $XDG_DATA_HOME)",
                  [&o](const std::string& v) {
                      if (v.empty()) throw UsageError("option --calendar-dir needs a folder name");
                      o.calendarDir = v;
                  });
}

LoadRichMedia::LoadRichMedia(vlm::platform::headless::HeadlessApplication& app, LoadLog& log, LoadPage& page,
                             std::shared_ptr<vlm::platform::ViewController> host,
                             const RichMediaOptions& options)
    : app_(app), log_(log), page_(page), host_(std::move(host)) {
    if (options.calendarDir) vlm::settings().calendarFolderPath = *options.calendarDir;
    // The counters start at the current length of each record, so entries from before this object
    // are not printed: with 2 alerts already recorded, the first one printed is index 2.
    if (const auto* alerts = shownAlerts()) alertsSeen_ = alerts->size();
    opensSeen_ = app_.openedURLs().size();
    if (auto* calendar = calendarValues()) calendarFilesSeen_ = calendar->savedFiles().size();
}

LoadRichMedia::~LoadRichMedia() = default;

void LoadRichMedia::takeOverShouldHandleURL(VLMAdViewDelegate& delegate) {
    // The answer is read when the handler is called, so a later ShouldHandleURL action changes the
    // reply to the next URL. The handler captures this object and must not be called after it is
    // destroyed.
    delegate.adViewShouldHandleURL = [this](VLMAdView& v, const std::string& url) {
        log_.event("adView:shouldHandleURL:",
                   {{"view", v.className()}, {"url", url}, {"answer", shouldHandleURL_}});
        return shouldHandleURL_;
    };
}

void LoadRichMedia::scriptError(const std::string& text) {
    log_.event("script", {{"error", text}});
}

// True means the action was dealt with here, even if all it did was log a script error. False
// hands it back to the caller: that is the case for navigation of the creative's own page and for
// kinds without a case below.
bool LoadRichMedia::perform(const LoadAction& action) {
    using Kind = LoadAction::Kind;
    switch (action.kind) {
        case Kind::Navigate:
            if (action.page == LoadAction::Page::Creative) return false;
            navigateOtherPage(action);
            return true;
        case Kind::Accelerate: {
            auto motion = HeadlessMotion::current();
            const vlm::platform::AccelerationSample sample{action.numbers[0], action.numbers[1],
                                                           action.numbers[2]};
            // Without a motion source, and equally when the source does not take the sample, the
            // script gets the same error.
            if (!motion || !motion->pushAcceleration(sample))
                scriptError("nothing listens to the accelerometer");
            return true;
        }
        case Kind::RotationRate: {
            auto motion = HeadlessMotion::current();
            if (!motion) {
                scriptError("the platform has no headless motion source");
                return true;
            }
            motion->setRotationRate({action.numbers[0], action.numbers[1], action.numbers[2]});
            return true;
        }
        case Kind::Location:
            VLMConfiguration::sharedInstance().setCoordinate({action.numbers[0], action.numbers[1]},
                                                             action.numbers[2]);
            return true;
        case Kind::Heading:
            VLMConfiguration::sharedInstance().setHeading(action.numbers[0]);
            return true;
        case Kind::CalendarAccess:
            if (auto* calendar = calendarValues())
                calendar->setAccessGranted(action.flag);
            else
                scriptError("the platform has no headless calendar");
            return true;
        case Kind::CalendarEditor: {
            // WebKit is asked first and its branch always returns, so the headless code further
            // down runs only when there is no WebKit platform.
            if (auto* webkit = WebKitPlatform::current()) {
                auto calendar =
                    std::dynamic_pointer_cast<vlm::platform::webkit::WebKitCalendar>(webkit->calendarStore());
                auto editor = calendar ? calendar->lastEventEditViewController() : nullptr;
                // The calendar remembers its last editor, so having one is not enough: it must
                // also still be presented, or the action would work on a screen that was already
                // closed.
                if (!editor || !editor->presentingViewController()) {
                    scriptError("no event editing screen");
                } else if (action.text == "cancel") {
                    editor->cancel();
                } else if (const auto result = editor->save(); !result.succeeded()) {
                    log_.event("calendar", {{"error", result.error ? result.error->localizedDescription()
                                                                   : std::string("not saved")}});
                }
                return true;
            }
            auto calendar = HeadlessCalendar::current();
            auto editor = calendar ? calendar->lastEventEditViewController() : nullptr;
            if (!editor || !editor->presentingViewController()) {
                scriptError("no event editing screen");
                return true;
            }
            if (action.text == "cancel") {
                editor->cancel();
                return true;
            }
            const auto result = editor->save();
            if (!result.succeeded())
                log_.event("calendar", {{"error", result.error ? result.error->localizedDescription()
                                                               : std::string("not saved")}});
            return true;
        }
        case Kind::Alert: {
            if (auto* dialogs = WebKitAlertPresenter::current()) {
                // The current alert is checked before answering so the two errors stay distinct:
                // no alert at all, or an alert that lacks the button with this index.
                if (!dialogs->currentAlert())
                    scriptError("no alert");
                else if (!dialogs->answer(action.index, action.typed))
                    scriptError("the alert has no button " + std::to_string(action.index));
                return true;
            }
            auto* alerts = HeadlessAlertPresenter::current();
            if (!alerts || !alerts->currentAlert())
                scriptError("no alert");
            else if (!alerts->answer(action.index, action.typed))
                scriptError("the alert has no button " + std::to_string(action.index));
            return true;
        }
        case Kind::StoreProduct: {
            if (auto* webkit = WebKitPlatform::current()) {
                // The dialog's product is always there; only the user's Done can be played.
                auto* factory = dynamic_cast<vlm::platform::webkit::WebKitStoreSheetFactory*>(
                    &webkit->storeSheetFactory());
                auto sheet = factory ? factory->lastSheet() : nullptr;
                if (!sheet)
                    scriptError("no store sheet");
                else if (action.text != "finished")
                    scriptError("the store sheet's product load is not played on WebKit");
                else
                    sheet->finish();
                return true;
            }
            auto* sheets = HeadlessStoreSheetFactory::current();
            auto sheet = sheets ? sheets->lastSheet() : nullptr;
            if (!sheet) {
                scriptError("no store sheet");
                return true;
            }
            // Starts as true because finish() gives no result to check; only the "loaded" and
            // "failed" answers can be refused.
            bool answered = true;
            if (action.text == "loaded")
                answered = sheet->answerLoaded();
            else if (action.text == "failed")
                answered = sheet->answerFailed(
                    VLMError(kStoreErrorDomain, kStoreCannotConnectCode, "Cannot connect to the store"));
            else
                sheet->finish();
            if (!answered) scriptError("the store sheet is not loading a product");
            return true;
        }
        case Kind::Browser:
            pressBrowserItem(action.text);
            return true;
        case Kind::CanOpen: {
            const bool canOpen = action.flag;
            // The flag is copied into the handler, since the action is only a reference and the
            // handler is called later. It gives the same answer for every URL until another
            // CanOpen action replaces it.
            app_.setCanOpenURLHandler([canOpen](const std::string&) { return canOpen; });
            return true;
        }
        case Kind::ShouldHandleURL:
            shouldHandleURL_ = action.flag;
            return true;
        default:
            return false;
    }
}

// Finds a page other than the creative's, asks it to navigate and logs the answer. The target is
// either the in-app browser's page or the page of the second view an expanded ad opened.
void LoadRichMedia::navigateOtherPage(const LoadAction& action) {
    const bool browserPage = action.page == LoadAction::Page::Browser;
    ScriptedWebView* target = nullptr;
    if (browserPage) {
        // Controllers can be stacked, for example a browser over an expanded ad, so the whole
        // chain above the host is walked. A browser without a scripted page leaves the target null
        // and the search goes on.
        for (auto vc = host_->presentedViewController(); vc && !target; vc = vc->presentedViewController())
            if (auto browser = std::dynamic_pointer_cast<VLMModalViewController>(vc))
                target = scriptedPage(browser->webView());
    } else if (auto view = view_.lock()) {
        // Each link from the ad view to the second view's page can be missing, for instance when
        // nothing is expanded, so each is tested before the next is followed.
        auto controller = view->adViewController();
        auto second = controller ? controller->expandAdView() : nullptr;
        auto secondController = second ? second->adViewController() : nullptr;
        if (secondController && secondController->hasWebView())
            target = scriptedPage(secondController->webViewPointer());
    }
    const char* in = browserPage ? "browser" : "expanded";
    if (!target) {
        scriptError(std::string("no ") + (browserPage ? "browser page" : "second view"));
        return;
    }
    // Asked before the line is written, because the line carries the answer; whatever is logged
    // while the page decides therefore comes first.
    const bool allowed = target->attemptNavigation(navigationActionOf(action));
    log_.event("navigation", {{"url", action.text},
                              {"type", navigationTypeName(action.navigationType)},
                              {"allowed", allowed},
                              {"in", in}});
    // A page the browser lets through is loaded, as the engine would.
    if (allowed && browserPage) {
        target->startLoad();
        target->finishLoad();
    }
}

// Finds the first browser in the presentation chain, picks one of its buttons by name and taps it,
// so the library's own button handling runs.
void LoadRichMedia::pressBrowserItem(const std::string& item) {
    std::shared_ptr<VLMModalViewController> browser;
    for (auto vc = host_->presentedViewController(); vc && !browser; vc = vc->presentedViewController())
        browser = std::dynamic_pointer_cast<VLMModalViewController>(vc);
    if (!browser) {
        scriptError("no browser");
        return;
    }
    using vlm::detail::BrowserBarItem;
    std::shared_ptr<vlm::platform::Button> button;
    auto findItem = [](const std::shared_ptr<vlm::detail::BrowserToolbar>& bar, auto matches) {
        std::shared_ptr<vlm::platform::Button> found;
        if (bar)
            for (const auto& i : bar->items())
                if (i.kind == BrowserBarItem::Kind::Button && i.button && matches(i)) found = i.button;
        return found;
    };
    if (item == "close") {
        button = findItem(browser->topToolbar(), [](const BrowserBarItem& i) {
            return i.systemItem == BrowserBarItem::kSystemItemStop;
        });
        // A browser without a stop item in its top toolbar may still have a separate close button,
        // which is tried next.
        if (!button) button = browser->closeButton();
    } else if (item == "back") {
        button = browser->webviewPreviousButton();
    } else if (item == "forward") {
        button = browser->webviewNextButton();
    } else {
        // Every name other than "close", "back" and "forward" ends here and looks for the button
        // titled Safari.
        button = findItem(browser->bottomToolbar(),
                          [](const BrowserBarItem& i) { return i.button->title() == std::string("Safari"); });
    }
    if (!button) {
        scriptError("the browser has no " + item + " item");
        return;
    }
    // A button can exist and still refuse the tap, which is reported differently from a missing
    // one.
    if (!button->tap()) scriptError("the browser's " + item + " item cannot be pressed");
}

// Compares the controllers presented now with those printed before. If A and B were printed and
// the chain is now A and C, it writes the dismissal of B and then the presentation of C.
void LoadRichMedia::catchUpPresentations() {
    std::vector<std::shared_ptr<vlm::platform::ViewController>> chain;
    for (auto vc = host_->presentedViewController(); vc; vc = vc->presentedViewController())
        chain.push_back(vc);
    // Gone first (newest first), then the new ones (oldest first).
    for (auto it = presented_.rbegin(); it != presented_.rend(); ++it) {
        auto alive = it->controller.lock();
        bool still = false;
        // The address alone is not enough: a new controller can be allocated where a destroyed one
        // was. The weak pointer tells them apart, as it is null once the old one is gone.
        for (const auto& vc : chain) still |= vc.get() == it->identity && alive == vc;
        if (!still) log_.write("dismiss", {{"what", it->what}});
    }
    // Removed only after the dismissals are printed, since those lines need the stored label. The
    // same test as above decides, so exactly the records reported as gone are dropped.
    std::erase_if(presented_, [&](const Presented& p) {
        auto alive = p.controller.lock();
        for (const auto& vc : chain)
            if (vc == alive && vc.get() == p.identity) return false;
        return true;
    });
    for (const auto& vc : chain) {
        bool known = false;
        // The address is enough here, because the records left after the removal all belong to
        // controllers that are alive and in the chain.
        for (const auto& p : presented_) known |= p.identity == vc.get();
        if (known) continue;
        presented_.push_back({vc, vc.get(), presentedKind(*vc)});
        Json fields = {{"what", presented_.back().what}};
        if (auto browser = std::dynamic_pointer_cast<VLMModalViewController>(vc);
            browser && browser->currentURL())
            fields["url"] = browser->currentURL()->absoluteString();
        // The headless and WebKit store sheets are separate classes, so both casts are tried.
        // "item" is left out when no product was requested.
        if (auto sheet =
                std::dynamic_pointer_cast<vlm::platform::headless::HeadlessStoreProductViewController>(vc);
            sheet && sheet->requestedItemIdentifier())
            fields["item"] = *sheet->requestedItemIdentifier();
        if (auto sheet =
                std::dynamic_pointer_cast<vlm::platform::webkit::WebKitStoreProductViewController>(vc);
            sheet && sheet->requestedItemIdentifier())
            fields["item"] = *sheet->requestedItemIdentifier();
        log_.write("present", fields);
    }
}

// Writes everything recorded since the last pass, always in the same order: pages, alerts, opened
// URLs, presentations, calendar files, then frames. Within one pass the lines follow this order,
// not the times at which things happened.
void LoadRichMedia::catchUp(bool settled) {
    // Keeps a call that comes back in during a pass from printing entries whose counters have not
    // been advanced yet.
    if (catchingUp_) return;
    catchingUp_ = true;
    page_.catchUp();
    if (const auto* alerts = shownAlerts()) {
        const auto& shown = *alerts;
        if (alertsSeen_ > shown.size()) alertsSeen_ = 0;  // the record was reset
        for (; alertsSeen_ < shown.size(); ++alertsSeen_) {
            const auto& a = shown[alertsSeen_];
            Json line{{"title", optionalText(a.title)},
                      {"message", optionalText(a.message)},
                      {"buttons", a.buttonTitles()}};
            if (a.textFieldText) line["textField"] = *a.textFieldText;
            log_.write("alert", line);
        }
    }
    const auto& opened = app_.openedURLs();
    // A record shorter than the count was emptied in between, so printing starts over: with 5 seen
    // and 2 entries now, indexes 0 and 1 are printed.
    if (opensSeen_ > opened.size()) opensSeen_ = 0;
    for (; opensSeen_ < opened.size(); ++opensSeen_) {
        Json fields = {{"url", opened[opensSeen_].url}};
        // Added only when the open failed; a line without "opened" stands for a URL that was
        // opened.
        if (!opened[opensSeen_].opened) fields["opened"] = false;
        log_.write("open", fields);
    }
    catchUpPresentations();
    if (auto* calendar = calendarValues()) {
        const auto& files = calendar->savedFiles();
        for (; calendarFilesSeen_ < files.size(); ++calendarFilesSeen_)
            log_.write("calendar", {{"file", files[calendarFilesSeen_]}});
    }
    // Frames are taken only when the caller says the display has settled, so positions in the
    // middle of a change do not each produce a line.
    if (settled) {
        std::string signature;
        Json line = frames(signature);
        // An empty signature means there is no creative on display yet. Otherwise the line is
        // written only if the signature changed, so repeated settled calls on an unchanged display
        // print nothing.
        if (!signature.empty() && signature != lastSignature_) {
            lastSignature_ = signature;
            log_.write("frames", line);
        }
    }
    catchingUp_ = false;
}

// Builds the snapshot and, alongside it, a signature of what counts as a display change. A value
// put in the JSON but not in the signature does not cause a new line by itself, so a new field has
// to go into both if its change should be printed.
Json LoadRichMedia::frames(std::string& signature) const {
    auto view = view_.lock();
    auto controller = view ? view->adViewController() : nullptr;
    // Nothing to tell before the creative is shown.
    if (!controller || controller->MRAIDState() == VLMMRAIDStateNone ||
        controller->MRAIDState() == VLMMRAIDStateLoading)
        return Json::object();
    const vlm::platform::View* root = host_->view().get();

    // The address stands for the superview in the signature, so a move between two superviews of
    // the same class still counts as a change although the printed class name stays the same.
    auto identity = [](const void* p) { return std::to_string(reinterpret_cast<std::uintptr_t>(p)); };
    auto describe = [&](const vlm::platform::View& v, const std::string& name) {
        Json entry = {{"view", name}};
        auto superview = v.superview();
        // A frame is given in its superview's coordinates, so the superview converts it to the
        // host's root view: a button at 270, 0 inside an unrotated view at 0, 430 is printed at
        // 270, 430. A view without a superview keeps its own frame.
        entry["frame"] = rectJson(superview ? superview->convertRectToView(v.frame(), root) : v.frame());
        entry["superview"] = superview ? Json(superview->className()) : Json();
        if (v.rotation() != 0) entry["rotation"] = v.rotation();
        // The frame is part of it: a resize from resized to resized changes nothing else.
        signature += name + "@" + identity(superview.get()) + "/" + std::to_string(v.rotation()) + "=" +
                     entry["frame"].dump() + ";";
        return entry;
    };
    auto closeButton = [&](const VLMAdViewController& c, const VLMAdView& owner, Json& views) {
        const auto& button = c.adCloseButton();
        // A close button that exists but is not in the view tree is not on display, so it is left
        // out.
        if (!button || !button->superview()) return;
        Json entry = describe(*button, "close");
        entry["of"] = owner.className();
        entry["image"] = button->currentBackgroundImage() != nullptr;
        // Whether the button has an image is part of the signature, so gaining or losing it prints
        // a new line even if the frame stays the same.
        signature += entry["image"].get<bool>() ? "image;" : "plain;";
        views.push_back(entry);
    };

    Json views = Json::array();
    const int state = controller->MRAIDState();
    signature += std::to_string(state) + ";";
    views.push_back(describe(*view, view->className()));
    // The placeholder is listed only while it is in the view tree.
    if (const auto& placeholder = controller->placeHolderView(); placeholder && placeholder->superview())
        views.push_back(describe(*placeholder, placeholder->className()));
    closeButton(*controller, *view, views);
    if (const auto& second = controller->expandAdView()) {
        Json entry = describe(*second, second->className());
        if (auto secondController = second->adViewController()) {
            entry["state"] = std::string(vlm::detail::mraidStateText(secondController->MRAIDState()));
            // Its page loading is no display change of its own.
            if (secondController->MRAIDState() > VLMMRAIDStateLoading)
                signature += std::to_string(secondController->MRAIDState()) + ";";
            views.push_back(entry);
            closeButton(*secondController, *second, views);
        } else {
            // Without a controller there is no state to read and no close button to look for, but
            // the second view itself is still listed.
            views.push_back(entry);
        }
    }
    const bool statusBarHidden = app_.isStatusBarHidden();
    // Part of the signature, so hiding or showing the status bar prints a new line even when no
    // view moved.
    signature += statusBarHidden ? "hidden" : "shown";
    return {{"state", std::string(vlm::detail::mraidStateText(state))},
            {"statusBarHidden", statusBarHidden},
            {"views", views}};
}

}  // namespace player
