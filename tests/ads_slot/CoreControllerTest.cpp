/*
 * Drives the shared VODSDKCoreController and its active core web view against a fake page whose
 * loading a test can hold, finish or fail by hand. Waiter stands in for a slot: it records every
 * accepted request ID, parameter read and kind of answer, so tests can check that each request is
 * answered once and in arrival order. A usual flow is buildAdURL or executeJavaScriptCommand
 * queueing work, refreshSDKCore or a request starting the page load, and loadPage completing it.
 * After that, CorePage::send plays messages from the page back into the controller. Constants
 * messages are checked through UserDefaults, the MRAID interceptor and the application's store
 * sheet cache.
 */
#include "SlotFixture.h"

#include "ads/core/VODAd.h"
#include "ads/core/VODApplication.h"
#include "ads/core/VODDiscardableCache.h"
#include "ads/web/VODNotificationCenter.h"

#include <cmath>
#include <limits>

using namespace slottest;

namespace {

// A waiting request as the core controller sees it.
struct Waiter : VODSDKCoreControllerDelegate {
    explicit Waiter(QString name) : name(std::move(name)) {}
    QString name;
    // Merged into every parameter set this waiter returns, which lets a test inject values such as
    // NaN.
    QVariantMap extra;
    // When false, setRequestID refuses the ID, the way a slot cancelled while waiting would.
    bool accept = true;
    // IDs accepted so far, in order; the last one is echoed back as request_id.
    QStringList ids;
    // Stays true only while every parameter read has happened on the main thread.
    bool parametersOnMainThread = true;
    int parameterReads = 0;
    QList<QPair<QString, QVariantMap>> adURLs;
    QList<QPair<QString, std::shared_ptr<VODAd>>> ads;
    QStringList invalid;
    int failedFiles = 0;
    QList<QPair<QString, int>> failures;

