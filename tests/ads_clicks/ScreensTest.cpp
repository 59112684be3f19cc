// The in-app browser and the web app screen over the scripted web view:
// toolbar, landing-page statistics, what landing pages may not do, the
// referrer; content, close button, return from another app, the
// transparent presentation and a banner's expansion.
#include "ClicksSupport.h"

#include "ads/core/VODAd.h"
#include "ads/core/VODSlot.h"
#include "ads/core/VODStatisticDictionary.h"
#include "ads/web/VODBannerWebViewDelegate.h"
#include "ads/web/VODBrowserViewController.h"
#include "ads/web/VODIntrinsicImages.h"
#include "ads/web/VODOpener.h"
#include "ads/web/VODWebAppViewController.h"
#include "ads/web/VODWebAppWebViewDelegate.h"
#include "ads/web/VODWebView.h"

#include "platform/foundation/Application.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/MonotonicClock.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Toolbar.h"
#include "platform/web/FakeWebView.h"

#include "tests/ads_web/WebTestSupport.h"

#include <gtest/gtest.h>

namespace {

using clicks::CountingSlot;
using platform::FakeWebView;

// Every test starts from an empty web view cache with a fresh counting slot that already holds a
// fresh ad. TearDown drops the slot, runs the events its teardown queued, and empties the cache
// again so no web view carries over to the next test.
class ScreenFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        emptyWebViewCache();
        slot = std::make_unique<CountingSlot>();
        ad = std::make_shared<VODAd>();
        // Handing the ad to the slot as its loaded response ties the two together, so the
        // statistics the screens record for the slot can be read back from this ad through stat().
        slot->finishedLoadingAdResponse(ad);
    }
    void TearDown() override
    {
        slot.reset();
        // Flushed after the slot is gone, so events queued by its destruction run within this test
        // rather than the next one.
        testsupport::flushEvents();
        emptyWebViewCache();
    }
    QVariant stat(const char* key) const { return ad->statistics()->objectForKey(QString::fromLatin1(key)); }

    // Declared first, so it is destroyed after every other member and outlives the slot, the ad
    // and any screen that still holds a fake web view.
    FakeWebView::FactoryScope fakes;
    clicks::Desktop desktop;
    clicks::Screen screen;
    std::unique_ptr<CountingSlot> slot;
    std::shared_ptr<VODAd> ad;
};

// ------------------------------------------------------------- browser

class Browser : public ScreenFixture {
protected:
    // A browser up over the root screen, its page driven by the test.
    void present()
    {
        // Owned by the Qt object tree, not by the test; the QPointer turns null once the
        // controller is deleted, which is what clicks::goneSoon waits for.
        browser = new VODBrowserViewController;
        browser->setSlot(slot.get());
        browser->presentFromViewController(screen.root);
        ASSERT_NE(browser->webView(), nullptr);
        // The controller's VODWebView wraps the engine view; qobject_cast yields null unless that
        // view is the scripted fake, and the assertion then returns from present().
        page = qobject_cast<FakeWebView*>(browser->webView()->webView());
        ASSERT_NE(page, nullptr);
    }
    QStringList toolbarLabels() const
    {
        QStringList out;
        // Flexible spaces are written as "|", so the expected lists show where the spacers sit
        // between the buttons.
        for (platform::BarButtonItem* item : browser->toolbar()->items())
            out << (item->isFlexibleSpace() ? QStringLiteral("|") : item->accessibilityLabel());
        return out;
    }

    QPointer<VODBrowserViewController> browser;
    FakeWebView* page = nullptr;
};

