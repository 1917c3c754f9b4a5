/*
 * Drives the mediation waterfall with scripted adapters: a list of entries is filtered down to the
 * networks that are available, queued in order, and tried one at a time until one succeeds or the
 * queue is empty. The delegate records outcomes as short strings such as "success:b", where the
 * name comes from the entry's placement config, and the adapters record the configs they were
 * asked for. The tests play the network's part by calling succeed() or fail() on the latest
 * adapter. The last test also checks that the ad call's post data lists the networks registered at
 * that moment.
 */
#include <gtest/gtest.h>

#include "NetworkDoubles.h"
#include "lib/adserver/VLMRequestManager.h"
#include "lib/mediation/VLMMediationAdManager.h"
#include "lib/mediation/VLMMediationUtils.h"
#include "support/DeviceFixture.h"
#include "vlm/platform/RunLoop.h"

using vlm::doubles::ScriptedAdapters;
using vlm::platform::ClassRegistry;
using vlm::platform::RunLoop;

namespace {

std::shared_ptr<VLMMediationAd> entry(unsigned sdk, const std::string& name) {
    auto ad = std::make_shared<VLMMediationAd>();
    ad->setSDKID(sdk);
    ad->setPlacementConfig(nlohmann::json{{"name", name}});
    ad->setImpressionURL(VLMURL::parse("http://127.0.0.1:1/imp/" + name));
    return ad;
}

class MediationManager : public vlm::test::DeviceFixture {
  protected:
    void SetUp() override {
        DeviceFixture::SetUp();
        auto& d = *delegate;
        d.mediationAdManagerDidFinishFetchingAdView = [this](const auto& view, const auto& ad) {
            outcomes.push_back("success:" + ad->placementConfig()->at("name").template get<std::string>());
            wonView = view;
        };
        d.mediationAdManagerDidFailFetchingAdViewWithError = [this](const VLMError& e) {
            outcomes.push_back("failure:" + std::to_string(e.code()));
        };
        d.mediationAdViewWasClickedForAd = [this](const auto&, const auto& ad) {
            outcomes.push_back("click:" + ad->placementConfig()->at("name").template get<std::string>());
        };
        manager.setDelegate(delegate);
        // Three networks of the host's own, each with its adapter.
        for (unsigned id : {300u, 400u, 500u}) {
            // Three parts must agree for a network to work: the signature class that marks it as
            // present, the adapter class that is created for it, and the id in the entries.
            // Adapter300 and Signature300 belong to id 300.
            const std::string n = std::to_string(id);
            adapters.registerAs("Adapter" + n, "Signature" + n);
            VLMMediationUtils::registerMediationSDK(id, "Signature" + n, "Adapter" + n);
        }
    }