    QVariantMap requestParameters() override
    {
        ++parameterReads;
        // The logical and makes a single off-thread read stick for the rest of the test.
        parametersOnMainThread = parametersOnMainThread && onMainThread();
        QVariantMap p = extra;
        p.insert(QStringLiteral("slotname"), name);
        // Echoes the most recently accepted ID so the page's build call can be matched to this
        // waiter.
        p.insert(QStringLiteral("request_id"), ids.isEmpty() ? QString() : ids.last());
        return p;
    }
    bool setRequestID(const QString& id) override
    {
        if (accept)
            ids.append(id);
        return accept;
    }
    void loadAdURLWithParameters(const QVariantMap& p, const QString& id) override { adURLs.append({id, p}); }
    void loadAd(const std::shared_ptr<VODAd>& ad, const std::optional<QVariantMap>&, const QString& id) override
    {
        ads.append({id, ad});
    }
    void invalidJavaScriptRequest(const QString& id) override { invalid.append(id); }
    void failedJavaScriptFile() override { ++failedFiles; }
    void SDKCoreRequestDidFailWithError(const platform::Error& e, const QString& id) override { failures.append({id, int(e.code)}); }
    // Sum of every kind of answer. Tests compare it with the expected count to prove nothing was
    // answered twice.
    int answers() const { return int(adURLs.size() + ads.size() + invalid.size() + failures.size()) + failedFiles; }
};

class CoreController : public SlotFixture {
protected:
    static VODSDKCoreController& controller() { return VODSDKCoreController::sharedInstance(); }
    // Fetched from the controller on each call, so it returns whichever core web view is active at
    // that moment.
    static std::shared_ptr<VODSDKCoreWebView> core() { return controller().activeSDKCoreWebView(); }
    // The page as the engine reports it: asked for, started, then finished
    // (or failed with the error).
    static void loadPage(platform::FakeWebView* page, std::optional<int> failure = std::nullopt)
    {
        // The core URL navigation must be accepted before the fake is told to finish, or to fail
        // with the given error code.
        ASSERT_TRUE(page->navigate(VODSDKCoreWebView::SDKCoreURL(), 1, true));
        if (failure)
            page->failLoad(*failure);
        else
            page->finishLoad();
    }
};

TEST_F(CoreController, CommandsSentBeforeTheLoadRunInOrderRightAfterIt)
{
    platform::FakeWebView* page = CorePage::fake();
    // Manual loading holds the page, so commands queue up instead of running.
    page->setAutomaticLoading(false);
    for (const char* c : {"first();", "second();", "third();"})
        core()->executeJavaScriptCommand(QString::fromLatin1(c));
    core()->refreshSDKCore();
    ASSERT_TRUE(testsupport::waitUntil([&] { return page->loadedURLs().size() == 1; }));
    EXPECT_EQ(page->loadedURLs().first(), VODSDKCoreWebView::SDKCoreURL());
    // All three wait in the queue and none has reached the page while its load is unfinished.
    EXPECT_EQ(core()->pendingCommandCount(), 3);
    EXPECT_TRUE(CorePage::commands(page).isEmpty());

    loadPage(page);
    ASSERT_TRUE(testsupport::waitUntil([&] { return CorePage::commands(page).size() == 3; }));
    // Flushed as soon as the load finishes, in the order they were sent.
    EXPECT_EQ(CorePage::commands(page), (QStringList{"first();", "second();", "third();"}));
    // After the load, a new command runs at once.
    core()->executeJavaScriptCommand(QStringLiteral("fourth();"));
    EXPECT_TRUE(testsupport::waitUntil([&] { return CorePage::commands(page).size() == 4; }));
}

TEST_F(CoreController, TheFiftyFirstCommandPushesOutTheOldestWhichIsAnsweredOnce)
{
    platform::FakeWebView* page = CorePage::fake();
    page->setAutomaticLoading(false);
    QStringList dropped;
    // 51 commands go into a queue that keeps 50. Only the first is dropped, and its callback runs
    // once with i = 1, leaving c2 through c51 to run after the load.
    for (int i = 1; i <= 51; ++i)
        core()->executeJavaScriptCommand(QStringLiteral("c%1();").arg(i), [&dropped, i] { dropped << QString::number(i); });
    ASSERT_TRUE(testsupport::waitUntil([&] { return dropped.size() == 1; }));
    EXPECT_EQ(core()->pendingCommandCount(), 50);
    core()->refreshSDKCore();
    ASSERT_TRUE(testsupport::waitUntil([&] { return page->loadedURLs().size() == 1; }));
    loadPage(page);
    ASSERT_TRUE(testsupport::waitUntil([&] { return CorePage::commands(page).size() == 50; }));
    EXPECT_EQ(CorePage::commands(page).first(), QStringLiteral("c2();"));
    EXPECT_EQ(CorePage::commands(page).last(), QStringLiteral("c51();"));
    EXPECT_TRUE(nothingMoreWithin([&] { return dropped.size() > 1; }, 200));
    EXPECT_EQ(dropped, QStringList{"1"});
}

TEST_F(CoreController, AFailedPageDropsNewCommandsUntilAReloadSucceeds)
{
    platform::FakeWebView* page = CorePage::fake();
    page->setAutomaticLoading(false);
    core()->refreshSDKCore();
    ASSERT_TRUE(testsupport::waitUntil([&] { return page->loadedURLs().size() == 1; }));
    // The failed load puts the core page into Failed. A command sent then is not queued; it is
    // dropped at once and its drop callback runs.
    loadPage(page, platform::WebView::ErrorCannotConnectToHost);
    ASSERT_EQ(CorePage::state(), VODSDKCoreWebView::Failed);
    int drops = 0;
    core()->executeJavaScriptCommand(QStringLiteral("lost();"), [&drops] { ++drops; });
    ASSERT_TRUE(testsupport::waitUntil([&] { return drops == 1; }));
    EXPECT_EQ(core()->pendingCommandCount(), 0);

    // A successful reload restores normal running: the new command runs, while the one dropped
    // earlier is never evaluated.
    core()->refreshSDKCore();
    ASSERT_TRUE(testsupport::waitUntil([&] { return page->loadedURLs().size() == 2; }));
    loadPage(page);
    core()->executeJavaScriptCommand(QStringLiteral("kept();"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return page->evaluatedScripts().contains(QStringLiteral("kept();")); }));
    EXPECT_FALSE(page->evaluatedScripts().contains(QStringLiteral("lost();")));
}

