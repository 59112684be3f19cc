// The web app screen's web view delegate: "onshow" once, at the later of
// the page's load and the screen's appearance; landing-page times.
#include "ads/core/VODApplication.h"
#include "ads/core/VODSlot.h"
#include "ads/core/VODStatisticDictionary.h"
#include "ads/web/VODWebAppViewController.h"
#include "ads/web/VODWebAppWebViewDelegate.h"
#include "ads/web/VODWebView.h"
#include "platform/foundation/MonotonicClock.h"
#include "platform/web/FakeWebView.h"

#include "tests/ads_web/WebTestSupport.h"
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

namespace {

// Builds a 320 by 480 web view whose inner page is a fake with automatic loading off, so each test
// drives navigation and load completion by hand; the web app screen and its delegate are wired to
// that view.
class WebAppDelegate : public ::testing::Test {
protected:
    void SetUp() override
    {
        emptyWebViewCache();
        // With the fake clock shared, time moves only through clock.advance, so the recorded
        // landing-page times depend on the test alone.
        platform::MonotonicClock::setShared(&clock);
        view = new VODWebView(QRectF(0, 0, 320, 480));
        // Taken right after the view is built, so it is the most recent fake, the one inside this
        // view.
        page = fakes.last();
        page->setAutomaticLoading(false);
        screen = std::make_unique<VODWebAppViewController>(view);
        delegate = std::make_unique<VODWebAppWebViewDelegate>(screen.get());
        view->setDelegate(delegate.get());
    }
    void TearDown() override
    {
        // The delegate holds a pointer to the screen, so it goes first, then the screen, then the
        // view.
        delegate.reset();
        screen.reset();
        page->setAutomaticLoading(true); // so the reuse cache can blank it
        delete view.data();
        platform::MonotonicClock::setShared(nullptr);
        emptyWebViewCache();
    }
    // The closing quote after the event name stops a longer name sharing the prefix from matching:
    // for "onshow" the prefix is VURE_ReceiveMessage('onshow'.
    int sent(const QString& event)
    {
        testsupport::flushEvents();
        int n = 0;
        for (const QString& s : page->evaluatedScripts())
            n += s.startsWith(QStringLiteral("VURE_ReceiveMessage('") + event + QLatin1Char('\'')) ? 1 : 0;
        return n;
    }
    void loadPage()
    {
        ASSERT_TRUE(page->navigate(QUrl(QStringLiteral("https://landing.example/")), 5, true, true));
        ASSERT_TRUE(page->finishLoad());
    }

    platform::FakeMonotonicClock clock;
    platform::FakeWebView::FactoryScope fakes;
    QPointer<VODWebView> view;
    platform::FakeWebView* page = nullptr;
    std::unique_ptr<VODWebAppViewController> screen;
    std::unique_ptr<VODWebAppWebViewDelegate> delegate;
};

// With onshow pending before the load, it goes only when the page finishes; a later load and a
// second pending request send nothing more.
TEST_F(WebAppDelegate, OnShowWaitsForThePageAndGoesOnce)
{
    delegate->setPendingOnShow(true);
    EXPECT_EQ(sent("onshow"), 0);
    loadPage();
    EXPECT_EQ(sent("onshow"), 1);
    EXPECT_TRUE(delegate->calledOnShow());
    loadPage();
    delegate->setPendingOnShow(true);
    EXPECT_EQ(sent("onshow"), 1);
}

// In the reverse order the page is already loaded, so onshow goes as soon as it is set pending.
TEST_F(WebAppDelegate, OnShowWaitsForTheScreen)
{
    loadPage();
    EXPECT_EQ(sent("onshow"), 0);
    delegate->setPendingOnShow(true);
    EXPECT_EQ(sent("onshow"), 1);
    EXPECT_EQ(sent("onReadyEventReceived"), 0) << "only a two-piece expansion is told it is ready";
}

TEST_F(WebAppDelegate, LandingPageTimesFirstStartLastFinishHeardAsDecimals)
{
    // Each time is announced, so the application sends the ad's statistics
    // with the next request, and has the form of the other times.
    VODSlot slot;
    auto ad = std::make_shared<VODAd>();
    slot.finishedLoadingAdResponse(ad);
    // The delegate writes the landing-page times into the statistics of this slot's ad.
    screen->setSlot(&slot);
    const auto stats = ad->statistics();
    VODApplication& app = VODApplication::sharedApplication();
    // Nothing is pending yet, so heard can only become true through the delegate's announcement.
    ASSERT_EQ(app.pendingAdStatistics().count(stats), 0u);
    // Requiring a count of exactly 1 after both start and end shows the second announcement adds
    // no duplicate entry.
    const auto heard = [&] { return app.pendingAdStatistics().count(stats) == 1; };
    clock.advance(1);
    ASSERT_TRUE(page->navigate(QUrl(QStringLiteral("https://landing.example/1")), 5, true, true));
    const QVariant start = stats->objectForKey(VODWebAppWebViewDelegate::kLandingPageLoadStart);
    EXPECT_TRUE(vod_isDecimalNumber(start));
    EXPECT_TRUE(testsupport::waitUntil(heard)) << "start";
    clock.advance(2);
    ASSERT_TRUE(page->finishLoad());
    EXPECT_TRUE(testsupport::waitUntil(heard)) << "end";
    clock.advance(3);
    // A second navigation and load leave the first start in place; the end is compared as a
    // decimal number built from the start.
    ASSERT_TRUE(page->navigate(QUrl(QStringLiteral("https://landing.example/2")), 6, true, true));
    ASSERT_TRUE(page->finishLoad());
    EXPECT_EQ(stats->objectForKey(VODWebAppWebViewDelegate::kLandingPageLoadStart), start);
    EXPECT_EQ(stats->objectForKey(VODWebAppWebViewDelegate::kLandingPageLoadEnd),
              vod_decimalNumber(start.toLongLong() + 5000));
    // Detaching the slot before the local slot is destroyed leaves the screen no dangling pointer.
    screen->setSlot(nullptr);
}

} // namespace
