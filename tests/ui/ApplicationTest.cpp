/*
 * Exercises the application object, the current device and the headless platform together: status
 * bar, device rotation, key window, URL opening and the information dictionary. The tests change
 * state through the application or by rotating the headless device, then read it back and compare
 * the notifications a Recorder collected in posting order. The settings are shared state, so the
 * key added to them is erased again by hand.
 */
#include <gtest/gtest.h>

#include <numbers>
#include <string>
#include <vector>

#include "UIFixture.h"
#include "platform/PropertyList.h"
#include "vlm/VLMSettings.h"
#include "vlm/platform/NotificationCenter.h"
#include "vlm/platform/ui/ViewController.h"
#include "vlm/platform/ui/Window.h"

using namespace vlm::platform;
using vlm::test::expectNear;

namespace {

class ApplicationTest : public vlm::test::UIFixture {};

// Appends one entry per received notification, in posting order, and keeps the observer handles
// beside the entries. The callbacks capture this, so a Recorder has to stay at its address while
// they can still be called.
struct Recorder {
    struct Entry {
        std::string name;
        // Kept as a bare address for comparing identity; it is not dereferenced.
        const void* sender;
        // Optional so that an entry can also be made for a notification without this value in its
        // user info.
        std::optional<int> orientation;
    };
    std::vector<Entry> entries;
    std::vector<NotificationObserver> observers;

    explicit Recorder(std::initializer_list<const char*> names) {
        // The observers name no particular sender (nullptr), so posts by the application and by
        // the device both reach the recorder.
        for (const char* name : names)
            observers.push_back(
                NotificationCenter::defaultCenter().addObserver(name, nullptr, [this](const Notification& n) {
                    entries.push_back(
                        {n.name, n.sender, n.value<int>(kApplicationStatusBarOrientationUserInfoKey)});
                }));
    }
};

TEST_F(ApplicationTest, StatusBarOrientationPostsWillThenDidWithTheApplicationAsSender) {
    Recorder recorder{kApplicationWillChangeStatusBarOrientationNotification,
                      kApplicationDidChangeStatusBarOrientationNotification};
    Application& app = ui().application();
    app.setStatusBarOrientation(InterfaceOrientationLandscapeLeft, true);
    app.setStatusBarOrientation(InterfaceOrientationLandscapeLeft);  // no change, no post
    ASSERT_EQ(recorder.entries.size(), 2u);
    EXPECT_EQ(recorder.entries[0].name, kApplicationWillChangeStatusBarOrientationNotification);
    EXPECT_EQ(recorder.entries[0].orientation, InterfaceOrientationLandscapeLeft);
    EXPECT_EQ(recorder.entries[1].name, kApplicationDidChangeStatusBarOrientationNotification);
    // The did notification carries the orientation just left, portrait, while the will
    // notification above carries the one to come.
    EXPECT_EQ(recorder.entries[1].orientation, InterfaceOrientationPortrait);
    EXPECT_EQ(recorder.entries[1].sender, &app);
    // The repeated call changed nothing and leaves this flag as the first call set it.
    EXPECT_TRUE(headless().app().lastOrientationChangeAnimated());

    // The status bar along the interface's top edge: the portrait left edge in landscape left.
    EXPECT_EQ(app.statusBarFrame(), (VLMRect{0, 0, 480, 20}));
    // This frame is in portrait coordinates, where the bar is a 20 point strip down the left edge:
    // x is 20 and the width 320 - 20 = 300. Landscape right moves the strip to the opposite edge,
    // so x returns to 0 and the width stays 300.
    EXPECT_EQ(app.applicationFrame(), (VLMRect{20, 0, 300, 480}));
    app.setStatusBarOrientation(InterfaceOrientationLandscapeRight);
    EXPECT_EQ(app.applicationFrame(), (VLMRect{0, 0, 300, 480}));

    app.setStatusBarHidden(true, StatusBarAnimationSlide);
    EXPECT_TRUE(app.isStatusBarHidden());
    // A hidden bar reports an empty rectangle, not the place it would take.
    EXPECT_EQ(app.statusBarFrame(), VLMRect{});
    EXPECT_EQ(headless().app().lastStatusBarAnimation(), StatusBarAnimationSlide);
    app.setStatusBarStyle(StatusBarStyleLightContent, true);
    EXPECT_EQ(app.statusBarStyle(), StatusBarStyleLightContent);
}

TEST_F(ApplicationTest, RotatingTheDeviceRotatesTheInterfaceWhenTheTopControllerAgrees) {
    Recorder recorder{kDeviceOrientationDidChangeNotification,
                      kApplicationDidChangeStatusBarOrientationNotification};
    // As the top controller this one refuses landscape, because its mask holds portrait alone.
    struct Portrait : ViewController {
        unsigned supportedInterfaceOrientations() const override { return InterfaceOrientationMaskPortrait; }
    };
    auto window = headless().app().keyWindow();
    auto root = std::make_shared<ViewController>();
    window->setRootViewController(root);
    auto child = View::create({0, 0, 320, 50});
    // The child shows whether the root view was laid out again: its width follows the bounds from
    // 320 to 480 and back, while its height stays 50.
    child->setAutoresizingMask(ViewAutoresizingFlexibleWidth);
    root->view()->addSubview(child);

    // Not generating device notifications: the orientation changes silently.
    EXPECT_TRUE(headless().rotate(DeviceOrientationLandscapeLeft));
    ASSERT_EQ(recorder.entries.size(), 1u);
    EXPECT_EQ(recorder.entries[0].name, kApplicationDidChangeStatusBarOrientationNotification);
    EXPECT_EQ(ui().currentDevice().orientation(), DeviceOrientationLandscapeLeft);
    // Device landscape left is interface landscape right: the root view turns a quarter clockwise.
    EXPECT_EQ(ui().application().statusBarOrientation(), InterfaceOrientationLandscapeRight);
    EXPECT_EQ(window->frame(), (VLMRect{0, 0, 320, 480}));
    // The window keeps its portrait frame and the rotation is applied to the root view. Its bounds
    // swap to 480 x 320, while its frame, measured after the quarter turn, still covers 320 x 480.
    EXPECT_EQ(root->view()->bounds(), (VLMRect{0, 0, 480, 320}));
    EXPECT_FLOAT_EQ(root->view()->rotation(), std::numbers::pi_v<float> / 2);
    // This frame comes out of a rotation by a float value of pi / 2, so it is compared with a
    // tolerance.
    expectNear(root->view()->frame(), {0, 0, 320, 480});
    EXPECT_EQ(child->frame(), (VLMRect{0, 0, 480, 50}));

    recorder.entries.clear();
    ui().currentDevice().beginGeneratingDeviceOrientationNotifications();
    // The result tells whether the interface turned, not whether the device did: face up gives
    // false and yet posts the device notification.
    EXPECT_FALSE(headless().rotate(DeviceOrientationFaceUp));  // the interface stays
    EXPECT_EQ(ui().application().statusBarOrientation(), InterfaceOrientationLandscapeRight);
    ASSERT_EQ(recorder.entries.size(), 1u);
    EXPECT_EQ(recorder.entries[0].name, kDeviceOrientationDidChangeNotification);
    EXPECT_EQ(recorder.entries[0].sender, &ui().currentDevice());

    // A presented controller that only takes portrait keeps the interface where it is.
    auto portrait = std::make_shared<Portrait>();
    // Turns back while root is still on top, so the interface is already portrait when the
    // portrait-only controller is presented. The refused rotation then leaves root unrotated and
    // the child 320 wide.
    EXPECT_TRUE(headless().rotate(DeviceOrientationPortrait));
    root->presentViewController(portrait, false);
    runPending();
    EXPECT_FALSE(headless().rotate(DeviceOrientationLandscapeRight));
    EXPECT_EQ(ui().application().statusBarOrientation(), InterfaceOrientationPortrait);
    EXPECT_EQ(root->view()->rotation(), 0);
    EXPECT_EQ(child->frame(), (VLMRect{0, 0, 320, 50}));
    ui().currentDevice().endGeneratingDeviceOrientationNotifications();
}

TEST_F(ApplicationTest, KeyWindowOpenURLAndInformationDictionary) {
    headless::HeadlessApplication& app = headless().app();
    auto first = app.keyWindow();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->frame(), (VLMRect{0, 0, 320, 480}));
    EXPECT_TRUE(first->isKeyWindow());
    EXPECT_FALSE(first->isHidden());
    EXPECT_EQ(app.keyWindow(), first);
    auto second = Window::create({0, 0, 100, 100});
    second->makeKeyAndVisible();
    EXPECT_EQ(app.keyWindow(), second);
    // Making the second window key takes the role away from the first.
    EXPECT_FALSE(first->isKeyWindow());