TEST_F(CoreController, OnlyMessagesLoadOnceThePageIsUpAndUnknownOnesGoToTheRouter)
{
    platform::FakeWebView* page = CorePage::fake();
    core()->refreshSDKCore();
    ASSERT_TRUE(waitForCorePage());
    // Once the page is up, navigations elsewhere are refused for both http and https.
    EXPECT_FALSE(page->navigate(QUrl(QStringLiteral("http://elsewhere.example.test/")), 0, true, false));
    EXPECT_FALSE(page->navigate(QUrl(QStringLiteral("https://elsewhere.example.test/")), 5, false, false));
    // An unknown message reaches observers of its name through the router.
    int heard = 0;
    VODNotificationCenter::defaultCenter().addObserver(this, QStringLiteral("customThing"),
                                                       [&heard](const platform::Notification&) { ++heard; });
    // Message navigations are not loaded either. An unrecognised message name is posted to the
    // default notification center under that same name.
    EXPECT_FALSE(page->navigate(CorePage::message(QStringLiteral("customThing"), {}), 5, false));
    EXPECT_TRUE(testsupport::waitUntil([&] { return heard == 1; }));
    // Removed so the observer that captures the local counter cannot fire after the test ends.
    VODNotificationCenter::defaultCenter().removeObserver(this);
}

TEST_F(CoreController, ObserversHearTheEndOfALoadOncePerRegistration)
{
    struct Observer : VODSDKCoreWebViewNotification {
        int heard = 0;
        void didFinishLoadingSDKCoreInSDKCoreWebView(VODSDKCoreWebView&) override { ++heard; }
    };
    platform::FakeWebView* page = CorePage::fake();
    page->setAutomaticLoading(false);
    auto during = std::make_shared<Observer>();
    core()->refreshSDKCore();
    // Registered while the load is held, so it hears nothing until loadPage finishes the load.
    core()->addObserverForOneTimeNotification(during);
    ASSERT_TRUE(testsupport::waitUntil([&] { return page->loadedURLs().size() == 1; }));
    EXPECT_TRUE(nothingMoreWithin([&] { return during->heard > 0; }, 200));
    loadPage(page);
    ASSERT_TRUE(testsupport::waitUntil([&] { return during->heard == 1; }));
    auto after = std::make_shared<Observer>();
    // Registered after the load finished, it is still told once; neither observer hears a second
    // time within 200 ms.
    core()->addObserverForOneTimeNotification(after);
    ASSERT_TRUE(testsupport::waitUntil([&] { return after->heard == 1; }));
    EXPECT_TRUE(nothingMoreWithin([&] { return during->heard > 1 || after->heard > 1; }, 200));
}