TEST_F(Browser, TheToolbarFollowsTheLoad)
{
    present();
    // Before any load the bar holds five buttons split by four flexible spaces, nine items in all,
    // with Reload at index 4.
    EXPECT_EQ(toolbarLabels(), (QStringList{"Back", "|", "Forward", "|", "Reload", "|", "View in Safari", "|", "Done"}));
    EXPECT_FALSE(browser->backButton()->isEnabled());
    EXPECT_FALSE(browser->forwardButton()->isEnabled());
    for (platform::BarButtonItem* item : browser->toolbar()->items())
        EXPECT_EQ(item->isAccessibilityElement(), !item->isFlexibleSpace());
    EXPECT_EQ(browser->toolbar()->frame().height(), 44);
    // The web view is the view's height less 43, one point more than a 44-point toolbar leaves; a
    // 480-point view, for example, gives a 437-point web view.
    EXPECT_EQ(browser->webView()->frame().height(), browser->view()->frame().height() - 43);

    // navigate() answers whether the page let the navigation go ahead. While a load runs, the
    // spinner takes Reload's place at index 4 and the outside-browser button is disabled, so
    // triggering it opens nothing.
    ASSERT_TRUE(page->navigate(QUrl("https://landing.test/x"), platform::WebViewNavigationTypeOther));
    EXPECT_EQ(toolbarLabels(), (QStringList{"Back", "|", "Forward", "|", "Spinner", "|", "View in Safari", "|", "Done"}));
    EXPECT_TRUE(browser->spinner()->isAnimating());
    EXPECT_FALSE(browser->safariButton()->isEnabled());
    browser->safariButton()->trigger();
    EXPECT_TRUE(desktop.opened.isEmpty());

    ASSERT_TRUE(page->finishLoad());
    // Finishing the load puts Reload back at index 4, stops the spinner and enables the
    // outside-browser button.
    EXPECT_EQ(toolbarLabels()[4], "Reload");
    EXPECT_FALSE(browser->spinner()->isAnimating());
    EXPECT_TRUE(browser->safariButton()->isEnabled());

    // "View in Safari": the page outside, counted as a click that leaves.
    browser->safariButton()->trigger();
    // The URL is opened asynchronously, so the test polls for it rather than checking right after
    // the trigger.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !desktop.opened.isEmpty(); }));
    EXPECT_EQ(desktop.opened, QList<QUrl>{QUrl("https://landing.test/x")});
    EXPECT_EQ(slot->pings, 1);
    // One ping and one leave on the slot, plus the pcbo statistic set on the ad, make up the
    // counted click that leaves the app.
    EXPECT_EQ(slot->leaves, 1);
    EXPECT_EQ(stat("pcbo"), QVariant(true));

    // "Done" gives the screen back.
    browser->doneButton()->trigger();
    // Done dismisses and deletes the browser; goneSoon watches the QPointer turn null.
    EXPECT_TRUE(clicks::goneSoon(browser));
    EXPECT_EQ(screen.top(), screen.root.data());
}

TEST_F(Browser, LandingPageTimesAndLinkCounters)
{
    // A fake clock at 500 s is installed as the shared clock, which makes the landing-page times
    // exact. It lives on this test's stack, so it is uninstalled at the end.
    platform::FakeMonotonicClock clock(500.0);
    platform::MonotonicClock::setShared(&clock);
    present();
    // Three redirects: the start is the first, the end the last finish.
    QList<QVariant> starts;
    for (int hop = 0; hop < 3; ++hop) {
        // Each hop navigates and then moves the clock by 0.25 s, so the hops start at 500.00,
        // 500.25 and 500.50 s and the finish comes at 500.75 s.
        ASSERT_TRUE(page->navigate(QUrl(QStringLiteral("https://landing.test/%1").arg(hop)),
                                   platform::WebViewNavigationTypeOther));
        starts << stat("tlanding_page_load_start");
        clock.advance(0.25);
    }
    // Later redirects leave the start time where the first navigation set it.
    EXPECT_EQ(starts[0], starts[1]);
    EXPECT_EQ(starts[0], starts[2]);
    ASSERT_TRUE(page->finishLoad());
    const qint64 start = starts[0].toLongLong();
    // The finish is stamped 0.75 s after the first start, and the statistic holds this as 750,
    // that is, in milliseconds.
    EXPECT_EQ(stat("tlanding_page_load_end").toLongLong() - start, 750);

    // Links and forms the user follows, by scheme; nothing else counts.
    EXPECT_TRUE(page->navigate(QUrl("http://landing.test/a"), platform::WebViewNavigationTypeLinkClicked, true, false));
    EXPECT_TRUE(page->navigate(QUrl("https://landing.test/b"), platform::WebViewNavigationTypeFormSubmitted, true, false));
    EXPECT_TRUE(page->navigate(QUrl("https://landing.test/c"), platform::WebViewNavigationTypeLinkClicked, true, false));
    EXPECT_TRUE(page->navigate(QUrl("https://landing.test/d"), platform::WebViewNavigationTypeOther, true, false));
    EXPECT_TRUE(page->navigate(QUrl("https://landing.test/e"), platform::WebViewNavigationTypeReload, true, false));
    // Only followed links and forms count. "a" is the one http link, so plpnc is 1. "b" (a form)
    // and "c" (a link) are https, giving plpsnc 2. The Other and Reload navigations touch neither
    // counter.
    EXPECT_EQ(stat("plpnc").toInt(), 1);
    EXPECT_EQ(stat("plpsnc").toInt(), 2);
    platform::MonotonicClock::setShared(nullptr);
}

