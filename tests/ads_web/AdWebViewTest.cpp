// The ad web view and its reuse cache, over the scripted fake web view.
#include "ads/core/VODAdURLStash.h"
#include "ads/core/VODDevice.h"
#include "ads/core/VODRequest.h"
#include "ads/web/VODWebView.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/ViewController.h"
#include "platform/web/FakeWebView.h"

#include "tests/ads_web/WebTestSupport.h"
#include "tests/common/TestSupport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QClipboard>
#include <QGuiApplication>

#include <gtest/gtest.h>

namespace {

using platform::FakeWebView;

// Fakes are made for the test; the process-wide cache forgets them after.
class AdWebViewTest : public ::testing::Test {
protected:
    // The cache is emptied before and after each test, so views returned during one test never
    // serve the next.
    void SetUp() override { emptyWebViewCache(); }
    void TearDown() override
    {
        emptyWebViewCache();
        VODAdURLStash::removeAll();
    }
    // While in scope, web views are created as fakes, and last() is the newest one.
    FakeWebView::FactoryScope fakes;
};

// Records the order of the callbacks and each request's URL and navigation type. The value of
// answer decides every navigation.
class Recorder : public VODWebViewDelegate {
public:
    QStringList calls;
    bool answer = true;
    QList<QPair<QUrl, int>> requests;
    bool webViewShouldStartLoadWithRequest(VODWebView*, const platform::WebRequest& r, int type) override
    {
        requests.append({r.url, type});
        calls << QStringLiteral("should");
        return answer;
    }
    void webViewDidStartLoad(VODWebView*) override { calls << QStringLiteral("start"); }
    void webViewDidFinishLoad(VODWebView*) override { calls << QStringLiteral("finish"); }
    void webViewDidFailLoadWithError(VODWebView*, const platform::Error&) override { calls << QStringLiteral("fail"); }
};

TEST_F(AdWebViewTest, CallbacksOfTheInnerViewReachTheDelegateWithTheAdView)
{
    VODWebView view(QRectF(10, 20, 320, 50));
    FakeWebView* inner = fakes.last();
    ASSERT_EQ(view.webView(), inner);
    // The inner view fills the ad view at the origin, whatever the ad view's own position.
    EXPECT_EQ(inner->frame(), QRectF(0, 0, 320, 50));
    Recorder recorder;
    view.setDelegate(&recorder);
    const QUrl base(QStringLiteral("https://ads.example/creative"));
    view.loadHTMLString(QStringLiteral("<p>ad</p>"), base);
    EXPECT_EQ(inner->loadedHTML(), QStringLiteral("<p>ad</p>"));
    EXPECT_EQ(view.URL(), base);
    // Loading HTML records the base URL and registers the view under it in the URL stash.
    EXPECT_EQ(VODAdURLStash::viewForURL(base).data(), &view);
    ASSERT_TRUE(testsupport::waitUntil([&] { return recorder.calls.contains(QStringLiteral("finish")); }));
    // Callbacks arrive in the order should, start, finish.
    EXPECT_EQ(recorder.calls, (QStringList{QStringLiteral("should"), QStringLiteral("start"), QStringLiteral("finish")}));
    EXPECT_EQ(recorder.requests.first().first, base);
    EXPECT_EQ(recorder.requests.first().second, platform::WebViewNavigationTypeOther);

    // Without a delegate every navigation is allowed.
    view.setDelegate(nullptr);
    EXPECT_TRUE(inner->navigate(QUrl(QStringLiteral("https://elsewhere.example/")), 0, true, false));
    // A new page URL replaces the old one in the stash.
    view.setURL(QUrl(QStringLiteral("https://ads.example/second")), &view);
    EXPECT_TRUE(VODAdURLStash::viewForURL(base).isNull());
    EXPECT_EQ(VODAdURLStash::viewForURL(QUrl(QStringLiteral("https://ads.example/second"))).data(), &view);
}

TEST_F(AdWebViewTest, ADelegateThatGoesAwayIsDropped)
{
    VODWebView view(QRectF(0, 0, 320, 50));
    // The delegate is a QObject, so the view notices when it is deleted. The delegate reads back
    // as null afterwards, and navigations are allowed again as if none was ever set.
    struct QDelegate : QObject, VODWebViewDelegate {};
    auto* d = new QDelegate;
    view.setDelegate(d);
    EXPECT_EQ(view.delegate(), d);
    delete d;
    EXPECT_EQ(view.delegate(), nullptr);
    EXPECT_TRUE(fakes.last()->navigate(QUrl(QStringLiteral("https://x.example/")), 0, true, false));
}

TEST_F(AdWebViewTest, ATouchOfThePageMarksTheAd)
{
    VODWebView view(QRectF(0, 0, 320, 50));
    EXPECT_FALSE(view.touched());
    // A touch on the inner page marks the ad, and only setTouched clears the mark.
    fakes.last()->touch();
    EXPECT_TRUE(view.touched());
    view.setTouched(false);
    EXPECT_FALSE(view.touched());
}

TEST_F(AdWebViewTest, AdDefaultsAndConfigurations)
{
    VODWebView view(QRectF(0, 0, 320, 50));
    FakeWebView* inner = fakes.last();
    EXPECT_FALSE(view.isOpaque());
    EXPECT_EQ(view.backgroundColor(), platform::Color::clear());
    EXPECT_EQ(view.dataDetectorTypes(), 0);
    EXPECT_FALSE(view.mediaPlaybackRequiresUserAction());
    EXPECT_TRUE(view.isScrollEnabled());
    EXPECT_TRUE(inner->scalesPageToFit());
    EXPECT_TRUE(view.showDebug());
    // Banner configuration turns off page scaling, requires a user action before media plays, and
    // hides the view.
    view.configureAsBannerAdView();
    EXPECT_FALSE(inner->scalesPageToFit());
    EXPECT_TRUE(view.mediaPlaybackRequiresUserAction());
    EXPECT_TRUE(view.isHidden());
    view.setFrame(QRectF(0, 0, 300, 250));
    // Frame changes reach the inner view, which stays at the origin.
    EXPECT_EQ(inner->frame(), QRectF(0, 0, 300, 250));
}

struct OrientationCase {
    int orientation;
    // The expected value of window.orientation: 1 gives 0, 2 gives 180, 3 gives 90 and 4 gives
    // -90.
    int degrees;
};

class OrientationScripts : public AdWebViewTest, public ::testing::WithParamInterface<OrientationCase> {};

TEST_P(OrientationScripts, ThePageLearnsTheWindowOrientationInDegrees)
{
    VODWebView view(QRectF(0, 0, 320, 50));
    FakeWebView* inner = fakes.last();
    // Clears the scripts run during construction, so only those caused by rotation are counted.
    inner->clearEvaluatedScripts();
    const OrientationCase c = GetParam();
    const QString getter =
        QStringLiteral("window.__defineGetter__('orientation',function(){return %1;});").arg(c.degrees);
    const QString event = QStringLiteral(
        "(function(){var event = document.createEvent('Events');event.initEvent('orientationchange', true, "
        "false);window.dispatchEvent(event);})();");
    view.forceRotateToOrientation(c.orientation);
    // The getter and the orientationchange event go to the page as a single script.
    EXPECT_EQ(inner->evaluatedScripts(), QStringList{getter + event});
    EXPECT_EQ(view.orientation(), c.orientation);
    // The same orientation again evaluates nothing.
    view.didRotateToOrientation(c.orientation);
    EXPECT_EQ(inner->evaluatedScripts().size(), 1);
    // Another one without the event.
    const int other = c.orientation == 1 ? 3 : 1;
    // A new orientation through didRotateToOrientation adds one more script, and it dispatches no
    // event.
    view.didRotateToOrientation(other);
    ASSERT_EQ(inner->evaluatedScripts().size(), 2);
    EXPECT_FALSE(inner->evaluatedScripts().last().contains(QLatin1String("orientationchange")));
}

INSTANTIATE_TEST_SUITE_P(Orientations, OrientationScripts,
                         ::testing::Values(OrientationCase{1, 0}, OrientationCase{2, 180}, OrientationCase{3, 90},
                                           OrientationCase{4, -90}));

TEST_F(AdWebViewTest, OrientationsOutsideOneToFourAreIgnored)
{
    VODWebView view(QRectF(0, 0, 320, 50));
    FakeWebView* inner = fakes.last();
    inner->clearEvaluatedScripts();
    view.forceRotateToOrientation(0);
    view.forceRotateToOrientation(5);
    view.didRotateToOrientation(-1);
    EXPECT_TRUE(inner->evaluatedScripts().isEmpty());
    // Out-of-range values leave the orientation at its initial 0 and run no script.
    EXPECT_EQ(view.orientation(), 0);
}

TEST_F(AdWebViewTest, SDKEventsWaitForTheLoadedPage)
{
    VODWebView view(QRectF(0, 0, 320, 50));
    FakeWebView* inner = fakes.last();
    inner->clearEvaluatedScripts();
    view.notifyOfSdkEvent(QStringLiteral("onshow"));
    testsupport::flushEvents();
    // Before the page's load event, SDK events are not sent to it.
    EXPECT_TRUE(inner->evaluatedScripts().isEmpty());
    view.setDidReceiveLoadEvent(true);
    view.notifyOfSdkEvent(QStringLiteral("onshow"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return !inner->evaluatedScripts().isEmpty(); }));
    const QString script = inner->evaluatedScripts().first();
    ASSERT_TRUE(script.startsWith(QLatin1String("VURE_ReceiveMessage('onshow', ")));
    // The prefix "VURE_ReceiveMessage('onshow', " is 30 characters long, and the last two
    // characters close the call, leaving the JSON argument.
    const QString json = script.mid(30, script.size() - 30 - 2);
    const QJsonObject info = QJsonDocument::fromJson(json.toUtf8()).object();
    EXPECT_EQ(info.value(QLatin1String("version")).toString(), VODRequest::sdkVersion());
    EXPECT_EQ(info.value(QLatin1String("device")).toString(), VODDevice::deviceSubmodel());
    // A new HTML load waits for its page again.
    view.loadHTMLString(QStringLiteral("<p/>"), QUrl(QStringLiteral("https://ads.example/a")));
    // Each HTML load clears the load flag, so events wait for the new page.
    EXPECT_FALSE(view.didReceiveLoadEvent());
}

