// The navigation router and the message handlers, over the scripted fake.
#include "ads/core/VODAdURLStash.h"
#include "ads/core/VODDevice.h"
#include "ads/core/VODSlot.h"
#include "ads/web/VODBrowserViewController.h"
#include "ads/web/VODNotificationCenter.h"
#include "ads/web/VODOpener.h"
#include "ads/web/VODVMSGHandler.h"
#include "ads/web/VODWebView.h"
#include "ads/web/VODWebViewDelegateImpl.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UrlOpener.h"
#include "platform/ui/ViewController.h"
#include "platform/web/FakeWebView.h"

#include "tests/ads_web/WebTestSupport.h"
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using platform::FakeWebView;

// A handler whose table names two of its methods; it records each call.
class RecordingHandler : public VODVMSGHandler {
    Q_OBJECT
public:
    // The table maps the message name "ping" to didReceivePing and "broken" to notInvokable. The
    // tag starts each log entry, so the log shows which handler ran and in what order. The log
    // belongs to the test and must outlive the handler.
    RecordingHandler(QString tag, QStringList* log)
        : VODVMSGHandler({{QStringLiteral("ping"), "didReceivePing"}, {QStringLiteral("broken"), "notInvokable"}}),
          tag_(std::move(tag)), log_(log)
    {
    }
    Q_INVOKABLE void didReceivePing(const QVariantMap& arguments)
    {
        const auto note = noteFromArguments(arguments);
        *log_ << tag_ + QLatin1Char(':') + (note ? note->parameters().value(QStringLiteral("n")).toString() : QString()) +
                     (webViewFromArguments(arguments) ? QStringLiteral("+view") : QString());
    }
    // This method is not Q_INVOKABLE, so the "broken" entry cannot run it, and "never" must never
    // appear in a log.
    void notInvokable(const QVariantMap&) { *log_ << QStringLiteral("never"); }

private:
    QString tag_;
    QStringList* log_;
};

// One notification seen on the SDK centre: its name, the object that posted it and its user info.
struct Posted {
    QString name;
    const void* object;
    QVariantMap userInfo;
};

// Each test gets a fresh VODWebView over the fake page the scope made for it, routed through its
// own VODWebViewDelegateImpl. The fixture records every SDK-centre notification, counts web
// actions on the app's centre, and captures URLs sent to the URL opener instead of opening them.
class RouterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The view is built from an empty reuse cache, and TearDown empties the cache again.
        emptyWebViewCache();
        view = std::make_unique<VODWebView>(QRectF(0, 0, 320, 50));
        // The page is the last fake the scope created, which is the one belonging to the view just
        // built.
        page = fakes.last();
        router = std::make_unique<VODWebViewDelegateImpl>();
        view->setDelegate(router.get());
        // An empty name observes every notification on the SDK centre.
        sdkToken = VODNotificationCenter::defaultCenter().addObserver(
            this, QString(), [this](const platform::Notification& n) { sdk.append({n.name, n.object, n.userInfo}); });
        appToken = platform::NotificationCenter::defaultCenter().addObserver(
            this, QStringLiteral("didReceiveWebAction"), [this](const platform::Notification&) { ++appHeard; });
        // The handler reports success, so the code under test proceeds as if the URL had opened.
        platform::UrlOpener::setHandler([this](const QUrl& url) {
            opened << url;
            return true;
        });
    }
    // The handler is cleared and both observers are removed before the view goes, so nothing
    // records into the fixture during teardown. The stash is cleared last so no test sees pages
    // registered by another.
    void TearDown() override
    {
        platform::UrlOpener::setHandler({});
        VODNotificationCenter::defaultCenter().removeObserver(sdkToken);
        platform::NotificationCenter::defaultCenter().removeObserver(appToken);
        view.reset();
        emptyWebViewCache();
        VODAdURLStash::removeAll();
    }
    // Returns the recorded notifications with this name, in the order they were posted.
    QList<Posted> named(const QString& name) const
    {
        QList<Posted> out;
        for (const auto& p : sdk)
            if (p.name == name)
                out << p;
        return out;
    }

    FakeWebView::FactoryScope fakes;
    std::unique_ptr<VODWebView> view;
    FakeWebView* page = nullptr;
    std::unique_ptr<VODWebViewDelegateImpl> router;
    QList<Posted> sdk;
    int appHeard = 0;
    QList<QUrl> opened;
    platform::NotificationCenter::Token sdkToken = 0, appToken = 0;
};

