/*
 * Each double keeps one `calls` log, and the objects nested in it write there through a plain
 * `owner` pointer, so the log shows the order of calls across objects. `registerClasses` and
 * `registerAs` install factories that the adapters reach by class name, and they capture the
 * double's address, so the double must stay in place and outlive whatever is created through them.
 * Nothing answers by itself: callbacks and completions are stored until a test calls them. Network
 * objects are held strongly for inspection, adapters only weakly so that their release can be
 * observed.
 */
#pragma once
// Doubles of the two networks' libraries and a scripted adapter, registered in the class registry
// as a host links the real ones. They record every call the adapters make and let a test deliver
// the networks' callbacks, completions and notifications.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/mediation/VLMInMobiSDK.h"
#include "lib/mediation/VLMMediationAdapter.h"
#include "lib/mediation/VLMMillennialSDK.h"
#include "platform/ClassRegistry.h"
#include "platform/ui/View.h"

namespace vlm::test {

// --- InMobi ---------------------------------------------------------------------------------------

struct InMobiDouble {
    std::vector<std::string> calls;

    // Holds nothing but the pointer to its owner, so it makes no difference that the registry
    // factory builds a new one each time.
    struct Class : VLMInMobiClass {
        InMobiDouble* owner;
        explicit Class(InMobiDouble* o) : owner(o) {}
        void setLogLevel(int level) override {
            owner->calls.push_back("setLogLevel:" + std::to_string(level));
        }
        void initialize(const std::string& appID) override { owner->calls.push_back("initialize:" + appID); }
    };

    struct Banner : VLMIMBanner {
        InMobiDouble* owner;
        // Made up front and never replaced, so tests can compare it with the view that the adapter
        // reports.
        std::shared_ptr<vlm::platform::View> bannerView = vlm::platform::View::create();
        // Null until the adapter sets itself and again once it detaches. Tests call the network's
        // callbacks through it.
        VLMIMBannerDelegate* delegate = nullptr;
        VLMRect frame{};
        int adSize = -1;
        explicit Banner(InMobiDouble* o) : owner(o) {}
        void log(const std::string& s) { owner->calls.push_back("banner." + s); }
        void initWithFrame(VLMRect f, const std::string& appId, int size) override {
            frame = f;
            adSize = size;
            log("init:" + appId + ":" + std::to_string(size));
        }
        std::shared_ptr<vlm::platform::View> view() override { return bannerView; }
        void setSlotId(std::int64_t id) override { log("setSlotId:" + std::to_string(id)); }
        void setAutoresizingMask(unsigned m) override { log("setAutoresizingMask:" + std::to_string(m)); }
        // Setting and clearing log different strings, which lets a test tell the detaching at
        // teardown from the first setup.
        void setDelegate(VLMIMBannerDelegate* d) override {
            delegate = d;
            log(d ? "setDelegate" : "setDelegate:none");
        }
        // Only logged. The test decides whether the load succeeds or fails by calling the delegate
        // afterwards.
        void loadBanner() override { log("loadBanner"); }
        void setRefreshInterval(int i) override { log("setRefreshInterval:" + std::to_string(i)); }
        void stopLoading() override { log("stopLoading"); }
        void removeFromSuperview() override { log("removeFromSuperview"); }
    };

    // Has no view, unlike the banner; its content is shown by the present call.
    struct Interstitial : VLMIMInterstitial {
        InMobiDouble* owner;
        VLMIMInterstitialDelegate* delegate = nullptr;
        explicit Interstitial(InMobiDouble* o) : owner(o) {}
        void log(const std::string& s) { owner->calls.push_back("interstitial." + s); }
        void initWithAppId(const std::string& appId) override { log("init:" + appId); }
        void setSlotId(std::int64_t id) override { log("setSlotId:" + std::to_string(id)); }
        void setDelegate(VLMIMInterstitialDelegate* d) override {
            delegate = d;
            log(d ? "setDelegate" : "setDelegate:none");
        }
        void loadInterstitial() override { log("loadInterstitial"); }
        // The flag is part of the entry, so "present:NO" also pins down that no animation was
        // asked for.
        void presentInterstitialAnimated(bool animated) override {
            log(std::string("present:") + (animated ? "YES" : "NO"));
        }
        void stopLoading() override { log("stopLoading"); }
    };

    // In order of creation. The strong pointers keep an object readable after its adapter has
    // dropped it, which the teardown checks need.
    std::vector<std::shared_ptr<Banner>> banners;
    std::vector<std::shared_ptr<Interstitial>> interstitials;

    // Call this before the adapter's `requestAd`; tests that leave it out get the adapter's
    // failure path.
    void registerClasses() {
        auto& r = vlm::platform::ClassRegistry::shared();
        r.registerClass(kVLMInMobiClassName, [this] { return std::make_shared<Class>(this); });
        r.registerClass(kVLMIMBannerClassName, [this] {
            // Stored before it is returned, so the test and the adapter work on the same object.
            banners.push_back(std::make_shared<Banner>(this));
            return banners.back();
        });
        r.registerClass(kVLMIMInterstitialClassName, [this] {
            interstitials.push_back(std::make_shared<Interstitial>(this));
            return interstitials.back();
        });
    }
};

// --- Millennial Media -----------------------------------------------------------------------------

struct MillennialDouble {
    std::vector<std::string> calls;

    // Empty on purpose of its role: the ad view only tells whether a request object was passed at
    // all.
    struct Request : VLMMMRequest {};