TEST_F(AdWebViewTest, ExpansionStateIsSavedAndRestored)
{
    platform::View banner(QRectF(0, 0, 320, 480));
    // The frame (0, 430, 320, 50) that restoreState is expected to bring back.
    auto* view = new VODWebView(QRectF(0, 430, 320, 50));
    banner.addSubview(view);
    Recorder first;
    view->setDelegate(&first);
    platform::ViewController publisher;
    view->setViewController(&publisher);

    // Restoring without a saved state changes nothing.
    view->restoreState();
    EXPECT_EQ(view->superview(), &banner);
    EXPECT_EQ(view->frame(), QRectF(0, 430, 320, 50));

    // Saving records the superview, frame, delegate and view controller that are in place at this
    // moment.
    view->saveState();
    EXPECT_TRUE(view->savedState());
    platform::View fullScreen(QRectF(0, 0, 320, 480));
    view->removeFromSuperview();
    fullScreen.addSubview(view);
    view->setFrame(QRectF(0, 0, 320, 480));
    Recorder second;
    view->setDelegate(&second);
    platform::ViewController expanded;
    view->setViewController(&expanded);

    // Restoring puts all four back and then discards the saved state, so savedState is false and
    // savedFrame is empty.
    view->restoreState();
    EXPECT_FALSE(view->savedState());
    EXPECT_EQ(view->superview(), &banner);
    EXPECT_EQ(view->frame(), QRectF(0, 430, 320, 50));
    EXPECT_EQ(view->savedFrame(), QRectF());
    EXPECT_EQ(view->delegate(), &first);
    EXPECT_EQ(view->viewController(), &publisher);
}