TEST_F(CoreController, SlotsQueuedDuringTheLoadGetIDsOneTwoInArrivalOrderAndTheirAnswers)
{
    platform::FakeWebView* page = CorePage::fake();
    page->setAutomaticLoading(false);
    Waiter a(QStringLiteral("slot-a")), b(QStringLiteral("slot-b"));
    // Both slots wait while the page loads, so two load delegates are pending. After the load they
    // get IDs 1 and 2 in the order buildAdURL was called.
    controller().buildAdURL(&a);
    controller().buildAdURL(&b);
    ASSERT_TRUE(testsupport::waitUntil([&] { return page->loadedURLs().size() == 1; }));
    EXPECT_EQ(controller().pendingActiveWebViewLoadDelegateCount(), 2);
    loadPage(page);
    ASSERT_TRUE(testsupport::waitUntil([] { return CorePage::buildCalls().size() == 2; }));
    EXPECT_EQ(a.ids, QStringList{"1"});
    EXPECT_EQ(b.ids, QStringList{"2"});
    const QList<QVariantMap> calls = CorePage::buildCalls();
    EXPECT_EQ(calls[0].value("slotname"), "slot-a");
    EXPECT_EQ(calls[0].value("request_id"), "1");
    EXPECT_EQ(calls[1].value("request_id"), "2");
    // The requests' parameters, geometry included, are read on the main thread.
    EXPECT_TRUE(a.parametersOnMainThread);
    EXPECT_TRUE(b.parametersOnMainThread);
    // The constants are asked for once the page is up.
    const QList<QVariantMap> constants = CorePage::calls(QStringLiteral("VURE_getSdkConstants"));
    ASSERT_EQ(constants.size(), 1);
    EXPECT_EQ(constants[0], (QVariantMap{{"js", VODRequest::sdkVersion()}}));
    EXPECT_TRUE(page->evaluatedScripts().contains(QStringLiteral("VURE_getSdkConstants({\"js\":\"vure-sdk-i-v6.12.0\"});")));

    // Answers are routed by request_id: 2 reaches b as an ad URL, and 1 reaches a as an invalid
    // request.
    CorePage::send(QStringLiteral("loadAdURL"), {{"request_id", "2"}, {"url", "http://ads.example.test/b"}});
    CorePage::send(QStringLiteral("invalidRequest"), {{"request_id", "1"}});
    ASSERT_TRUE(testsupport::waitUntil([&] { return a.answers() == 1 && b.answers() == 1; }));
    EXPECT_EQ(b.adURLs.first().second.value("url"), "http://ads.example.test/b");
    EXPECT_EQ(a.invalid, QStringList{"1"});
    // An answer nobody waits for any more is dropped.
    CorePage::send(QStringLiteral("loadAdURL"), {{"request_id", "2"}, {"url", "http://ads.example.test/again"}});
    EXPECT_TRUE(nothingMoreWithin([&] { return b.answers() > 1; }, 300));

    // Request numbers never repeat.
    Waiter c(QStringLiteral("slot-c"));
    // The counter continues at 3 rather than starting over for a new waiter.
    controller().buildAdURL(&c);
    ASSERT_TRUE(testsupport::waitUntil([&] { return c.ids.size() == 1; }));
    EXPECT_EQ(c.ids, QStringList{"3"});
}

TEST_F(CoreController, APageLoadOlderThanAnHourIsReloadedAtTheNextRequest)
{
    platform::FakeWebView* page = CorePage::fake();
    Waiter w(QStringLiteral("w"));
    controller().buildAdURL(&w);
    ASSERT_TRUE(waitForCorePage());
    const quint64 loadedAt = controller().lastWebViewRefreshTimestamp();
    ASSERT_EQ(page->loadedURLs().size(), 1);

    // Exactly 3600.000 later is not past the hour. There is no reload, and the refresh timestamp
    // keeps its value.
    clock.advance(3600.000);
    controller().buildAdURL(&w);
    EXPECT_EQ(controller().lastWebViewRefreshTimestamp(), loadedAt);
    EXPECT_TRUE(nothingMoreWithin([&] { return page->loadedURLs().size() > 1; }, 200));

    // One more millisecond crosses the limit. The next request reloads the page and stores
    // loadedAt + 3600001 as the new timestamp.
    clock.advance(0.001);
    controller().buildAdURL(&w);
    EXPECT_EQ(controller().lastWebViewRefreshTimestamp(), loadedAt + 3600001);
    EXPECT_TRUE(testsupport::waitUntil([&] { return page->loadedURLs().size() == 2; }));
    // A reload asks for the constants again.
    EXPECT_TRUE(controller().SDKConstantsNeedReload());
}

TEST_F(CoreController, AFailedLoadFailsEveryWaitingSlotOnceAndTheNextRequestReloadsWithinTheHour)
{
    platform::FakeWebView* page = CorePage::fake();
    page->setAutomaticLoading(false);
    Waiter a(QStringLiteral("a")), b(QStringLiteral("b"));
    controller().buildAdURL(&a);
    controller().buildAdURL(&b);
    ASSERT_TRUE(testsupport::waitUntil([&] { return page->loadedURLs().size() == 1; }));
    // An error status of the page fails its load (the layer reports it so).
    loadPage(page, platform::WebView::ErrorBadServerResponse);
    // Each waiting slot gets failedJavaScriptFile exactly once and no other answer.
    ASSERT_TRUE(testsupport::waitUntil([&] { return a.failedFiles == 1 && b.failedFiles == 1; }));
    EXPECT_EQ(CorePage::state(), VODSDKCoreWebView::Failed);
    EXPECT_TRUE(nothingMoreWithin([&] { return a.answers() + b.answers() > 2; }, 300));

    // Even within the hour after the failed load, the next request triggers a reload, and the
    // waiter gets its ID after that load.
    controller().buildAdURL(&a);
    ASSERT_TRUE(testsupport::waitUntil([&] { return page->loadedURLs().size() == 2; }));
    loadPage(page);
    EXPECT_TRUE(testsupport::waitUntil([&] { return a.ids.size() == 1; }));
}

