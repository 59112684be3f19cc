// A finger pulling the store sheet over the app through a real banner, the
// slot's pan, the platform's presentation and the swipe animation: driven
// through its progress to the end, dismissed with the sheet's button, and
// pulled again and let go the other way so it goes back. The clock is a
// fake that the test moves; nothing sleeps.
#include "SwipeFixture.h"

#include "ads/core/VODRequest.h"
#include "ads/web/VODViewControllerFullScreenSwipeAnimation.h"

#include "platform/ui/PanGestureRecognizer.h"
#include "platform/ui/StoreProductViewController.h"

#include <QEasingCurve>

#include <gtest/gtest.h>

using namespace swipetest;

namespace {

const QRectF kSwipeScreen(0, 0, 320, 480);
const QRectF kBanner(0, 100, 320, 50);
constexpr double kDuration = 0.5;

// Where the ease-in-out animation shows a progress.
double eased(double t) { return QEasingCurve(QEasingCurve::InOutQuad).valueForProgress(t); }
double between(double a, double b, double t) { return a + (b - a) * eased(t); }

QVariantMap settings()
{
    return {{"app_store_product_id", 42},
            // The left half of the banner only.
            {"swipeable_rectangles", QVariantList{QVariantMap{{"x", 0}, {"y", 0}, {"width", 160}, {"height", 50}}}},
            {"swipe_event_creative_metadata", QVariantMap{{"campaign", "c1"}}},
            {"swipe_animation_transition_duration", kDuration}};
}

class SwipeTransition : public ::testing::Test {
protected:
    SwipeTransition() : screen(settings(), kBanner), finger(screen.screen(), &screen.clock) {}

    platform::StoreProductViewController* sheet() const { return screen.slot()->swipeableStoreProductViewController().get(); }
    platform::View* sheetView() const { return sheet() ? sheet()->view() : nullptr; }
    bool settled() const
    {
        auto* presented = screen.root->presentedViewController();
        return !screen.root->isBeingPresentedOrDismissed() && (!presented || !presented->isBeingPresentedOrDismissed());
    }
    // Lets the running animation take `seconds` of the fake clock, then
    // waits until the frames show it.
    void advance(double seconds, const std::function<bool()>& shown)
    {
        screen.clock.advance(seconds);
        ASSERT_TRUE(testsupport::waitUntil(shown));
    }

    SwipeScreen screen;
    Finger finger;
};

} // namespace