TEST_F(AdWebViewTest, DebugAlertButtons)
{
    VODWebView view(QRectF(0, 0, 320, 50));
    view.handleGesture();
    ASSERT_TRUE(view.alertView());
    EXPECT_EQ(view.alertView()->title(), QStringLiteral("Debug Creative Info"));
    EXPECT_EQ(view.alertView()->message(), QStringLiteral("Creative information is not available"));
    // Without a debug dialog text, the message is a fixed notice and only two buttons are offered.
    EXPECT_EQ(view.alertView()->buttonTitles(), (QStringList{QStringLiteral("OK"), QStringLiteral("Publisher Toolbar")}));

    view.setAdDebugDialog(QStringLiteral("creative 42"));
    view.handleGesture();
    EXPECT_EQ(view.alertView()->message(), QStringLiteral("creative 42"));
    // With a text, the Copy and Report buttons are added.
    EXPECT_EQ(view.alertView()->buttonTitles(),
              (QStringList{QStringLiteral("OK"), QStringLiteral("Publisher Toolbar"), QStringLiteral("Copy"),
                           QStringLiteral("Report")}));

    // "Publisher Toolbar" sends the sentinel through the view's own decision.
    Recorder recorder;
    view.setDelegate(&recorder);
    // Button 1 asks the delegate about the sentinel URL as if it were a navigation of type Other.
    view.alertViewClickedButtonAtIndex(*view.alertView(), 1);
    ASSERT_EQ(recorder.requests.size(), 1);
    EXPECT_EQ(recorder.requests.first().first.toString(), VODWebView::publisherToolbarSentinelURLString());
    EXPECT_EQ(recorder.requests.first().second, platform::WebViewNavigationTypeOther);

    view.alertViewClickedButtonAtIndex(*view.alertView(), 2);
    // Button 2 copies the dialog text to the clipboard.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("creative 42"));

    // With debugging off no alert shows.
    view.alertView()->dismissWithClickedButtonIndex(0);
    EXPECT_TRUE(platform::AlertView::visibleAlerts().isEmpty());
    // With showDebug off, the gesture opens no alert.
    view.setShowDebug(false);
    view.handleGesture();
    EXPECT_TRUE(platform::AlertView::visibleAlerts().isEmpty());
}

