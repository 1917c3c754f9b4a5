#pragma once
// Doubles of the two mediation networks' libraries (InMobi, Millennial Media) and a scripted
// adapter, for tests and demos only: they are never linked into libvlm. They register in the class
// registry the way a host registers the real libraries, record every call the adapters make, and
// either wait for the caller to deliver the networks' callbacks, completions and notifications
// (Answer::Manual, what unit tests use) or answer each request by themselves on a later turn of
// the main run loop (what `vlm-player load --mediation-double` uses).
//
// Main thread, like the networks' own libraries. A double must outlive the classes it registered
// (unregister them, or keep the double for the process).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/mediation/VLMInMobiSDK.h"
#include "lib/mediation/VLMMediationAdapter.h"
#include "lib/mediation/VLMMillennialSDK.h"
#include "platform/ClassRegistry.h"
#include "vlm/platform/RunLoop.h"
#include "vlm/platform/ui/View.h"

namespace vlm::doubles {

// How a double answers the requests of one kind (banner or interstitial).
enum class Answer {
    Manual,  // records the request; the caller answers
    Fill,    // an ad arrives
    Fail,    // no ad: the network reports its failure
    Silent,  // never answers
};

// The calls a double has seen, in order; `observer` (if set) hears each one as it is made.
struct CallLog {
    std::vector<std::string> calls;
    std::function<void(const std::string&)> observer;
    void record(std::string call) {
        if (observer) observer(call);
        calls.push_back(std::move(call));
    }
};

// The error the doubles report for a request they do not fill.
inline VLMError noFillError(const std::string& network) {
    return VLMError("VLMNetworkDoubleError", 1, network + " double: no ad to deliver");
}

// Runs `task` on a later turn of the main run loop, as the networks deliver their answers.
inline void later(std::function<void()> task) {
    vlm::platform::RunLoop::main().post(std::move(task));
}

// --- InMobi ---------------------------------------------------------------------------------------

struct InMobiDouble : CallLog {
    Answer bannerAnswer = Answer::Manual;
    Answer interstitialAnswer = Answer::Manual;

    struct Class : VLMInMobiClass {
        InMobiDouble* owner;
        explicit Class(InMobiDouble* o) : owner(o) {}
        void setLogLevel(int level) override { owner->record("setLogLevel:" + std::to_string(level)); }
        void initialize(const std::string& appID) override { owner->record("initialize:" + appID); }
    };

    struct Banner : VLMIMBanner {
        InMobiDouble* owner;
        std::shared_ptr<vlm::platform::View> bannerView = vlm::platform::View::create();
        VLMIMBannerDelegate* delegate = nullptr;
        VLMRect frame{};
        int adSize = -1;
        explicit Banner(InMobiDouble* o) : owner(o) {}
        void log(const std::string& s) { owner->record("banner." + s); }
        void initWithFrame(VLMRect f, const std::string& appId, int size) override {
            frame = f;
            adSize = size;
            log("init:" + appId + ":" + std::to_string(size));
        }
        std::shared_ptr<vlm::platform::View> view() override { return bannerView; }
        void setSlotId(std::int64_t id) override { log("setSlotId:" + std::to_string(id)); }
        void setAutoresizingMask(unsigned m) override { log("setAutoresizingMask:" + std::to_string(m)); }
        void setDelegate(VLMIMBannerDelegate* d) override {
            delegate = d;
            log(d ? "setDelegate" : "setDelegate:none");
        }
        void loadBanner() override {
            log("loadBanner");
            const Answer answer = owner->bannerAnswer;
            if (answer != Answer::Fill && answer != Answer::Fail) return;
            // The delegate is read when the answer arrives: an adapter that went clears it first.
            later([this, answer] {
                if (!delegate) return;
                if (answer == Answer::Fill)
                    delegate->bannerDidReceiveAd(*this);
                else
                    delegate->bannerDidFailToReceiveAdWithError(*this, noFillError("InMobi"));
            });
        }
        void setRefreshInterval(int i) override { log("setRefreshInterval:" + std::to_string(i)); }
        void stopLoading() override { log("stopLoading"); }
        void removeFromSuperview() override { log("removeFromSuperview"); }
    };

    struct Interstitial : VLMIMInterstitial {
        InMobiDouble* owner;
        VLMIMInterstitialDelegate* delegate = nullptr;
        explicit Interstitial(InMobiDouble* o) : owner(o) {}
        void log(const std::string& s) { owner->record("interstitial." + s); }
        void initWithAppId(const std::string& appId) override { log("init:" + appId); }
        void setSlotId(std::int64_t id) override { log("setSlotId:" + std::to_string(id)); }
        void setDelegate(VLMIMInterstitialDelegate* d) override {
            delegate = d;
            log(d ? "setDelegate" : "setDelegate:none");
        }
        void loadInterstitial() override {
            log("loadInterstitial");
            const Answer answer = owner->interstitialAnswer;
            if (answer != Answer::Fill && answer != Answer::Fail) return;
            later([this, answer] {
                if (!delegate) return;
                if (answer == Answer::Fill)
                    delegate->interstitialDidReceiveAd(*this);
                else
                    delegate->interstitialDidFailToReceiveAdWithError(*this, noFillError("InMobi"));
            });
        }
        void presentInterstitialAnimated(bool animated) override {
            log(std::string("present:") + (animated ? "YES" : "NO"));
            if (owner->interstitialAnswer != Answer::Fill) return;
            later([this] {
                if (delegate) delegate->interstitialWillPresentScreen(*this);
            });
        }
        void stopLoading() override { log("stopLoading"); }
    };

    // Every object made, kept for the double's life (the answers it posts refer to them).
    std::vector<std::shared_ptr<Banner>> banners;
    std::vector<std::shared_ptr<Interstitial>> interstitials;