    struct AdView : VLMMMAdView {
        MillennialDouble* owner;
        std::shared_ptr<vlm::platform::View> bannerView = vlm::platform::View::create();
        // One for each request, in order: index 1 belongs to the second `getAdWithRequest`. They
        // stay here after use, so a test can call one twice.
        std::vector<VLMMMCompletion> completions;
        explicit AdView(MillennialDouble* o) : owner(o) {}
        void log(const std::string& s) { owner->calls.push_back("adView." + s); }
        void initWithFrame(VLMRect, const std::string& apid,
                           const std::shared_ptr<vlm::platform::ViewController>& root) override {
            // Logs only whether a root view controller was passed, since its identity has no
            // readable form.
            log("init:" + apid + (root ? ":root" : ":noroot"));
        }
        std::shared_ptr<vlm::platform::View> view() override { return bannerView; }
        void setAutoresizingMask(unsigned m) override { log("setAutoresizingMask:" + std::to_string(m)); }
        void getAdWithRequest(const std::shared_ptr<VLMMMRequest>& request, VLMMMCompletion c) override {
            log(request ? "getAd" : "getAd:norequest");
            completions.push_back(std::move(c));
        }
        void removeFromSuperview() override { log("removeFromSuperview"); }
    };

    // Stands for calls made on the class and not on an ad object, so its state lives in the owner
    // and is shared by all instances.
    struct InterstitialClass : VLMMMInterstitialClass {
        MillennialDouble* owner;
        explicit InterstitialClass(MillennialDouble* o) : owner(o) {}
        bool isAdAvailableForApid(const std::string& apid) override {
            owner->calls.push_back("isAdAvailable:" + apid);
            return owner->interstitialAvailable;
        }
        void displayForApid(const std::string& apid, const std::shared_ptr<vlm::platform::ViewController>&,
                            int orientation, VLMMMCompletion c) override {
            owner->calls.push_back("display:" + apid + ":" + std::to_string(orientation));
            owner->displayCompletions.push_back(std::move(c));
        }
        void fetchWithRequest(const std::shared_ptr<VLMMMRequest>&, const std::string& apid,
                              VLMMMCompletion c) override {
            // Kept apart from the display completions, so each list has its own index: the first
            // fetch is `fetchCompletions[0]` even after a display.
            owner->calls.push_back("fetch:" + apid);
            owner->fetchCompletions.push_back(std::move(c));
        }
    };

    // False by default, which sends the adapter down the path of fetching before displaying.
    bool interstitialAvailable = false;
    std::vector<std::shared_ptr<AdView>> adViews;
    std::vector<VLMMMCompletion> displayCompletions;
    std::vector<VLMMMCompletion> fetchCompletions;

    void registerClasses() {
        auto& r = vlm::platform::ClassRegistry::shared();
        // No factory is given: this name serves only as the signature that makes the network count
        // as available.
        r.registerClass(kVLMMMSDKClassName);
        r.registerClass(kVLMMMRequestClassName, [] { return std::make_shared<Request>(); });
        r.registerClass(kVLMMMAdViewClassName, [this] {
            adViews.push_back(std::make_shared<AdView>(this));
            return adViews.back();
        });
        r.registerClass(kVLMMMInterstitialClassName,
                        [this] { return std::make_shared<InterstitialClass>(this); });
    }
};

// --- A scripted adapter -----------------------------------------------------------------------------

// Records each request; the test answers through `last()`.
struct ScriptedAdapters {
    // Does no work of its own on a request. It logs the parameters and waits for `succeed` or
    // `fail`.
    struct Adapter : VLMMediationAdapter {
        ScriptedAdapters* owner;
        std::optional<nlohmann::json> parameters;
        std::shared_ptr<vlm::platform::View> view = vlm::platform::View::create();
        explicit Adapter(ScriptedAdapters* o) : owner(o) {}
        void initMediationAdViewWithAdView(const std::shared_ptr<VLMAdView>&,
                                           const std::optional<nlohmann::json>& p,
                                           const InterfaceParameters&) override {
            parameters = p;
        }
        // The log entry is the parameters as compact JSON, such as {"name":"b"}, or "null" when
        // none were passed.
        void requestAd() override { owner->requested.push_back(parameters ? parameters->dump() : "null"); }
        std::shared_ptr<vlm::platform::View> mediationAdView() const override { return view; }
        // Does nothing without a delegate. With one, the finish slot must be filled, as it is
        // called unchecked.
        void succeed() {
            if (auto d = delegate()) d->mediationAdapterDidFinishFetchingAdView(view);
        }
        // The manager may start the next entry inside this call, so `last()` can name a different
        // adapter afterwards.
        void fail(long code) {
            if (auto d = delegate())
                d->mediationAdapterDidFailFetchingAdView(view, VLMError(kVLMDomainError, code));
        }
    };

    std::vector<std::string> requested;
    // Weak, so that the list does not keep adapters alive and `expired()` shows when the manager
    // has let one go.
    std::vector<std::weak_ptr<Adapter>> made;

    // Registers the adapter class `name` and its signature class `signature`.
    void registerAs(const std::string& name, const std::string& signature) {
        auto& r = vlm::platform::ClassRegistry::shared();
        // Registered by name alone, as availability needs only its presence; the adapter class
        // below gets a factory.
        r.registerClass(signature);
        r.registerClass(name, [this] {
            auto a = std::make_shared<Adapter>(this);
            made.push_back(a);
            return a;
        });
    }
    // Null when no adapter was made or the newest one has been released. The pointer returned
    // keeps the adapter alive through a statement such as `last()->fail(7)`, even if the manager
    // drops it meanwhile.
    std::shared_ptr<Adapter> last() const { return made.empty() ? nullptr : made.back().lock(); }
};

}  // namespace vlm::test