TEST_F(CoreController, APageThatFailsAfterARedirectOrNeverEndsCountsAsFailed)
{
    // A 0.2 override of the page load timeout lets the never-ending load below fail quickly.
    platform::Config::setOverride(QStringLiteral("ads.core_page_load_timeout"), QStringLiteral("0.2"));
    platform::FakeWebView* page = CorePage::fake();
    page->setAutomaticLoading(false);
    Waiter w(QStringLiteral("w"));
    controller().buildAdURL(&w);
    ASSERT_TRUE(testsupport::waitUntil([&] { return page->loadedURLs().size() == 1; }));
    ASSERT_TRUE(page->navigate(VODSDKCoreWebView::SDKCoreURL(), 1, true));
    // Redirected elsewhere, then failed there.
    page->failLoad(platform::Error(platform::WebView::ErrorDomain, platform::WebView::ErrorCannotFindHost,
                                   {{platform::WebView::FailingURLStringKey, QStringLiteral("http://moved.example.test/core")}}));
    ASSERT_TRUE(testsupport::waitUntil([&] { return w.failedFiles == 1; }));
    EXPECT_EQ(CorePage::state(), VODSDKCoreWebView::Failed);

    // A load that never ends times out.
    controller().buildAdURL(&w);
    ASSERT_TRUE(testsupport::waitUntil([&] { return page->loadedURLs().size() == 2; }));
    // The navigation is accepted but never finished. The timeout fails the load, reports a second
    // failed file and stops the page at least once.
    ASSERT_TRUE(page->navigate(VODSDKCoreWebView::SDKCoreURL(), 1, true));
    ASSERT_TRUE(testsupport::waitUntil([&] { return w.failedFiles == 2; }));
    EXPECT_EQ(CorePage::state(), VODSDKCoreWebView::Failed);
    EXPECT_GE(page->stopCount(), 1);
}

TEST_F(CoreController, LostRequestsAnswerTheirSlotOnce)
{
    Waiter noJSON(QStringLiteral("nan")), badAd(QStringLiteral("bad-ad")), crashed(QStringLiteral("crashed"));
    // NaN has no JSON form, so the parameters cannot be serialised. The request fails under ID 1
    // with kVODErrorInvalidRequest, and no build call reaches the page.
    noJSON.extra.insert(QStringLiteral("ratio"), std::numeric_limits<double>::quiet_NaN());
    controller().buildAdURL(&noJSON);
    ASSERT_TRUE(testsupport::waitUntil([&] { return noJSON.failures.size() == 1; }));
    EXPECT_EQ(noJSON.failures.first(), qMakePair(QStringLiteral("1"), int(kVODErrorInvalidRequest)));
    EXPECT_TRUE(CorePage::buildCalls().isEmpty());

    controller().buildAdURL(&badAd);
    ASSERT_TRUE(testsupport::waitUntil([] { return CorePage::buildCalls().size() == 1; }));
    // An ad field that is not valid JSON fails request 2 with kVODErrorReceivedInvalidResponse.
    CorePage::send(QStringLiteral("loadAd"), {{"request_id", "2"}, {"header", "{}"}, {"ad", "{not json"}});
    ASSERT_TRUE(testsupport::waitUntil([&] { return badAd.failures.size() == 1; }));
    EXPECT_EQ(badAd.failures.first(), qMakePair(QStringLiteral("2"), int(kVODErrorReceivedInvalidResponse)));

    // The page crashes while a request waits for its answer.
    controller().buildAdURL(&crashed);
    ASSERT_TRUE(testsupport::waitUntil([] { return CorePage::buildCalls().size() == 2; }));
    // Waits until request 3 is registered as pending, so the failure below finds it waiting for
    // its answer.
    ASSERT_TRUE(testsupport::waitUntil([] { return VODSDKCoreController::sharedInstance().pendingBuildAdURLDelegateCount() == 1; }));
    // A terminated content process fails the pending request 3 with kVODErrorNetworkError and
    // leaves the page Failed.
    core()->webViewDidFailLoadWithError(core()->webView(),
                                        platform::Error(platform::WebView::ErrorDomain,
                                                        platform::WebView::ErrorWebContentProcessTerminated, {}));
    ASSERT_TRUE(testsupport::waitUntil([&] { return crashed.failures.size() == 1; }));
    EXPECT_EQ(crashed.failures.first(), qMakePair(QStringLiteral("3"), int(kVODErrorNetworkError)));
    EXPECT_EQ(CorePage::state(), VODSDKCoreWebView::Failed);
    // A late answer after all that finds nobody.
    EXPECT_TRUE(nothingMoreWithin([&] { return noJSON.answers() + badAd.answers() + crashed.answers() > 3; }, 300));
}