    void registerClasses() {
        auto& r = vlm::platform::ClassRegistry::shared();
        r.registerClass(kVLMInMobiClassName, [this] { return std::make_shared<Class>(this); });
        r.registerClass(kVLMIMBannerClassName, [this] {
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

struct MillennialDouble : CallLog {
    Answer bannerAnswer = Answer::Manual;
    Answer interstitialAnswer = Answer::Manual;

    struct Request : VLMMMRequest {};

    // Calls `completion` on a later loop turn for an answer that is Fill or Fail.
    static void complete(Answer answer, const VLMMMCompletion& completion) {
        if (answer != Answer::Fill && answer != Answer::Fail) return;
        later([answer, completion] {
            if (answer == Answer::Fill)
                completion(true, std::nullopt);
            else
                completion(false, noFillError("Millennial Media"));
        });
    }

    struct AdView : VLMMMAdView {
        MillennialDouble* owner;
        std::shared_ptr<vlm::platform::View> bannerView = vlm::platform::View::create();
        std::vector<VLMMMCompletion> completions;
        explicit AdView(MillennialDouble* o) : owner(o) {}
        void log(const std::string& s) { owner->record("adView." + s); }
        void initWithFrame(VLMRect, const std::string& apid,
                           const std::shared_ptr<vlm::platform::ViewController>& root) override {
            log("init:" + apid + (root ? ":root" : ":noroot"));
        }
        std::shared_ptr<vlm::platform::View> view() override { return bannerView; }
        void setAutoresizingMask(unsigned m) override { log("setAutoresizingMask:" + std::to_string(m)); }
        void getAdWithRequest(const std::shared_ptr<VLMMMRequest>& request, VLMMMCompletion c) override {
            log(request ? "getAd" : "getAd:norequest");
            complete(owner->bannerAnswer, c);
            completions.push_back(std::move(c));
        }
        void removeFromSuperview() override { log("removeFromSuperview"); }
    };

    struct InterstitialClass : VLMMMInterstitialClass {
        MillennialDouble* owner;
        explicit InterstitialClass(MillennialDouble* o) : owner(o) {}
        bool isAdAvailableForApid(const std::string& apid) override {
            owner->record("isAdAvailable:" + apid);
            return owner->interstitialAvailable;
        }
        void displayForApid(const std::string& apid, const std::shared_ptr<vlm::platform::ViewController>&,
                            int orientation, VLMMMCompletion c) override {
            owner->record("display:" + apid + ":" + std::to_string(orientation));
            // A shown interstitial is used up.
            if (owner->interstitialAnswer == Answer::Fill) owner->interstitialAvailable = false;
            complete(owner->interstitialAnswer, c);
            owner->displayCompletions.push_back(std::move(c));
        }
        void fetchWithRequest(const std::shared_ptr<VLMMMRequest>&, const std::string& apid,
                              VLMMMCompletion c) override {
            owner->record("fetch:" + apid);
            complete(owner->interstitialAnswer, c);
            owner->fetchCompletions.push_back(std::move(c));
        }
    };

    bool interstitialAvailable = false;
    std::vector<std::shared_ptr<AdView>> adViews;
    std::vector<VLMMMCompletion> displayCompletions;
    std::vector<VLMMMCompletion> fetchCompletions;

    void registerClasses() {
        auto& r = vlm::platform::ClassRegistry::shared();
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

// Records each request; the caller answers through `last()`.
struct ScriptedAdapters {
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
        void requestAd() override { owner->requested.push_back(parameters ? parameters->dump() : "null"); }
        std::shared_ptr<vlm::platform::View> mediationAdView() const override { return view; }
        void succeed() {
            if (auto d = delegate()) d->mediationAdapterDidFinishFetchingAdView(view);
        }
        void fail(long code) {
            if (auto d = delegate())
                d->mediationAdapterDidFailFetchingAdView(view, VLMError(kVLMDomainError, code));
        }
    };

    std::vector<std::string> requested;
    std::vector<std::weak_ptr<Adapter>> made;

    // Registers the adapter class `name` and its signature class `signature`.
    void registerAs(const std::string& name, const std::string& signature) {
        auto& r = vlm::platform::ClassRegistry::shared();
        r.registerClass(signature);
        r.registerClass(name, [this] {
            auto a = std::make_shared<Adapter>(this);
            made.push_back(a);
            return a;
        });
    }
    std::shared_ptr<Adapter> last() const { return made.empty() ? nullptr : made.back().lock(); }
};

// --- Doubles for a whole process ----------------------------------------------------------------------

// One network double chosen on a command line: "NAME:BEHAVIOUR", NAME the network's signature
// class ("InMobi" or "MMSDK"), BEHAVIOUR one of
//   banner        banner requests are filled, interstitial requests fail
//   interstitial  interstitial requests are filled, banner requests fail
//   fill          every request is filled
//   fail          every request fails
//   silent        requests are never answered
struct NetworkDoubleSpec {
    std::string network;  // kVLMInMobiClassName or kVLMMMSDKClassName
    Answer banner = Answer::Fill;
    Answer interstitial = Answer::Fill;
};

// The spec of `text`, or nullopt with `error` set.
std::optional<NetworkDoubleSpec> parseNetworkDoubleSpec(const std::string& text, std::string& error);

// Registers the double `spec` describes for the rest of the process (a later spec for the same
// network replaces its answers). `observer` hears every call the adapters make on it, prefixed
// with nothing: the caller knows the network from the spec.
void registerProcessNetworkDouble(const NetworkDoubleSpec& spec,
                                  std::function<void(const std::string& call)> observer = {});

}  // namespace vlm::doubles