// ---------------------------------------------------------------------------
// The reuse cache

struct CapacityCase {
    QVariant stored;
    // The cases show the strings "0" and "9" and the integer 7 kept as they are, while "10", "-1"
    // and no stored value all give 4.
    quint64 capacity;
};

class CacheCapacity : public AdWebViewTest, public ::testing::WithParamInterface<CapacityCase> {};

TEST_P(CacheCapacity, FromTheUserDefault)
{
    auto& defaults = platform::UserDefaults::standard();
    const QString key = QStringLiteral("vod_web_view_cache_max_capacity");
    if (GetParam().stored.isValid())
        defaults.setObject(key, GetParam().stored);
    else
        defaults.removeObjectForKey(key);
    EXPECT_EQ(VODWebViewCacheSet::capacityFromUserDefaults(), GetParam().capacity);
    // The key is removed again, so later tests see the default capacity.
    defaults.removeObjectForKey(key);
}

INSTANTIATE_TEST_SUITE_P(Values, CacheCapacity,
                         ::testing::Values(CapacityCase{QStringLiteral("9"), 9}, CapacityCase{QStringLiteral("10"), 4},
                                           CapacityCase{QStringLiteral("-1"), 4}, CapacityCase{QStringLiteral("0"), 0},
                                           CapacityCase{7, 7}, CapacityCase{QVariant(), 4}));

std::shared_ptr<platform::WebView> sharedFake(FakeWebView* view)
{
    // The cache may hold the only reference, and then releasing it deletes the fake, which the
    // test observes through QPointer.
    return std::shared_ptr<platform::WebView>(view, [](platform::WebView* v) { delete v; });
}

