// The app's own banner in the real web engine: an ad served with swipe
// settings, its page switching the swipe on, and a finger pulling the store
// sheet up over the clock, then the sheet's "Done" sending it back down.
#include "SwipeFixture.h"

#include "tests/ads_slot_web/WebRoadFixture.h"
#include "tests/common/AppFixture.h"

#include "ads/web/VODViewControllerFullScreenSwipeAnimation.h"
#include "engine/AlarmClockAppAppDelegate.h"
#include "platform/ui/PanGestureRecognizer.h"
#include "platform/ui/StoreProductViewController.h"
#include "platform/web/WebView.h"

#include <QEasingCurve>
#include <QImage>

using namespace swipetest;
using namespace webroad;

namespace {

// The share of an image's pixels in the ad's red (#c00).
double redShare(const QImage& image)
{
    if (image.isNull())
        return 0;
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    qint64 red = 0;
    for (int y = 0; y < rgb.height(); ++y)
        for (int x = 0; x < rgb.width(); ++x)
            red += QColor(rgb.pixel(x, y)) == QColor(0xcc, 0, 0);
    return double(red) / (qint64(rgb.width()) * rgb.height());
}

class SwipeRoad : public LaunchedAppTest, protected SDKOnTestServer {
protected:
    void SetUp() override
    {
        LaunchedAppTest::SetUp();
        launch();
        // This road is about the animation: the app's screens animate.
        platform::View::setAnimationsEnabled(true);
    }
    void TearDown() override { LaunchedAppTest::TearDown(); }

    // What the creative was told, as it reported it to the server.
    QStringList told() const
    {
        QStringList names;
        for (const QVariantMap& m : server.records("swipe"))
            names << m.value("name").toString();
        return names;
    }
    void shoot(const QString& name) const
    {
        const QString dir = qEnvironmentVariable("ALARMCLOCK_SWIPE_SHOTS");
        if (!dir.isEmpty())
            delegate->window()->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
    }
};

} // namespace

TEST_F(SwipeRoad, TheAppsBannerPullsItsStoreSheetUpAndDoneSendsItBack)
{
    const QString unit = QStringLiteral("swipe-e2e");
    platform::Config::setOverride(QStringLiteral("banner_ad_unit_id"), unit);
    AdServer::Ad ad;
    ad.body = "<html><head><script>"
              "function VURE_ReceiveMessage(name, info) {"
              "  fetch('" + server.url("/vads/record/swipe").toStdString() + "', {method: 'POST',"
              "    body: JSON.stringify({name: name, info: info || null})});"
              "}"
              "document.addEventListener('click', function() { VURE_ReceiveMessage('click'); });"
              "</script></head>"
              "<body style='margin:0;background:#c00;color:#fff;font:bold 20px sans-serif'>"
              "<p style='margin:12px'>Swipe up for the store</p></body></html>";
    ad.headers.emplace("X-Vure-Swipe-To-View-Controller",
                       R"({"app_store_product_id":42,"swipeable_rectangles":[{"x":0,"y":0,"width":320,"height":50}],)"
                       R"("swipe_event_creative_metadata":{"campaign":"c1"},"swipe_animation_transition_duration":0.3})");
    server.setAd("swipe", ad);
    server.answerWithAd(unit, "swipe");

    root()->loadRazavMediation_Ads();
    VODBannerView* banner = root()->adView();
    ASSERT_NE(banner, nullptr);
    VODSlot* slot = banner->slot();
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return slot->state() == kVODSlotStateAdReady && slot->ad()->swipeToViewControllerConfigurations(); },
        kDeadline));
    EXPECT_EQ(slot->ad()->swipeToViewControllerConfigurations()->swipeAnimationTransitionDuration(), 0.3);
    // The page switches the swipe on, as a creative does.
    banner->webView()->webView()->evaluate(QStringLiteral(
        "location.href = 'vmsg://ad/enableSwipeToViewController?swipe_direction=bottom_to_top&ad_draggable=1';"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return slot->swipeToViewControllerEnabled(); }, kDeadline));
    // The page shows: red with its white words.
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            const double red = redShare(banner->grab().toImage());
            return red > 0.5 && red < 0.97;
        },
        kDeadline));
    const QRectF adFrame = banner->frame();
    ASSERT_EQ(adFrame, QRectF(0, 430, 320, 50));

    // A finger on the ad pulls up; half way to the top the sheet's top
    // edge and the ad's picture meet half way up the screen.
    QWidget* screen = delegate->window()->screen();
    Finger finger(screen);
    finger.down({160, 455});
    EXPECT_TRUE(banner->isAncestorOf(finger.target())) << "the touch lands in the page";
    finger.move({160, 443});
    auto sheet = slot->swipeableStoreProductViewController();
    ASSERT_TRUE(sheet);
    ASSERT_EQ(root()->presentedViewController(), sheet.get());
    finger.move({160, 443 / 2.0});
    const double k = QEasingCurve(QEasingCurve::InOutQuad).valueForProgress(0.5);
    EXPECT_TRUE(near(sheet->view()->frame(), QRectF(0, 480 - 480 * k, 320, 480)));
    ASSERT_EQ(pictures(screen).size(), 1);
    platform::SnapshotView* picture = pictures(screen).first();
    EXPECT_TRUE(near(picture->frame(), QRectF(0, 430 - 480 * k, 320, 50)));
    const double pictureRed = redShare(picture->picture().toImage());
    EXPECT_TRUE(pictureRed > 0.5 && pictureRed < 0.97) << "the picture shows the page: " << pictureRed;
    shoot("1-pulling");

    // Let go moving up: the sheet covers the clock.
    finger.move({160, 150});
    finger.up({160, 150});
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return !sheet->isBeingPresentedOrDismissed() && sheet->view()->frame() == QRectF(0, 0, 320, 480); },
        kDeadline));
    EXPECT_EQ(root()->presentedViewController(), sheet.get());
    EXPECT_TRUE(pictures(screen).isEmpty());
    ASSERT_TRUE(testsupport::waitUntil([&] { return told().size() >= 1; }, kDeadline)) << told().join(", ").toStdString();
    EXPECT_EQ(told(), QStringList{"onSwipeableViewControllerPresentationFinished"});
    EXPECT_EQ(server.records("swipe").front().value("info").toMap().value("campaign"), "c1");
    shoot("2-sheet");

    // "Done" sends it back down and the ad shows again.
    finger.tap({285, 23});
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return !root()->presentedViewController() && !root()->isBeingPresentedOrDismissed(); }, kDeadline));
    EXPECT_TRUE(banner->isVisible());
    EXPECT_TRUE(pictures(screen).isEmpty());
    ASSERT_TRUE(testsupport::waitUntil([&] { return told().size() == 2; }, kDeadline));
    EXPECT_EQ(told().last(), "onSwipeToViewControllerDismissed");
    shoot("3-back");
    banner->webView()->webView()->evaluate(QStringLiteral("VURE_ReceiveMessage('selection:' + getSelection().toString());"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return told().size() == 3; }, kDeadline));
    EXPECT_EQ(told().last(), "selection:") << "the swipe selected nothing and clicked nothing: " << told().join(", ").toStdString();
}