    // Registered in upper case yet matched by "tel:123" below, so schemes compare without regard
    // to case.
    app.setCanOpenScheme("TEL", true);
    app.setCanOpenScheme("https", false);
    // http opens without being registered here, https is switched off above, itms-apps was not
    // enabled, and the last string has no scheme to look up.
    struct Case {
        const char* url;
        bool can;
    } cases[] = {
        {"http://example.test/", true}, {"tel:123", true},    {"https://example.test/", false},
        {"itms-apps://x", false},       {"no scheme", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(app.canOpenURL(c.url), c.can);
        EXPECT_EQ(app.openURL(c.url), c.can);
    }
    // Refused URLs are recorded too, each with its opened flag, so all five cases appear.
    ASSERT_EQ(app.openedURLs().size(), 5u);
    EXPECT_EQ(app.openedURLs()[1].url, "tel:123");
    EXPECT_TRUE(app.openedURLs()[1].opened);
    // With a handler set, the answer comes from it: the itms-apps URL refused in the table is now
    // accepted.
    app.setCanOpenURLHandler([](const std::string& url) { return url.starts_with("itms"); });
    EXPECT_TRUE(app.canOpenURL("itms-apps://x"));

    // The information dictionary follows the setting unless set.
    vlm::settings().infoDictionary["VLMTestKey"] = {{"n", 3}, {"list", {true, nullptr, 1.5}}};
    // Held by value, so the pointers returned by find() point into this local and not into a
    // temporary.
    const PropertyList info = app.infoDictionary();
    ASSERT_NE(info.find("VLMTestKey"), nullptr);
    EXPECT_EQ(info.find("VLMTestKey")->find("n")->integer(), 3);
    // The null among the three elements is dropped, which leaves true and 1.5.
    EXPECT_EQ(info.find("VLMTestKey")->find("list")->array()->size(), 2u);
    vlm::settings().infoDictionary.erase("VLMTestKey");
    app.setInfoDictionary(PropertyList(PropertyList::Dictionary{{"CFBundleName", "Host"}}));
    EXPECT_EQ(*ui().application().infoDictionary().find("CFBundleName")->string(), "Host");
}

}  // namespace