TEST_F(AdWebViewTest, AReturnedWebViewIsKeptOnlyOnceBlank)
{
    VODWebViewCacheSet cache(4);
    auto* blank = new FakeWebView;
    // A script answer of an empty string marks this page as blank. The next view answers with old
    // markup, and the failing one never finishes loading.
    blank->setScriptHandler([](const QString&) { return QVariant(QString()); });
    auto* stillFull = new FakeWebView;
    stillFull->setScriptHandler([](const QString&) { return QVariant(QStringLiteral("<div>old ad</div>")); });
    auto* failing = new FakeWebView;
    failing->setAutomaticLoading(false);
    const QPointer<FakeWebView> failingAlive(failing);

    cache.addObject(sharedFake(blank));
    cache.addObject(sharedFake(stillFull));
    cache.addObject(sharedFake(failing));
    // Nothing is being cleared right after addObject, because the work is posted to the main loop.
    EXPECT_EQ(cache.clearingCount(), 0) << "the return hops to the main loop first";
    // Once the others have been checked, only the view that never finishes is still being cleared.
    ASSERT_TRUE(testsupport::waitUntil([&] { return cache.clearingCount() == 1; }));
    // The one that never finishes is still blanking; it fails.
    EXPECT_EQ(failing->loadedURLs(), QList<QUrl>{QUrl(QStringLiteral("about:blank"))});
    EXPECT_GE(failing->stopCount(), 1);
    // The fake's navigation to about:blank must be allowed, since the cache is the view's delegate
    // while clearing.
    ASSERT_TRUE(failing->navigate(QUrl(QStringLiteral("about:blank")), 5));
    failing->failLoad();
    EXPECT_EQ(cache.clearingCount(), 0);
    // A failed blanking drops the view, and with it the last reference.
    EXPECT_FALSE(failingAlive) << "dropped by the cache, its last owner";
    testsupport::flushEvents();

    // While blanking the cache allows only the blank page.
    EXPECT_FALSE(cache.webViewShouldStartLoadWithRequest(blank, {QUrl(QStringLiteral("https://ad.example/"))}, 5));

    // Only the blank view was kept: the one that still held ad markup was not.
    std::shared_ptr<platform::WebView> taken = cache.anyObject();
    EXPECT_EQ(taken.get(), blank);
    EXPECT_FALSE(cache.anyObject());
}

TEST_F(AdWebViewTest, AtMostThreeBlankAtOnceAndTheCapacityHolds)
{
    VODWebViewCacheSet cache(2);
    QList<QPointer<FakeWebView>> views;
    for (int i = 0; i < 4; ++i) {
        auto* v = new FakeWebView;
        v->setAutomaticLoading(false);
        v->setScriptHandler([](const QString&) { return QVariant(QString()); });
        views << v;
        cache.addObject(sharedFake(v));
    }
    // At most three views are cleared at once, and the fourth is dropped rather than queued.
    ASSERT_TRUE(testsupport::waitUntil([&] { return cache.clearingCount() == 3; }));
    testsupport::flushEvents();
    EXPECT_EQ(cache.clearingCount(), 3);
    EXPECT_FALSE(views[3]) << "the fourth is dropped";
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(views[i]->navigate(QUrl(QStringLiteral("about:blank")), 5));
        views[i]->finishLoad();
    }
    ASSERT_TRUE(testsupport::waitUntil([&] { return cache.checkingCount() == 0; }));
    int kept = 0;
    while (cache.anyObject())
        ++kept;
    // All three blanked, but the capacity of 2 keeps only two.
    EXPECT_EQ(kept, 2);
}