TEST_F(SwipeTransition, APullFollowsTheFingerFinishesAndTheSheetsButtonPlaysItBack)
{
    screen.send("enableSwipeToViewController?swipe_direction=top_to_bottom&ad_draggable=1");
    ASSERT_TRUE(screen.slot()->swipeToViewControllerEnabled());

    // The touch lands on the banner's web view, inside the banner; the pan
    // begins after 12 points, where the pull starts.
    finger.down({80, 110});
    EXPECT_TRUE(kBanner.contains(finger.target()->mapTo(screen.screen(), QPoint(0, 0))));
    finger.move({80, 122});
    ASSERT_EQ(screen.slot()->swipeGestureRecognizer()->state(), platform::GestureRecognizer::Began);
    EXPECT_EQ(screen.slot()->animation()->startY(), 122);
    ASSERT_TRUE(sheet());
    EXPECT_EQ(screen.root->presentedViewController(), sheet());
    // Sheet above the screen, its bottom on the ad; the ad's picture on the ad.
    const double sheetFrom = kBanner.y() - 480, pictureFrom = kBanner.y(), pictureTo = 480;
    EXPECT_EQ(sheetView()->frame(), QRectF(0, sheetFrom, 320, 480));
    ASSERT_EQ(pictures(screen.screen()).size(), 1);
    platform::SnapshotView* picture = pictures(screen.screen()).first();
    EXPECT_EQ(picture->frame(), kBanner);

    // A quarter and half of the way down to the screen's bottom (358 points).
    for (double share : {0.25, 0.5}) {
        finger.move({80, 122 + share * 358});
        EXPECT_TRUE(near(sheetView()->frame(), QRectF(0, between(sheetFrom, 0, share), 320, 480))) << share;
        EXPECT_TRUE(near(picture->frame(), QRectF(0, between(pictureFrom, pictureTo, share), 320, 50))) << share;
        // The two stay edge to edge.
        EXPECT_NEAR(sheetView()->frame().bottom(), picture->frame().top(), 0.01);
    }
    EXPECT_TRUE(screen.pageCalls().isEmpty());

    // Let go moving down: the rest runs in the rest of the time.
    finger.up({80, 122 + 0.5 * 358});
    EXPECT_EQ(screen.pageCalls(),
              QStringList{R"(VURE_ReceiveMessage('onSwipeableViewControllerPresentationFinished', {"campaign":"c1"});)"});
    advance(kDuration / 4, [&] { return near(sheetView()->frame(), QRectF(0, between(sheetFrom, 0, 0.75), 320, 480)); });
    EXPECT_FALSE(settled());
    advance(kDuration, [&] { return settled(); });
    EXPECT_EQ(screen.root->presentedViewController(), sheet());
    EXPECT_EQ(sheetView()->frame(), kSwipeScreen);
    EXPECT_TRUE(sheetView()->isVisible());
    EXPECT_FALSE(screen.root->view()->isVisible());
    EXPECT_TRUE(pictures(screen.screen()).isEmpty());
    EXPECT_FALSE(screen.slot()->canEnableSwipeToViewController()) << "the sheet holds the slot";

    // "Done": the dismissal runs by itself and brings the picture back.
    platform::StoreProductViewController* shown = sheet();
    shown->done();
    EXPECT_EQ(screen.pageCalls().size(), 2);
    EXPECT_EQ(screen.pageCalls().last(), R"(VURE_ReceiveMessage('onSwipeToViewControllerDismissed', {"campaign":"c1"});)");
    EXPECT_EQ(sheet(), nullptr);
    ASSERT_EQ(pictures(screen.screen()).size(), 1);
    picture = pictures(screen.screen()).first();
    EXPECT_EQ(picture->frame(), QRectF(0, pictureTo, 320, 50));
    advance(kDuration / 2, [&] { return near(shown->view()->frame(), QRectF(0, between(0, sheetFrom, 0.5), 320, 480)); });
    EXPECT_TRUE(near(picture->frame(), QRectF(0, between(pictureTo, pictureFrom, 0.5), 320, 50)));
    advance(kDuration, [&] { return !screen.root->presentedViewController() && settled(); });
    EXPECT_TRUE(screen.root->view()->isVisible());
    EXPECT_TRUE(screen.banner->isVisible());
    EXPECT_FALSE(shown->view()->isVisible());
    EXPECT_TRUE(pictures(screen.screen()).isEmpty());
    EXPECT_TRUE(screen.slot()->canEnableSwipeToViewController());
    // The sheet went back for the next ad.
    EXPECT_EQ(VODApplication::sharedApplication().cachedStoreProductViewControllerForProductID("42").get(), shown);
}

TEST_F(SwipeTransition, APullLetGoTheOtherWayGoesBack)
{
    screen.send("enableSwipeToViewController?swipe_direction=top_to_bottom&ad_draggable=1");
    finger.down({80, 110});
    finger.move({80, 122});
    ASSERT_TRUE(sheet());
    finger.move({80, 122 + 0.6 * 358});
    finger.move({80, 122 + 0.4 * 358});
    const QRectF atLetGo = sheetView()->frame();
    EXPECT_TRUE(near(atLetGo, QRectF(0, between(-380, 0, 0.4), 320, 480)));
    finger.up({80, 122 + 0.4 * 358});
    EXPECT_EQ(screen.pageCalls(),
              QStringList{R"(VURE_ReceiveMessage('onSwipeableViewControllerPresentationCanceled', {"campaign":"c1"});)"});
    // Back over 40 % of the duration.
    advance(kDuration * 0.2, [&] { return near(sheetView()->frame(), QRectF(0, between(-380, 0, 0.2), 320, 480)); });
    advance(kDuration, [&] { return settled(); });
    EXPECT_EQ(screen.root->presentedViewController(), nullptr);
    EXPECT_EQ(sheetView()->frame(), QRectF(0, -380, 320, 480));
    EXPECT_FALSE(sheetView()->isVisible());
    EXPECT_TRUE(screen.root->view()->isVisible());
    EXPECT_TRUE(pictures(screen.screen()).isEmpty());
    EXPECT_EQ(screen.banner->frame(), kBanner);

    // A finger that rests before it lets go has no speed: back again.
    finger.down({80, 110});
    finger.move({80, 122});
    finger.move({80, 300});
    screen.clock.advance(0.5);
    finger.up({80, 300});
    EXPECT_EQ(screen.pageCalls().size(), 2);
    EXPECT_TRUE(screen.pageCalls().last().contains("PresentationCanceled"));
    advance(kDuration, [&] { return settled() && !screen.root->presentedViewController(); });
}