TEST_F(Browser, ALandingPageSendsTheSDKNoMessages)
{
    present();
    // Both open commands and a close with an upper-case scheme must each be refused by the landing
    // page, and none of them may be acted on.
    for (const char* message : {"vmsg://ad/open?a=app&u=tel%3A1", "vmsg://ad/open?a=in_app_purchase&product_id=p&quantity=1",
                                "VMSG://ad/close"})
        EXPECT_FALSE(page->navigate(QUrl(message), platform::WebViewNavigationTypeLinkClicked)) << message;
    // Draining the global queue and waiting until all is quiet gives any deferred handling of the
    // messages the chance to run before the checks that nothing happened.
    platform::DispatchQueue::global().drain();
    ASSERT_TRUE(testsupport::waitUntilQuiet());
    EXPECT_TRUE(desktop.opened.isEmpty());
    EXPECT_EQ(slot->pings, 0);
    // The browser is still on top, so even the close message did not dismiss it.
    EXPECT_EQ(screen.top(), browser.data());
}

TEST_F(Browser, TheServerLearnsOnlyTheOriginOfTheAdAndOnlyWebPagesLoad)
{
    struct Row {
        QString referring, landing, referer;
    };
    // The referer keeps only the scheme, host and port of the referring URL plus "/", dropping
    // path, query and fragment. It is empty when an https ad leads to an http page, and when the
    // referring URL is about:, a message URL or empty.
    const QList<Row> rows{
        {"http://ads.example.com/creative/page?id=7#top", "https://landing.test/", "http://ads.example.com/"},
        {"https://ads.example.com:8443/c", "https://landing.test/", "https://ads.example.com:8443/"},
        // The engine would cancel the load rather than send it.
        {"https://ads.example.com/c", "http://landing.test/", ""},
        {"about:blank", "https://landing.test/", ""},
        {"vmsg://ad/x", "https://landing.test/", ""},
        {"", "https://landing.test/", ""},
    };
    for (const Row& r : rows)
        EXPECT_EQ(VODBrowserViewController::refererForReferringURL(QUrl(r.referring), QUrl(r.landing)), r.referer)
            << qPrintable(r.referring);

    present();
    // Only the https landing page loads, since the javascript: and file: URLs are dropped. The
    // page is sent the origin of the referring URL, not its full address.
    browser->load(QUrl("https://landing.test/x"), QUrl("http://ads.example.com/creative/page?id=7"));
    browser->load(QUrl("javascript:alert(1)"), QUrl("http://ads.example.com/creative"));
    browser->load(QUrl("file:///etc/passwd"));
    EXPECT_EQ(page->loadedURLs(), QList<QUrl>{QUrl("https://landing.test/x")});
    EXPECT_EQ(page->loadedReferrers(), QList<QUrl>{QUrl("http://ads.example.com/")});
}

// ---------------------------------------------------------- web app screen

TEST_F(ScreenFixture, ContentGivenEarlyLoadsOnceWhenTheScreenComesUp)
{
    // Built without being presented; it stays alive until relinquishScreen at the end of the test.
    auto* webApp = new VODWebAppViewController;
    // Read right after construction, before anything else makes a web view, so this is the content
    // view the controller built.
    auto* content = fakes.last();
    webApp->load(QUrl("https://app.test/"));
    // An empty URL given later does not replace the pending one; only the first URL is ever
    // loaded.
    webApp->load(QUrl());
    // Content given before the screen is up is held, not loaded.
    EXPECT_TRUE(content->loadedURLs().isEmpty());
    webApp->presentFromViewController(screen.root);
    EXPECT_EQ(content->loadedURLs(), QList<QUrl>{QUrl("https://app.test/")});
    // A further viewWillAppear does not load the held content a second time.
    webApp->viewWillAppear(false);
    EXPECT_EQ(content->loadedURLs().size(), 1);
    // Later content loads at once.
    webApp->load(QUrl("https://app.test/2"));
    EXPECT_EQ(content->loadedURLs().size(), 2);
    webApp->relinquishScreen();
}