// Seen with the real engine on busy cores: a page that waits for a renderer
// the engine cannot start never reports its blank page.
TEST_F(AdWebViewTest, ViewsThatNeverBlankAreDroppedInTimeAndFreeTheirPlaces)
{
    // The second argument makes the cache drop views that never report a blank page, which frees
    // their places.
    VODWebViewCacheSet cache(4, 200);
    QList<QPointer<FakeWebView>> stuck;
    for (int i = 0; i < 3; ++i) {
        auto* v = new FakeWebView;
        v->setAutomaticLoading(false);
        stuck << v;
        cache.addObject(sharedFake(v));
    }
    ASSERT_TRUE(testsupport::waitUntil([&] { return cache.clearingCount() == 3; }));
    ASSERT_TRUE(testsupport::waitUntil([&] { return cache.clearingCount() == 0; }));
    for (const QPointer<FakeWebView>& v : stuck)
        EXPECT_FALSE(v) << "dropped by the cache, its last owner";

    // After the stuck views are gone, a new view gets a place and is blanked and kept.
    auto* next = new FakeWebView;
    const QPointer<FakeWebView> nextAlive(next);
    next->setScriptHandler([](const QString&) { return QVariant(QString()); });
    cache.addObject(sharedFake(next));
    ASSERT_TRUE(testsupport::waitUntil([&] {
        return nextAlive && nextAlive->loadedURLs().contains(QUrl(QStringLiteral("about:blank"))) &&
               cache.clearingCount() == 0 && cache.checkingCount() == 0;
    })) << "blanked, not dropped for want of a place";
    EXPECT_EQ(cache.anyObject().get(), next);
}

TEST_F(AdWebViewTest, ACapacityOfZeroKeepsNothing)
{
    VODWebViewCacheSet cache(0);
    auto* v = new FakeWebView;
    v->setScriptHandler([](const QString&) { return QVariant(QString()); });
    const QPointer<FakeWebView> alive(v);
    cache.addObject(sharedFake(v));
    // Let go of by the cache, its last owner, and so deleted.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !alive && cache.clearingCount() == 0 && cache.checkingCount() == 0; }));
    EXPECT_FALSE(cache.anyObject());
}

TEST_F(AdWebViewTest, AnAdWebViewGoneHandsItsInnerViewToTheNextOne)
{
    // Removes any stored capacity so the default applies to the process-wide cache.
    platform::UserDefaults::standard().removeObjectForKey(QStringLiteral("vod_web_view_cache_max_capacity"));
    auto* first = new VODWebView(QRectF(0, 0, 320, 50));
    QPointer<FakeWebView> inner = fakes.last();
    inner->setScriptHandler([](const QString&) { return QVariant(QString()); });
    const QUrl page(QStringLiteral("https://ads.example/gone"));
    first->loadHTMLString(QStringLiteral("<p>ad</p>"), page);
    delete first;
    // Deleting the ad view removes its URL from the stash and returns its inner view to the
    // process-wide cache, which blanks it.
    EXPECT_TRUE(VODAdURLStash::viewForURL(page).isNull());
    ASSERT_TRUE(testsupport::waitUntil([&] { return inner && inner->loadedURLs().contains(QUrl(QStringLiteral("about:blank"))); }));
    ASSERT_TRUE(testsupport::waitUntil([] {
        return VODWebView::webViewCache()->clearingCount() == 0 && VODWebView::webViewCache()->checkingCount() == 0;
    }));
    const int made = fakes.created().size();
    // The next ad view takes the cached inner view instead of creating one, and gives it its own
    // frame and parent.
    VODWebView second(QRectF(0, 0, 300, 250));
    EXPECT_EQ(second.webView(), inner.data());
    EXPECT_EQ(fakes.created().size(), made) << "no new inner view";
    EXPECT_EQ(inner->frame(), QRectF(0, 0, 300, 250));
    EXPECT_EQ(inner->parentWidget(), &second);
}

TEST_F(AdWebViewTest, AnAdWebViewOutlivesTheEndOfEveryWebView)
{
    auto view = std::make_unique<VODWebView>(QRectF(0, 0, 320, 50));
    // Destroys every web view, including this ad view's inner one, while the ad view itself lives
    // on.
    VODWebView::destroyAllWebViews();
    EXPECT_EQ(platform::WebView::liveCount(), 0);
    view.reset(); // must not touch the inner view that is gone
}

} // namespace