TEST_F(SwipeTransition, APanOutsideTheSwipeableAreaOrWhileSwitchedOffMovesNothing)
{
    screen.send("enableSwipeToViewController?swipe_direction=bottom_to_top");
    // The right half of the banner is no swipeable area.
    finger.down({240, 140});
    finger.move({240, 120});
    finger.move({240, 60});
    EXPECT_EQ(screen.root->presentedViewController(), nullptr);
    EXPECT_EQ(sheet(), nullptr);
    finger.up({240, 60});
    EXPECT_TRUE(screen.slot()->swipeGestureRecognizer()->isEnabled()) << "the refused pan switched it on again";

    // The left half pulls from below; the ad stays (not draggable), the
    // sheet's top edge starts at the finger.
    finger.down({80, 140});
    finger.move({80, 128});
    ASSERT_TRUE(sheet());
    EXPECT_EQ(sheetView()->frame(), QRectF(0, 128, 320, 480));
    EXPECT_TRUE(pictures(screen.screen()).isEmpty());
    finger.move({80, 64});
    EXPECT_TRUE(near(sheetView()->frame(), QRectF(0, between(128, 0, 0.5), 320, 480)));

    // Switched off mid-pull: the pull goes back, and later pans do nothing.
    screen.send("disableSwipeToViewController");
    EXPECT_FALSE(screen.slot()->swipeToViewControllerEnabled());
    EXPECT_TRUE(screen.pageCalls().last().contains("PresentationCanceled"));
    advance(kDuration, [&] { return settled() && !screen.root->presentedViewController(); });
    finger.move({80, 20});
    finger.up({80, 20});
    finger.down({80, 140});
    finger.move({80, 100});
    finger.up({80, 100});
    EXPECT_EQ(screen.root->presentedViewController(), nullptr);
    EXPECT_EQ(screen.pageCalls().size(), 1);
}

TEST_F(SwipeTransition, AnAdThatGoesMidPullTakesItsSheetAlong)
{
    screen.send("enableSwipeToViewController?swipe_direction=top_to_bottom&ad_draggable=1");
    finger.down({80, 110});
    finger.move({80, 122});
    finger.move({80, 300});
    ASSERT_TRUE(sheet());
    QPointer<platform::View> view = sheetView();
    delete screen.banner;
    screen.banner = nullptr;
    ASSERT_TRUE(testsupport::waitUntil([&] { return settled() && !screen.root->presentedViewController(); }));
    EXPECT_TRUE(screen.root->view()->isVisible());
    EXPECT_TRUE(!view || !view->isVisible()) << "no sheet is left on the screen";
    EXPECT_TRUE(pictures(screen.screen()).isEmpty());
    // The screen presents again.
    auto* next = new platform::ViewController;
    screen.root->presentViewController(next, false);
    EXPECT_EQ(screen.root->presentedViewController(), next);
}

TEST_F(SwipeTransition, ARefreshToAPlainAdSwitchesTheSwipeOffAndGivesTheSheetBack)
{
    screen.send("enableSwipeToViewController?swipe_direction=top_to_bottom&ad_draggable=1");
    // A pull let go the other way leaves the slot holding the sheet.
    finger.down({80, 110});
    finger.move({80, 122});
    finger.move({80, 200});
    screen.clock.advance(0.5);
    finger.up({80, 200});
    advance(kDuration, [&] { return settled() && !screen.root->presentedViewController(); });
    const std::shared_ptr<platform::StoreProductViewController> held = screen.slot()->swipeableStoreProductViewController();
    ASSERT_TRUE(held);
    ASSERT_EQ(screen.slot()->swipeGestureRecognizer()->view(), screen.banner);

    // The banner refreshes to an ad without swipe settings.
    auto request = VODRequest::request();
    request->setAdditionalParameters(QVariantMap{
        {"_ad", QVariantMap{{"ad_html", "<p>plain</p>"}, {"ad_base_url", "http://creative.example.test/ad"}}}});
    screen.banner->loadRequest(request);
    ASSERT_TRUE(testsupport::waitUntil([&] { return screen.slot()->state() == kVODSlotStateAdReady; }));
    ASSERT_FALSE(screen.slot()->ad()->swipeToViewControllerConfigurations());

    EXPECT_FALSE(screen.slot()->swipeToViewControllerEnabled());
    EXPECT_EQ(screen.slot()->swipeGestureRecognizer()->view(), nullptr) << "the pan left the banner";
    EXPECT_EQ(screen.slot()->swipeableStoreProductViewController(), nullptr);
    EXPECT_EQ(VODApplication::sharedApplication().cachedStoreProductViewControllerForProductID("42"), held)
        << "the sheet went back for the next ad";

    // A pull on the plain ad pulls nothing.
    finger.down({80, 110});
    finger.move({80, 122});
    finger.move({80, 300});
    finger.up({80, 300});
    EXPECT_EQ(screen.root->presentedViewController(), nullptr);
    EXPECT_EQ(screen.slot()->swipeableStoreProductViewController(), nullptr);
    EXPECT_EQ(screen.pageCalls().size(), 1) << "only the let-go pull told the page";
}