TEST_F(CoreController, ABuildCallDroppedBecauseThePageFailedAnswersItsSlotOnce)
{
    // The page fails while the request's parameters are gathered, so its
    // call arrives at a failed page and is dropped there.
    struct FailingWhileAsked : Waiter {
        using Waiter::Waiter;
        QVariantMap requestParameters() override
        {
            // The page is failed from inside the parameter read, so the build call made from these
            // parameters arrives at a page that is already Failed.
            auto core = VODSDKCoreController::sharedInstance().activeSDKCoreWebView();
            core->webViewDidFailLoadWithError(core->webView(),
                                              platform::Error(platform::WebView::ErrorDomain,
                                                              platform::WebView::ErrorWebContentProcessTerminated, {}));
            return Waiter::requestParameters();
        }
    } waiter(QStringLiteral("dropped"));
    controller().buildAdURL(&waiter);
    ASSERT_TRUE(testsupport::waitUntil([&] { return waiter.failures.size() == 1; }));
    // The request still got ID 1. It is failed with kVODErrorNetworkError exactly once and never
    // reaches the page.
    EXPECT_EQ(waiter.failures.first(), qMakePair(QStringLiteral("1"), int(kVODErrorNetworkError)));
    EXPECT_TRUE(CorePage::buildCalls().isEmpty());
    EXPECT_TRUE(nothingMoreWithin([&] { return waiter.answers() > 1; }, 300));
    // Also checks the slot-level request timeout of 60000.
    EXPECT_EQ(VODSlot::requestTimeoutMilliseconds(), 60000);
}

TEST_F(CoreController, ACancelledSlotGetsNoIDAndNothingIsBuiltForIt)
{
    Waiter gone(QStringLiteral("gone"));
    // A refused ID cancels the request, so its parameters are never read and no build call is
    // sent.
    gone.accept = false;
    controller().buildAdURL(&gone);
    ASSERT_TRUE(waitForCorePage());
    EXPECT_TRUE(nothingMoreWithin([&] { return gone.parameterReads > 0 || !CorePage::buildCalls().isEmpty(); }, 300));
    // A slot asking twice while it waits has one place in the queue.
    platform::FakeWebView* page = CorePage::fake();
    page->setAutomaticLoading(false);
    Waiter twice(QStringLiteral("twice"));
    core()->refreshSDKCore();
    ASSERT_TRUE(testsupport::waitUntil([&] { return page->loadedURLs().size() == 2; }));
    // Asking twice while the page is held leaves a single waiting entry.
    controller().buildAdURL(&twice);
    controller().buildAdURL(&twice);
    EXPECT_EQ(controller().pendingActiveWebViewLoadDelegateCount(), 1);
}