// The navigate call refuses the message and posts the web action synchronously. The handlers run
// only on later turns.
TEST_F(RouterTest, AMessageIsAWebActionAndGoesToEveryHandlerInOrderOnLaterTurns)
{
    QStringList log;
    router->addVMSGHandler(std::make_shared<RecordingHandler>(QStringLiteral("first"), &log));
    router->addVMSGHandler(std::make_shared<RecordingHandler>(QStringLiteral("second"), &log));
    EXPECT_FALSE(page->navigate(QUrl(QStringLiteral("vmsg://sdk/ping?n=7")), 0, true, false));
    const auto actions = named(QStringLiteral("didReceiveWebAction"));
    ASSERT_EQ(actions.size(), 1);
    EXPECT_EQ(actions.first().object, view.get());
    EXPECT_EQ(actions.first().userInfo.value(QStringLiteral("a")).toString(), QStringLiteral("ping"));
    EXPECT_EQ(actions.first().userInfo.value(QStringLiteral("u")).toString(), QStringLiteral("vmsg://sdk/ping?n=7"));
    // Pages never reach the app's own centre.
    EXPECT_EQ(appHeard, 0);
    EXPECT_TRUE(log.isEmpty()) << "handlers run after the navigation was refused";
    // Both entries are expected because every handler that knows "ping" runs, not just the first
    // one to handle it.
    ASSERT_TRUE(testsupport::waitUntil([&] { return log.size() == 2; }));
    EXPECT_EQ(log, (QStringList{QStringLiteral("first:7+view"), QStringLiteral("second:7+view")}));
    // The dispatch posts its last block from a worker thread.
    platform::DispatchQueue::global().drain();
    testsupport::flushEvents();
    // A message some handler took is not also posted under its own name.
    EXPECT_TRUE(named(QStringLiteral("ping")).isEmpty()) << "a handled message is not posted by name";
}

// When no handler knows the name "loadAdURL", it is posted by that name, with the query items as
// user info, so request_id=3 arrives as "3".
TEST_F(RouterTest, AMessageNoHandlerKnowsIsPostedByName)
{
    EXPECT_FALSE(page->navigate(QUrl(QStringLiteral("vmsg://sdk/loadAdURL?request_id=3&url=x")), 5, true, false));
    ASSERT_TRUE(testsupport::waitUntil([&] { return !named(QStringLiteral("loadAdURL")).isEmpty(); }));
    const Posted p = named(QStringLiteral("loadAdURL")).first();
    EXPECT_EQ(p.object, view.get());
    EXPECT_EQ(p.userInfo.value(QStringLiteral("request_id")).toString(), QStringLiteral("3"));
    // A message without a name is a web action without "a".
    sdk.clear();
    // An empty path gives no message name, so the web action carries no "a" key.
    EXPECT_FALSE(page->navigate(QUrl(QStringLiteral("vmsg://sdk/")), 5, true, false));
    ASSERT_EQ(named(QStringLiteral("didReceiveWebAction")).size(), 1);
    EXPECT_FALSE(named(QStringLiteral("didReceiveWebAction")).first().userInfo.contains(QStringLiteral("a")));
}

// handleRequest returns true only for the vmsg scheme with a name in the table that maps to an
// invokable method. The http scheme, the unknown name "other" and the non-invokable "broken" all
// return false. A null view is accepted, which is why the entry has no "+view".
TEST_F(RouterTest, TheHandlerTableRunsOnlyInvokableMethodsOfMessages)
{
    QStringList log;
    RecordingHandler handler(QStringLiteral("h"), &log);
    EXPECT_TRUE(handler.handleRequest(QUrl(QStringLiteral("vmsg://x/ping?n=1")), nullptr));
    EXPECT_FALSE(handler.handleRequest(QUrl(QStringLiteral("http://x/ping?n=1")), view.get()));
    EXPECT_FALSE(handler.handleRequest(QUrl(QStringLiteral("vmsg://x/other")), view.get()));
    EXPECT_FALSE(handler.handleRequest(QUrl(QStringLiteral("vmsg://x/broken")), view.get()));
    EXPECT_EQ(log, QStringList{QStringLiteral("h:1")});
}

TEST_F(RouterTest, OrdinaryNavigationsByScheme)
{
    // http(s) loads and registers the page in the ad URL stash.
    const QUrl https(QStringLiteral("https://landing.example/page"));
    // A type-5 main-frame navigation to a page with a path is loaded and counts as one web action.
    EXPECT_TRUE(page->navigate(https, 5, true, false));
    EXPECT_EQ(VODAdURLStash::viewForURL(https).data(), view.get());
    EXPECT_EQ(named(QStringLiteral("didReceiveWebAction")).size(), 1);
    EXPECT_TRUE(page->navigate(QUrl(QStringLiteral("about:blank")), 5, true, false));
    // Files only when allowed.
    EXPECT_FALSE(page->navigate(QUrl(QStringLiteral("file:///etc/passwd")), 5, true, false));
    // After file access is switched on, the same kind of file URL loads.
    router->setFileAccessAllowed(true);
    EXPECT_TRUE(page->navigate(QUrl(QStringLiteral("file:///tmp/x.html")), 5, true, false));
    // Another application's URL is opened outside and refused.
    EXPECT_FALSE(page->navigate(QUrl(QStringLiteral("tel://5551234")), 5, true, false));
    // Opening outside the app happens on a later turn, so the test waits for it.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !opened.isEmpty(); }));
    EXPECT_EQ(opened, QList<QUrl>{QUrl(QStringLiteral("tel://5551234"))});
    // The opener remembers that it handed a URL to another application.
    EXPECT_TRUE(router->opener()->didOpenAnotherApplication());
}