// One row of the close-button table. The inputs are the ad's rich-media flag and the custom-close
// setting. The outputs are whether the button sits in the view and, if it does, its image size and
// frame.
struct CloseCase {
    bool richMedia;
    bool customClose;
    bool shown;
    QSizeF image; // points
    QRectF frame;
};

// Each CloseCase runs as its own test over the common screen fixture.
class CloseButton : public ScreenFixture, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(CloseButton, ShownWithItsImageOrNotAtAll)
{
    const CloseCase& c = GetParam();
    ad->setMRAIDEnabled(c.richMedia);
    auto* webApp = new VODWebAppViewController;
    webApp->setSlot(slot.get());
    webApp->setUseCustomClose(c.customClose);
    webApp->presentFromViewController(screen.root);
    platform::Button* close = webApp->closeButton();
    ASSERT_NE(close, nullptr);
    // "Shown" means the button is a child of the controller's view. When it is not shown it still
    // exists, so the accessible name is checked in every case.
    EXPECT_EQ(close->parentWidget() == webApp->view(), c.shown);
    if (c.shown) {
        EXPECT_EQ(close->imageForState(platform::Button::StateNormal).size(), c.image);
        EXPECT_EQ(close->frame(), c.frame);
    }
    EXPECT_EQ(close->accessibleName(), "Close Advertisement");
    webApp->relinquishScreen();
}

// Without rich media, a 25-point image sits in a 32-point frame at the origin, and custom close
// hides the button. With rich media, the frame is 50 points at x 270 and the button stays even
// under custom close; only its image shrinks to 10 points.
INSTANTIATE_TEST_SUITE_P(WebApp, CloseButton,
                         ::testing::Values(CloseCase{false, false, true, {25, 25}, {0, 0, 32, 32}},
                                           CloseCase{false, true, false, {}, {}},
                                           CloseCase{true, false, true, {25, 25}, {270, 0, 50, 50}},
                                           CloseCase{true, true, true, {10, 10}, {270, 0, 50, 50}}));

TEST_F(ScreenFixture, AnAdThatOpenedAnotherAppStaysOnceForTheReturningUser)
{
    // Held by QPointer so the test can see the controller being deleted once it leaves.
    QPointer<VODWebAppViewController> webApp = new VODWebAppViewController;
    webApp->setSlot(slot.get());
    webApp->load(QUrl("https://app.test/"));
    webApp->presentFromViewController(screen.root);
    // The flag is set only after the delegate has loaded once.
    ASSERT_TRUE(testsupport::waitUntil([&] { return webApp->webViewDelegate()->hasLoadedAtLeastOnce(); }));
    webApp->webViewDelegate()->opener()->setDidOpenAnotherApplication(true);
    // Posting the foreground notification and then flushing events lets every observer handle the
    // return before the checks.
    auto comeBack = [] {
        platform::NotificationCenter::defaultCenter().post(platform::Application::WillEnterForegroundNotification);
        testsupport::flushEvents();
    };
    // The first return after another app opened leaves the ad on screen. The second takes it down
    // and gives the screen back to the root.
    comeBack();
    EXPECT_TRUE(webApp->wasPresentedFromViewController());
    comeBack();
    EXPECT_TRUE(clicks::goneSoon(webApp));
    EXPECT_EQ(screen.top(), screen.root.data());
}