TEST_F(CoreController, ExtrasThatAreURLsOrHaveNoJSONFormAreSentAsText)
{
    const QDateTime when(QDate(2001, 2, 3), QTime(4, 5, 6), Qt::UTC);
    const QVariantMap parameters{
        {"js", "v"},
        {"extras", QVariantMap{{"page", QUrl(QStringLiteral("http://example.test/a b"))}, {"when", when}, {"n", 3}}}};
    // A URL and a date have no direct JSON form and come back as strings. The URL is
    // percent-encoded and the date is formatted as 2001-02-03 04:05:06 +0000, while numbers stay
    // numbers. Passing no parameters yields no JSON at all.
    const std::optional<QString> json = VODSDKCoreController::adRequestParameterJSONFromParameters(parameters);
    ASSERT_TRUE(json);
    const QVariantMap back = QJsonDocument::fromJson(json->toUtf8()).object().toVariantMap();
    const QVariantMap extras = back.value("extras").toMap();
    EXPECT_EQ(extras.value("page"), "http://example.test/a%20b");
    EXPECT_EQ(extras.value("when"), "2001-02-03 04:05:06 +0000");
    EXPECT_EQ(extras.value("n"), 3);
    EXPECT_FALSE(VODSDKCoreController::adRequestParameterJSONFromParameters(std::nullopt));
}

// One constants entry: the text sent for a key and the text the user defaults should then hold for
// it.
struct ConstantsCase {
    const char* key;
    const char* value;
    const char* stored; // nullptr: not stored
};

TEST_F(CoreController, ConstantsOfTheRightFormGoToTheUserDefaultsForGood)
{
    // A null delegate is enough to start the page load that the constants message needs.
    controller().buildAdURL(nullptr);
    ASSERT_TRUE(waitForCorePage());
    platform::UserDefaults& defaults = platform::UserDefaults::standard();
    // The https report path, the domain list and the numeric capacity are stored. The javascript:
    // value for native_ad_support_url is not stored.
    const ConstantsCase cases[] = {
        {"bad_ad_report_path", "https://reports.example.test/bad", "https://reports.example.test/bad"},
        {"native_ad_support_url", "javascript:alert(1)", nullptr},
        {"as_domains", "ads.example.test,example.org", "ads.example.test,example.org"},
        {"vod_web_view_cache_max_capacity", "9", "9"},
    };
    QVariantMap constants;
    for (const auto& c : cases)
        constants.insert(QString::fromLatin1(c.key), QString::fromLatin1(c.value));
    constants.insert("active_view_sampling_intervals", "[0.5, 1, 2]");
    // A file URL sent for the banner path must leave the interceptor's banner path unchanged.
    constants.insert("mraid_banner_path", "file:///etc/passwd");
    const QString bannerBefore = VODMRAIDInterceptor::bannerImplementationPath();
    CorePage::send(QStringLiteral("loadSdkConstants"), constants);
    // SDKConstantsNeedReload turning false shows that the message has been handled.
    ASSERT_TRUE(testsupport::waitUntil([] { return !VODSDKCoreController::sharedInstance().SDKConstantsNeedReload(); }));
    for (const auto& c : cases) {
        const QVariant stored = defaults.objectForKey(QString::fromLatin1(c.key));
        if (c.stored)
            EXPECT_EQ(stored.toString(), QString::fromLatin1(c.stored)) << c.key;
        else
            EXPECT_FALSE(stored.isValid()) << c.key;
    }
    // The interval list is parsed from its JSON text into numbers.
    EXPECT_EQ(controller().activeViewMonitorRefreshIntervals(), (QVariantList{0.5, 1, 2}));
    EXPECT_EQ(VODMRAIDInterceptor::bannerImplementationPath(), bannerBefore);

    // A later answer without a constant, or with one of the wrong form,
    // leaves what is stored.
    CorePage::send(QStringLiteral("loadSdkConstants"), {{"vod_web_view_cache_max_capacity", "many"},
                                                        {"as_domains", "bad domain/"},
                                                        {"active_view_sampling_intervals", "[1, \"two\"]"}});
    // An interval list containing a non-number clears the intervals, which also shows that this
    // second message was handled. The stored defaults keep their earlier values.
    ASSERT_TRUE(testsupport::waitUntil([] { return !VODSDKCoreController::sharedInstance().activeViewMonitorRefreshIntervals(); }));
    EXPECT_EQ(defaults.objectForKey("vod_web_view_cache_max_capacity").toString(), "9");
    EXPECT_EQ(defaults.objectForKey("as_domains").toString(), "ads.example.test,example.org");
    EXPECT_EQ(defaults.objectForKey("bad_ad_report_path").toString(), "https://reports.example.test/bad");
}