TEST_F(RouterTest, AnOtherNavigationToARootPathIsNoWebActionButStillRouted)
{
    // Type 5 to a root path loads but posts nothing.
    EXPECT_TRUE(page->navigate(QUrl(QStringLiteral("https://ads.example/")), 5, true, false));
    EXPECT_TRUE(named(QStringLiteral("didReceiveWebAction")).isEmpty());
    // The same URL with type 0 does post a web action.
    EXPECT_TRUE(page->navigate(QUrl(QStringLiteral("https://ads.example/")), 0, true, false));
    EXPECT_EQ(named(QStringLiteral("didReceiveWebAction")).size(), 1);
}

TEST_F(RouterTest, AJumpInsideThePageIsRefusedSilently)
{
    ASSERT_TRUE(page->navigate(QUrl(QStringLiteral("https://ads.example/ad.html")), 5, true, true));
    sdk.clear();
    // Only the fragment differs from the loaded page, so the navigation is refused and no
    // notification at all is posted.
    EXPECT_FALSE(page->navigate(QUrl(QStringLiteral("https://ads.example/ad.html#more")), 0, true, false));
    EXPECT_TRUE(sdk.isEmpty());
    // Another page with a fragment is routed normally.
    EXPECT_TRUE(page->navigate(QUrl(QStringLiteral("https://ads.example/other.html#top")), 0, true, false));
    EXPECT_EQ(named(QStringLiteral("didReceiveWebAction")).size(), 1);
}

TEST_F(RouterTest, ALinkInARichMediaAdOpensTheBrowserWithoutAWebAction)
{
    VODSlot slot;
    auto ad = std::make_shared<VODAd>();
    // With an MRAID-enabled ad in the slot and a presenter set on the view, a link is shown in an
    // in-app browser. The presented controller's own fake page loads the landing URL.
    ad->setMRAIDEnabled(true);
    slot.finishedLoadingAdResponse(ad);
    router->opener()->setSlot(&slot);
    platform::ViewController presenter;
    view->setViewController(&presenter);
    EXPECT_FALSE(page->navigate(QUrl(QStringLiteral("https://landing.example/")), 0, true, false));
    EXPECT_TRUE(named(QStringLiteral("didReceiveWebAction")).isEmpty());
    auto* browser = qobject_cast<VODBrowserViewController*>(presenter.presentedViewController());
    ASSERT_NE(browser, nullptr);
    ASSERT_NE(browser->webView(), nullptr);
    auto* landing = qobject_cast<FakeWebView*>(browser->webView()->webView());
    ASSERT_NE(landing, nullptr);
    EXPECT_EQ(landing->loadedURLs(), QList<QUrl>{QUrl(QStringLiteral("https://landing.example/"))});
    EXPECT_TRUE(opened.isEmpty()) << "the page opens in the app, not outside";
    // The browser gives up the screen, and the events are flushed before TearDown runs.
    browser->relinquishScreen();
    testsupport::flushEvents();
}

TEST_F(RouterTest, TheFirstFinishedLoadIsAnnouncedOnceAndTheOrientationPushed)
{
    // Orientation 3 is set before the load, so the first finished load must push it to the view.
    platform::Application::shared().setStatusBarOrientation(3);
    page->clearEvaluatedScripts();
    view->loadHTMLString(QStringLiteral("<p/>"), QUrl(QStringLiteral("https://ads.example/a")));
    ASSERT_TRUE(testsupport::waitUntil([&] { return router->hasLoadedAtLeastOnce(); }));
    EXPECT_TRUE(view->didReceiveLoadEvent());
    EXPECT_EQ(view->orientation(), 3);
    EXPECT_EQ(named(QStringLiteral("webViewDidFinishLoad")).size(), 1);
    // A second finished load posts no second webViewDidFinishLoad.
    view->loadHTMLString(QStringLiteral("<p/>"), QUrl(QStringLiteral("https://ads.example/b")));
    ASSERT_TRUE(testsupport::waitUntil([&] { return view->didReceiveLoadEvent(); }));
    EXPECT_EQ(named(QStringLiteral("webViewDidFinishLoad")).size(), 1);
    platform::Application::shared().setStatusBarOrientation(1);

    // With automatic loading off, the navigation stays pending, so failLoad can fail it and post
    // webViewDidFailLoad once.
    page->setAutomaticLoading(false);
    ASSERT_TRUE(page->navigate(QUrl(QStringLiteral("https://ads.example/c")), 5, true, true));
    page->failLoad();
    EXPECT_EQ(named(QStringLiteral("webViewDidFailLoad")).size(), 1);
    page->setAutomaticLoading(true); // so the reuse cache can blank it
}

TEST_F(RouterTest, TheUserAgentOfTheRequestReachesTheDevice)
{
    // The fake sends its own name as the user agent, and the device picks it up on a later turn,
    // hence the wait.
    page->navigate(QUrl(QStringLiteral("https://ads.example/ua")), 5, true, false);
    EXPECT_TRUE(testsupport::waitUntil(
        [] { return VODDevice::currentDevice().userAgentString() == QLatin1String("FakeWebView"); }));
}

} // namespace

#include "RouterTest.moc"