TEST_F(ScreenFixture, ATransparentAdFloatsOverTheAppAndFadesAway)
{
    platform::Application& app = platform::Application::shared();
    // The status bar starts visible, so the later checks show that the transparent ad never hides
    // it.
    app.setStatusBarHidden(false);
    QPointer<VODWebAppViewController> webApp = new VODWebAppViewController;
    webApp->setSlot(slot.get());
    webApp->setTransparentInterstitial(true);
    webApp->presentFromViewController(screen.root);
    // A transparent ad is not presented modally. The root presents nothing, the controller's view
    // goes straight into the window with the root as host, and the web view sits inside
    // contentView.
    EXPECT_TRUE(webApp->displayingAsTransparentInterstitial());
    EXPECT_EQ(screen.root->presentedViewController(), nullptr);
    EXPECT_EQ(webApp->view()->parentWidget(), static_cast<QWidget*>(screen.window.get()));
    EXPECT_EQ(webApp->hostViewController(), screen.root.data());
    ASSERT_NE(webApp->contentView(), nullptr);
    EXPECT_EQ(webApp->webView()->parentWidget(), static_cast<QWidget*>(webApp->contentView()));
    EXPECT_FALSE(app.isStatusBarHidden());

    // A click that opens something in the app takes it down.
    webApp->didOpenInApplication();
    EXPECT_FALSE(webApp->displayingAsTransparentInterstitial());
    EXPECT_TRUE(clicks::goneSoon(webApp));
    EXPECT_FALSE(app.isStatusBarHidden());
}

TEST_F(ScreenFixture, AnExpandedBannerGoesFullScreenAndComesBackToItsPlace)
{
    // The holder stands for the banner's place at y 430 in the root view; the slot's 320×50 web
    // view sits at its origin.
    auto* holder = new platform::View(QRectF(0, 430, 320, 50));
    screen.root->view()->addSubview(holder);
    VODWebView* view = slot->webView();
    view->setFrame(QRectF(0, 0, 320, 50));
    holder->addSubview(view);
    view->setViewController(screen.root);
    // Marked as loaded, as a banner would be after its load event.
    view->setDidReceiveLoadEvent(true);
    FakeWebView* page = qobject_cast<FakeWebView*>(view->webView());
    // Clearing the recorded scripts leaves only those evaluated during expansion and collapse for
    // the event check at the end.
    page->clearEvaluatedScripts();
    VODOpener* opener = slot->webViewDelegate()->opener();
    // The opener is pointed at the root and at this web view, from which it expands.
    opener->setViewController(screen.root);
    opener->setWebView(view);

    opener->expandToWebAppWithSupportedOrientations(1, false);
    auto* webApp = qobject_cast<VODWebAppViewController*>(screen.top());
    ASSERT_NE(webApp, nullptr);
    // Expansion moves the banner's own web view into the web app's view, sizes it to that view's
    // bounds, and hands its controller and delegate over to the web app.
    EXPECT_TRUE(webApp->isExpandable());
    EXPECT_EQ(view->parentWidget(), static_cast<QWidget*>(webApp->view()));
    EXPECT_EQ(view->frame(), webApp->view()->bounds());
    EXPECT_EQ(view->viewController(), webApp);
    EXPECT_EQ(view->delegate(), webApp->webViewDelegate());
    // The banner keeps a still image of the ad in its place.
    ASSERT_NE(webApp->renderedBanner(), nullptr);
    EXPECT_EQ(webApp->renderedBanner()->parentWidget(), static_cast<QWidget*>(holder));
    // The still image takes the web view's former 320×50 frame at the holder's origin.
    EXPECT_EQ(webApp->renderedBanner()->frame(), QRectF(0, 0, 320, 50));

    // The close tap puts the web view back in the holder with its old frame, delegate and
    // controller, and removes the still image. findChildren searches all descendants, so no image
    // view is left anywhere under the holder.
    webApp->closeButton()->sendActionsForControlEvents(platform::Button::TouchUpInside);
    testsupport::flushEvents();
    EXPECT_EQ(view->parentWidget(), static_cast<QWidget*>(holder));
    EXPECT_EQ(view->frame(), QRectF(0, 0, 320, 50));
    EXPECT_EQ(view->delegate(), slot->webViewDelegate());
    EXPECT_EQ(view->viewController(), screen.root.data());
    EXPECT_EQ(holder->findChildren<platform::ImageView*>().size(), 0);

    // The page heard each step, in order.
    QStringList events;
    // Scripts are scanned in the order they were evaluated, so the list follows the order in which
    // the page heard the events; a script naming none of the four adds nothing.
    for (const QString& script : page->evaluatedScripts())
        for (const char* e : {"expanding", "onshow", "onhide", "collapsed"})
            if (script.contains(QStringLiteral("VURE_ReceiveMessage('%1'").arg(QLatin1String(e))))
                events << QLatin1String(e);
    EXPECT_EQ(events, (QStringList{"expanding", "onshow", "onhide", "collapsed"}));
}

} // namespace