    std::shared_ptr<VLMMediationAdManagerDelegate> delegate =
        std::make_shared<VLMMediationAdManagerDelegate>();
    VLMMediationAdManager manager;
    ScriptedAdapters adapters;
    std::vector<std::string> outcomes;
    std::shared_ptr<vlm::platform::View> wonView;
};

TEST_F(MediationManager, QueueHoldsOnlyAvailableEntriesAndNoneGivesError100) {
    // The built-in networks are not linked in: only the host's entries are queued.
    manager.buildQueueForMediationAds({entry(100, "mm"), entry(300, "a"), entry(200, "im"), entry(400, "b")});
    ASSERT_EQ(manager.mediationAdsQueue().size(), 2u);
    EXPECT_EQ(manager.mediationAdsQueue()[0]->SDKID(), 300u);
    EXPECT_EQ(manager.mediationAdsQueue()[1]->SDKID(), 400u);

    VLMMediationAdManager fresh;
    fresh.setDelegate(delegate);
    fresh.fetchMediationAds({entry(100, "mm"), entry(200, "im")});
    EXPECT_EQ(outcomes, (std::vector<std::string>{"failure:100"}));
    EXPECT_TRUE(adapters.made.empty());
    EXPECT_EQ(fresh.currentAdapter(), nullptr);
}

TEST_F(MediationManager, FirstSuccessEndsTheWaterfall) {
    manager.fetchMediationAds({entry(300, "a"), entry(400, "b"), entry(500, "c")});
    // The first adapter is asked inside fetchMediationAds itself; the loop has not run yet.
    ASSERT_EQ(adapters.requested.size(), 1u);
    adapters.last()->fail(7);
    EXPECT_TRUE(outcomes.empty());  // entries remain: the error is not reported
    ASSERT_EQ(adapters.requested.size(), 2u);
    EXPECT_EQ(adapters.requested[1], R"({"name":"b"})");
    auto winner = adapters.last();
    winner->succeed();
    EXPECT_EQ(outcomes, (std::vector<std::string>{"success:b"}));
    EXPECT_EQ(wonView, winner->view);
    EXPECT_TRUE(manager.mediationAdsQueue().empty());
    EXPECT_EQ(manager.currentAdapter(), winner);  // kept so the network's view keeps working
    RunLoop::main().runPending();
    EXPECT_TRUE(adapters.made[0].expired());   // the failed adapter is released after its call
    EXPECT_EQ(adapters.requested.size(), 2u);  // c never tried

    winner->delegate()->mediationAdViewWasClicked(winner->view);
    EXPECT_EQ(outcomes.back(), "click:b");
}

TEST_F(MediationManager, LastFailureIsReportedAndEqualEntriesAreTriedOnce) {
    auto a = entry(300, "a");
    // The entry a appears three times, twice as one object and once as an equal copy. Entries are
    // compared by content, so a is tried once and the second request is already b.
    manager.fetchMediationAds({a, entry(300, "a"), entry(400, "b"), a});
    adapters.last()->fail(11);
    ASSERT_EQ(adapters.requested.size(), 2u);
    EXPECT_EQ(adapters.requested[1], R"({"name":"b"})");
    adapters.last()->fail(12);
    EXPECT_EQ(outcomes, (std::vector<std::string>{"failure:12"}));
    EXPECT_EQ(manager.currentAdapter(), nullptr);
    EXPECT_TRUE(manager.mediationAdsQueue().empty());

    // The next waterfall starts from an empty queue.
    manager.fetchMediationAds({entry(500, "c")});
    EXPECT_EQ(adapters.requested.back(), R"({"name":"c"})");
    // The only entry was taken off the queue when its adapter was asked, so the queue is empty
    // although the load is still going on.
    EXPECT_TRUE(manager.mediationAdsQueue().empty());
}

TEST_F(MediationManager, AnEntryWhoseAdapterClassIsMissingFailsInsteadOfWaiting) {
    // The signature class exists, so entry 600 passes as available and is queued; its adapter
    // cannot be created, and the manager moves on to b during the same call.
    VLMMediationUtils::registerMediationSDK(600, "Signature300", "NoSuchAdapter");
    manager.fetchMediationAds({entry(600, "x"), entry(400, "b")});
    EXPECT_EQ(adapters.requested, (std::vector<std::string>{R"({"name":"b"})"}));
    manager.fetchMediationAds({});
    EXPECT_EQ(outcomes.back(), "failure:100");
}

TEST_F(MediationManager, RegistrationChangesTheAvailableList) {
    const auto mediationSDKs = [] {
        // The post data is a name, an equals sign and the JSON, so parsing starts after the first
        // '='. A new manager is made for each reading, which picks up the registrations as they
        // stand.
        const std::string body = VLMRequestManager().postData();
        return nlohmann::json::parse(body.substr(body.find('=') + 1)).at("mediationsdks");
    };
    EXPECT_EQ(mediationSDKs(), nlohmann::json::parse("[300,400,500]"));
    VLMMediationUtils::unregisterMediationSDK(400);
    VLMMediationUtils::unregisterMediationSDK(500);
    EXPECT_EQ(VLMMediationUtils::availableMediationSDKs(), (std::vector<unsigned>{300}));
    VLMMediationUtils::unregisterMediationSDK(300);
    EXPECT_EQ(mediationSDKs(), nlohmann::json::array());
    manager.fetchMediationAds({entry(300, "a")});
    EXPECT_EQ(outcomes, (std::vector<std::string>{"failure:100"}));
}

}  // namespace