TEST_F(CoreController, TheRedirectSwitchFollowsTheConstants)
{
    controller().buildAdURL(nullptr);
    ASSERT_TRUE(waitForCorePage());
    // "1" switches redirects off and "0" switches them back on.
    CorePage::send(QStringLiteral("loadSdkConstants"), {{"mraid_disable_redirect", "1"}});
    ASSERT_TRUE(testsupport::waitUntil([] { return !VODMRAIDInterceptor::isAllowed(); }));
    CorePage::send(QStringLiteral("loadSdkConstants"), {{"mraid_disable_redirect", "0"}});
    EXPECT_TRUE(testsupport::waitUntil([] { return VODMRAIDInterceptor::isAllowed(); }));
}

TEST_F(CoreController, TheStoreSheetCacheSizeComesFromTheConstants)
{
    controller().buildAdURL(nullptr);
    ASSERT_TRUE(waitForCorePage());
    VODApplication& app = VODApplication::sharedApplication();
    const QString key = QStringLiteral("discardable_storekitcontroller_cache_size");
    const auto limit = [&app] {
        const auto cache = app.discardableStoreProductViewControllerAppCache();
        return cache ? int(cache->countLimit()) : 0;
    };
    // 0 switches caching off; another size makes a cache of that size.
    CorePage::send(QStringLiteral("loadSdkConstants"), {{key, "0"}});
    EXPECT_TRUE(testsupport::waitUntil([&] { return !app.discardableStoreProductViewControllerAppCache(); }));
    CorePage::send(QStringLiteral("loadSdkConstants"), {{key, "3"}});
    EXPECT_TRUE(testsupport::waitUntil([&] { return limit() == 3; }));
    // What is no count leaves the cache as it is (the redirect switch shows
    // that the constants were read).
    for (const char* notACount : {"-1", "many", ""}) {
        // The redirect flag rides along so the wait can prove the message was read. It is set back
        // afterwards so the next round can wait for the change again.
        CorePage::send(QStringLiteral("loadSdkConstants"), {{key, notACount}, {"mraid_disable_redirect", "1"}});
        ASSERT_TRUE(testsupport::waitUntil([] { return !VODMRAIDInterceptor::isAllowed(); }));
        EXPECT_EQ(limit(), 3) << notACount;
        CorePage::send(QStringLiteral("loadSdkConstants"), {{"mraid_disable_redirect", "0"}});
        ASSERT_TRUE(testsupport::waitUntil([] { return VODMRAIDInterceptor::isAllowed(); }));
    }
    // Resets the cache size on the shared application so later tests do not inherit the limit of
    // 3.
    app.setDiscardableStoreProductViewControllerAppCacheMaxSize(1);
}

TEST_F(CoreController, AtMostFourIdleViewabilityPagesStayCached)
{
    QList<std::shared_ptr<VODSDKCoreWebView>> views;
    // Six views are taken and then handed back, while at most four idle ones are kept.
    for (int i = 0; i < 6; ++i)
        views << controller().nextSDKCoreWebView();
    for (const auto& v : views)
        controller().finishedUsingSDKCoreWebView(v);
    EXPECT_EQ(controller().cachedActiveViewWebViewCount(), 4);
    // Two were let go as if their unload ping had come; the last one made
    // stays.
    int letGo = 0;
    for (const auto& v : views)
        letGo += v->webView()->activeViewUnloadPingReceived() ? 1 : 0;
    EXPECT_EQ(letGo, 2);
    EXPECT_FALSE(views[5]->webView()->activeViewUnloadPingReceived());
    // Marking the last view by hand lets removeFinishedActiveViewWebViews drop it, which takes the
    // cache from four to three.
    views[5]->webView()->setActiveViewUnloadPingReceived(true);
    controller().removeFinishedActiveViewWebViews();
    EXPECT_EQ(controller().cachedActiveViewWebViewCount(), 3);
}

} // namespace
