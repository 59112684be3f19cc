/*
 * Exercises VODSlot's request life cycle against the fake core page. It covers when a request may
 * start, the states it passes, reload timers, the interceptor hold counter, statistics written to
 * the application and the ad, error codes, ad server domain matching, and answers that arrive too
 * late. Most tests build a Road, call loadRequest, wait until the core page records a
 * VURE_buildAdURL call, and then answer. They answer either through CorePage::send or by calling
 * the slot's load methods directly, always with that call's request_id, because the slot drops
 * answers for any other ID.
 */
#include "SlotFixture.h"

#include "ads/core/VODAd.h"
#include "ads/core/VODApplication.h"
#include "ads/core/VODDevice.h"
#include "ads/core/VODStatisticDictionary.h"
#include "ads/mediation/VODInAppPurchase.h"
#include "ads/web/VODViewController.h"

#include "platform/foundation/Application.h"
#include "platform/foundation/DeviceInfo.h"
#include "platform/foundation/NotificationCenter.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTimer>

using namespace slottest;

namespace {

// A slot with its owner and event log, recording every state it passes.
struct Road {
    Road()
    {
        // Both delegates are set before any request, and each stateChanged value is appended in
        // order, so tests can compare the whole path a request took.
        slot.setSlotDelegate(&owner);
        slot.setAdEventDelegate(&events);
        // Using the slot as the connection's context ties the connection's lifetime to the slot.
        QObject::connect(&slot, &VODSlot::stateChanged, &slot, [this](int s) { states << s; });
    }
    VODSlot slot{QRectF(0, 0, 320, 50)};
    Owner owner;
    EventLog events;
    QList<int> states;
};

QVariantMap adJSON(const QString& html)
{
    // Same keys as the fixture's htmlAd, kept as a map here so it can also be serialised into a
    // message or a request extra.
    return {{"ad_html", html}, {"ad_base_url", "http://creative.example.test/ad"}};
}

// The page answers the slot's build call with the ad itself.
void answerWithAd(const QVariantMap& call, const QString& html = QStringLiteral("<p>ad</p>"))
{
    // Reuses the request_id of the recorded build call, which the slot needs to accept the answer.
    // The header and the ad go as JSON text, because CorePage::message turns every value into a
    // string.
    CorePage::send(QStringLiteral("loadAd"),
                   {{"request_id", call.value("request_id")},
                    {"header", "{}"},
                    {"ad", QString::fromUtf8(QJsonDocument::fromVariant(adJSON(html)).toJson(QJsonDocument::Compact))}});
}

QVariant appStatistic(const char* key)
{
    return VODApplication::sharedApplication().statistics()->objectForKey(QString::fromLatin1(key));
}

using SlotStates = SlotFixture;

TEST_F(SlotStates, AnAnsweredRequestRunsToAdReadyAndReportsOnce)
{
    Road road;
    // loadRequest enters the requesting state and takes one interceptor hold synchronously, before
    // any round trip to the core page.
    road.slot.loadRequest(VODRequest::request());
    EXPECT_EQ(road.slot.state(), kVODSlotStateRequestingAdURL);
    EXPECT_EQ(VODMRAIDInterceptor::canInitWithRequestCounter(), 1);
    ASSERT_TRUE(testsupport::waitUntil([] { return CorePage::buildCalls().size() == 1; }));
    answerWithAd(CorePage::buildCalls().first());
    ASSERT_TRUE(testsupport::waitUntil([&] { return road.events.reports() == 1; }));
    EXPECT_EQ(road.events.received, 1);
    // The full path from request to ready, compared number by number against the stateChanged
    // values.
    EXPECT_EQ(road.states, (QList<int>{2, 0, 4, 5, 6}));
    // Reaching the ready state gives the hold back.
    EXPECT_EQ(VODMRAIDInterceptor::canInitWithRequestCounter(), 0);
    EXPECT_FALSE(road.slot.isRequestTimeoutRunning());
    EXPECT_EQ(road.slot.adNetworkClassName(), "VODMAdapterDudidiRaZavAds");
    EXPECT_FALSE(road.slot.webView()->isHidden());
    // Waits 300 ms to check that the one answer does not produce a second report.
    EXPECT_TRUE(nothingMoreWithin([&] { return road.events.reports() > 1; }, 300));
}

TEST_F(SlotStates, ASlotStartsARequestOnlyWhenIdleOrDoneAndTheAppIsActive)
{
    struct Row {
        int state;
        bool expected;
    };
    // Only states 0, 1, 6 and 7 allow a new request; 2 to 5 and 8 refuse, whatever the application
    // state.
    const Row rows[] = {{0, true}, {1, true}, {2, false}, {3, false}, {4, false},
                        {5, false}, {6, true}, {7, true}, {8, false}};
    for (const Row& row : rows) {
        VODSlot slot;
        slot.setState(row.state);
        EXPECT_EQ(slot.shouldMakeRequest(nullptr), row.expected) << "state " << row.state;
    }
    platform::Application& app = platform::Application::shared();
    // The shared application persists across tests, so it is launched only if no earlier test did
    // so.
    if (app.state() == platform::Application::State::NotRunning)
        app.launch();
    VODApplication::sharedApplication().setAppFinishedLaunching(true);
    // In the background no request may start, and loadRequest leaves the slot idle rather than
    // queueing anything.
    app.enterBackground();
    VODSlot idle;
    EXPECT_FALSE(idle.shouldMakeRequest(nullptr));
    idle.loadRequest(nullptr);
    EXPECT_EQ(idle.state(), kVODSlotStateIdle);
    platform::Application::shared().enterForeground();
    // Returning to the foreground alone is enough for the same slot to accept a request again.
    EXPECT_TRUE(idle.shouldMakeRequest(nullptr));
}

TEST_F(SlotStates, InvalidatedIsFinal)
{
    VODSlot slot;
    // Invalidation is a one-way step: neither resetState nor loadRequest brings the slot out of
    // it, and it no longer reports itself reloadable.
    slot.cancelPendingAndFutureActions();
    EXPECT_EQ(slot.state(), kVODSlotStateInvalidated);
    slot.resetState();
    slot.loadRequest(nullptr);
    EXPECT_EQ(slot.state(), kVODSlotStateInvalidated);
    EXPECT_FALSE(slot.reloadable());
}

TEST_F(SlotStates, ReloadIntervalsSetATimerOnlyWhenPositiveAndAllowed)
{
    struct Row {
        double seconds;
        bool timer;
        double stored;
    };
    // Positive intervals, fractions included, are stored and arm a timer. Zero and negative
    // intervals store 0 and arm nothing. scheduleAdReloadTimer then re-arms from the stored
    // interval with the same outcome.
    for (const Row& row : {Row{30, true, 30}, Row{0.5, true, 0.5}, Row{0, false, 0}, Row{-5, false, 0}}) {
        VODSlot slot;
        slot.scheduleReloadTimer(row.seconds);
        EXPECT_EQ(slot.hasReloadTimer(), row.timer) << row.seconds;
        EXPECT_EQ(slot.reloadInterval(), row.stored) << row.seconds;
        slot.scheduleAdReloadTimer();
        EXPECT_EQ(slot.hasReloadTimer(), row.timer) << row.seconds;
    }
    VODSlot spent;
    spent.scheduleReloadTimer(20);
    spent.cancelPendingAndFutureActions();
    // After invalidation a new interval is ignored entirely: no timer, and the earlier 20 is kept.
    spent.scheduleReloadTimer(40);
    EXPECT_FALSE(spent.hasReloadTimer());
    EXPECT_EQ(spent.reloadInterval(), 20);

    struct MediatedOwner : Owner {
        // A slot whose owner says it came from a mediation request never arms its own reload
        // timer.
        bool createdOnMediationRequest() const override { return true; }
    } mediated;
    VODSlot fromMediation;
    fromMediation.setSlotDelegate(&mediated);
    fromMediation.scheduleReloadTimer(30);
    EXPECT_FALSE(fromMediation.hasReloadTimer());
}

TEST_F(SlotStates, TheReloadTimerReloadsOnlyWhenTheOwnerAsksAndNotWhileInactiveOrUnderAFullScreenAd)
{
    Road road;
    // Gives the slot a banner ad type before the timer is used.
    road.slot.setAdType(VODAdType::bannerAdTypeForSize(kVODAdSizeBanner), false);
    road.slot.scheduleReloadTimer(30);
    // No answer from the owner: no reload.
    road.slot.reloadTimer()->fire();
    EXPECT_EQ(road.slot.state(), kVODSlotStateIdle);
    EXPECT_EQ(road.owner.reloadAsked, 1);
    road.owner.reload = false;
    road.slot.scheduleReloadTimer(30);
    road.slot.reloadTimer()->fire();
    EXPECT_EQ(road.slot.state(), kVODSlotStateIdle);

    platform::NotificationCenter& center = platform::NotificationCenter::defaultCenter();
    road.slot.scheduleReloadTimer(30);
    // Resigning active drops the armed timer and becoming active re-arms it; a full-screen ad
    // presenting and dismissing does the same.
    center.post(platform::Application::WillResignActiveNotification);
    EXPECT_FALSE(road.slot.hasReloadTimer());
    center.post(platform::Application::DidBecomeActiveNotification);
    EXPECT_TRUE(road.slot.hasReloadTimer());
    center.post(VODViewController::kAdModalViewControllerWillPresentFullScreen);
    EXPECT_FALSE(road.slot.hasReloadTimer());
    center.post(VODViewController::kAdModalViewControllerDidDismissFullScreen);
    ASSERT_TRUE(road.slot.hasReloadTimer());

    road.owner.reload = true;
    // Only when the owner answers true does firing start a request, and the slot marks that
    // request as an automatic refresh.
    road.slot.reloadTimer()->fire();
    EXPECT_EQ(road.slot.state(), kVODSlotStateRequestingAdURL);
    EXPECT_TRUE(road.slot.hasAutoRefreshed());
}

TEST_F(SlotStates, EachRequestHoldsTheInterceptorOnceWhateverItsEnd)
{
    // The counter is shared by all slots: each pending request adds one, and each end of a request
    // gives back at most one.
    auto counter = [] { return VODMRAIDInterceptor::canInitWithRequestCounter(); };
    Road a;
    a.slot.loadRequest(nullptr);
    EXPECT_EQ(counter(), 1);
    // A second load while requesting does nothing.
    a.slot.loadRequest(nullptr);
    EXPECT_EQ(counter(), 1);
    // Failing with no error given reports the internal error code and releases the hold.
    a.slot.didFailToReceiveAdWithError(std::nullopt, false, false);
    EXPECT_EQ(counter(), 0);
    EXPECT_EQ(a.events.lastCode(), kVODErrorInternalError);
    // A reload from the failed state holds it again, and a cancel lets go.
    a.slot.loadRequest(nullptr);
    EXPECT_EQ(counter(), 1);
    a.slot.cancelPendingActions();
    EXPECT_EQ(counter(), 0);
    // A second cancel with nothing pending leaves the count where it was.
    a.slot.cancelPendingActions();
    EXPECT_EQ(counter(), 0);
    {
        Road b;
        b.slot.loadRequest(nullptr);
        a.slot.loadRequest(nullptr);
        // b's request and a's new request make two holds at once.
        EXPECT_EQ(counter(), 2);
    }
    // The slot that went away let go too.
    EXPECT_EQ(counter(), 1);
    // Reaching an end without a request never goes below zero.
    a.slot.didFailToReceiveAdWithError(std::nullopt, false, false);
    VODSlot other;
    other.didReceiveValidAd();
    other.didFailToRetrieveSDKCoreWithError(VODRequestError::errorWithCode(2));
    EXPECT_EQ(counter(), 0);
}

TEST_F(SlotStates, RequestScenariosCountIntoTheApplicationStatistics)
{
    struct Row {
        const char* scenario;
        int oar, basOff, basOn;
        bool losn;
    };
    // The scenario decides which counters rise: offline_empty adds to oar, offline_buffer to oar
    // and bas_off, and online_buffer to bas_on. Anything else adds nothing. losn is set to seq_num
    // only in the two offline scenarios.
    const Row rows[] = {{"offline_empty", 1, 0, 0, true},
                        {"offline_buffer", 1, 1, 0, true},
                        {"online_buffer", 0, 0, 1, false},
                        {"online_request", 0, 0, 0, false},
                        {"something_else", 0, 0, 0, false}};
    for (const Row& row : rows) {
        auto count = [](const char* key) { return appStatistic(key).toLongLong(); };
        // Baselines are read for every row, because the application statistics are shared and keep
        // growing from row to row.
        const qint64 oar = count("oar"), basOff = count("bas_off"), basOn = count("bas_on");
        const QVariant losn = appStatistic("losn");
        Road road;
        road.slot.loadRequest(nullptr);
        ASSERT_TRUE(testsupport::waitUntil([] { return CorePage::buildCalls().size() >= 1; }));
        const QVariantMap call = CorePage::buildCalls().last();
        // Passes the recorded call's request_id so the slot accepts these parameters; the empty
        // url keeps the row to the statistics.
        road.slot.loadAdURLWithParameters({{"request_scenario", row.scenario}, {"url", ""}}, call.value("request_id").toString());
        EXPECT_EQ(count("oar") - oar, row.oar) << row.scenario;
        EXPECT_EQ(count("bas_off") - basOff, row.basOff) << row.scenario;
        EXPECT_EQ(count("bas_on") - basOn, row.basOn) << row.scenario;
        if (row.losn)
            EXPECT_EQ(appStatistic("losn"), appStatistic("seq_num")) << row.scenario;
        else
            EXPECT_EQ(appStatistic("losn"), losn) << row.scenario;
        // Clearing the page's scripts keeps the next row's last build call its own.
        CorePage::fake()->clearEvaluatedScripts();
    }
}

TEST_F(SlotStates, AnErrorsAnswerOrAnInvalidRequestFailsWithCodeZero)
{
    Road road;
    road.slot.loadRequest(nullptr);
    ASSERT_TRUE(testsupport::waitUntil([] { return CorePage::buildCalls().size() == 1; }));
    // The fresh controller hands out "1" to the first request; an answer carrying "errors" fails
    // it as an invalid request.
    CorePage::send(QStringLiteral("loadAdURL"), {{"request_id", "1"}, {"errors", "no such slot"}});
    ASSERT_TRUE(testsupport::waitUntil([&] { return road.events.reports() == 1; }));
    EXPECT_EQ(road.events.lastCode(), kVODErrorInvalidRequest);
    // Requesting, then the state entered on the answer, then failed.
    EXPECT_EQ(road.states, (QList<int>{2, 3, 7}));
    road.slot.loadRequest(nullptr);
    ASSERT_TRUE(testsupport::waitUntil([] { return CorePage::buildCalls().size() == 2; }));
    // The second request got "2"; an invalidRequest message reports the same code as an errors
    // answer.
    CorePage::send(QStringLiteral("invalidRequest"), {{"request_id", "2"}});
    ASSERT_TRUE(testsupport::waitUntil([&] { return road.events.reports() == 2; }));
    EXPECT_EQ(road.events.lastCode(), kVODErrorInvalidRequest);
    EXPECT_TRUE(nothingMoreWithin([&] { return road.events.reports() > 2; }, 300));
}

TEST_F(SlotStates, BlankHTMLIsNoFillAndStillSchedulesTheReload)
{
    Road road;
    road.slot.setAdType(VODAdType::bannerAdTypeForSize(kVODAdSizeBanner), false);
    // HTML of only spaces, newline and tab counts as blank, so it is treated as no fill.
    auto ad = std::make_shared<VODAd>(adJSON(QStringLiteral(" \n\t ")));
    ad->setReloadInterval(45);
    road.slot.loadRequest(nullptr);
    ASSERT_TRUE(testsupport::waitUntil([] { return CorePage::buildCalls().size() == 1; }));
    road.slot.loadAd(ad, std::nullopt, QStringLiteral("1"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return road.events.reports() == 1; }));
    EXPECT_EQ(road.events.lastCode(), kVODErrorNoFill);
    // The ad's own reload interval of 45 seconds still arms the timer even though the ad is not
    // shown.
    EXPECT_TRUE(road.slot.hasReloadTimer());
    EXPECT_EQ(road.slot.reloadInterval(), 45);
}

TEST_F(SlotStates, TheAdServersDomainsMatchWholeLabelsOnly)
{
    struct Row {
        const char* domains; // nullptr: none stored
        const char* url;
        bool expected;
    };
    // With nothing stored, or an empty string, dudidi.com and its subdomains match. A stored list
    // replaces that default, so ads.dudidi.com stops matching. Hosts compare without regard to
    // case and on whole labels, and entries are trimmed of spaces. A mailto URL has no host and so
    // never matches.
    const Row rows[] = {
        {nullptr, "https://dudidi.com/click?ai=1", true},
        {nullptr, "https://ads.dudidi.com/click", true},
        {nullptr, "https://notdudidi.com/click", false},
        {nullptr, "https://dudidi.com.evil.example/click", false},
        {"", "https://ads.dudidi.com/x", true},
        {"example.org", "https://EXAMPLE.org/x", true},
        {"example.org", "https://cdn.Example.ORG/x", true},
        {"example.org", "https://badexample.org/x", false},
        {"example.org", "https://ads.dudidi.com/x", false},
        {"example.org,,", "https://anything.test/x", false},
        {" example.org , ads.test", "https://x.ads.test/", true},
        {"example.org", "mailto:someone@example.org", false},
    };
    for (const Row& row : rows) {
        // Each row sets or removes the default explicitly, since rows run one after another and
        // would otherwise inherit the previous row's value.
        if (row.domains)
            platform::UserDefaults::standard().setObject(QStringLiteral("as_domains"), QString::fromLatin1(row.domains));
        else
            platform::UserDefaults::standard().removeObjectForKey(QStringLiteral("as_domains"));
        EXPECT_EQ(VODSlot::isDudidiAdURL(QUrl(QString::fromLatin1(row.url))), row.expected)
            << (row.domains ? row.domains : "(default)") << " " << row.url;
    }
}

TEST_F(SlotStates, AnAnswerForACancelledRequestIsDropped)
{
    Road road;
    road.slot.loadRequest(nullptr);
    ASSERT_TRUE(testsupport::waitUntil([] { return CorePage::buildCalls().size() == 1; }));
    // The slot's request ID matches the one the core page was given.
    EXPECT_EQ(road.slot.requestID(), "1");
    road.slot.cancelPendingActions();
    // Cancelling clears the ID, so the answer for "1" below no longer matches anything and the
    // slot stays idle with no report.
    EXPECT_TRUE(road.slot.requestID().isEmpty());
    answerWithAd(CorePage::buildCalls().first());
    EXPECT_TRUE(nothingMoreWithin(
        [&] { return road.slot.state() != kVODSlotStateIdle || road.events.reports() > 0; }, 300));

    // A new request takes a new ID; the old answer cannot resume it either.
    road.slot.loadRequest(nullptr);
    ASSERT_TRUE(testsupport::waitUntil([] { return CorePage::buildCalls().size() == 2; }));
    // The old ID "1" is not the current request's ID, so these parameters are ignored and the slot
    // keeps requesting.
    road.slot.loadAdURLWithParameters({{"url", "http://late.example.test/"}}, QStringLiteral("1"));
    EXPECT_EQ(road.slot.state(), kVODSlotStateRequestingAdURL);
    answerWithAd(CorePage::buildCalls().last());
    ASSERT_TRUE(testsupport::waitUntil([&] { return road.events.reports() == 1; }));
    EXPECT_EQ(road.events.received, 1);
}

TEST_F(SlotStates, APageThatNeverAnswersTimesOutOnceAndItsLateAnswerIsDropped)
{
    // A 0.3 s request time-out, so the page's silence ends the request quickly.
    platform::Config::setOverride(QStringLiteral("ads.request_timeout"), QStringLiteral("0.3"));
    Road road;
    road.slot.loadRequest(nullptr);
    ASSERT_TRUE(testsupport::waitUntil([] { return CorePage::buildCalls().size() == 1; }));
    ASSERT_TRUE(testsupport::waitUntil([&] { return road.events.reports() == 1; }));
    // The time-out fails the request once and releases its hold.
    EXPECT_EQ(road.events.lastCode(), kVODErrorTimeout);
    EXPECT_EQ(road.slot.state(), kVODSlotStateFailed);
    EXPECT_EQ(VODMRAIDInterceptor::canInitWithRequestCounter(), 0);
    answerWithAd(CorePage::buildCalls().first());
    // Twice the time-out: the late answer resumes nothing.
    EXPECT_TRUE(nothingMoreWithin(
        [&] { return road.events.reports() > 1 || road.slot.state() != kVODSlotStateFailed; }, 600));
}

TEST_F(SlotStates, OnlyTheAdPageFailingWhileItRendersFailsTheRequestOnce)
{
    Road road;
    road.slot.loadRequest(nullptr);
    ASSERT_TRUE(testsupport::waitUntil([] { return CorePage::buildCalls().size() == 1; }));
    auto* creative = qobject_cast<platform::FakeWebView*>(road.slot.webView()->webView());
    // With automatic loading off, the test itself drives the creative's navigation and load
    // result.
    creative->setAutomaticLoading(false);
    answerWithAd(CorePage::buildCalls().first());
    ASSERT_TRUE(testsupport::waitUntil([&] { return road.slot.state() == kVODSlotStateRendering; }));
    ASSERT_TRUE(creative->navigate(QUrl("http://creative.example.test/ad"), platform::WebViewNavigationTypeOther, true));
    // A network failure while the ad page renders fails the request with the network error code.
    creative->failLoad(platform::WebView::ErrorNetworkConnectionLost);
    ASSERT_TRUE(testsupport::waitUntil([&] { return road.events.reports() == 1; }));
    EXPECT_EQ(road.events.lastCode(), kVODErrorNetworkError);
    ASSERT_TRUE(creative->navigate(QUrl("http://creative.example.test/ad"), platform::WebViewNavigationTypeOther, true));
    creative->failLoad(platform::WebView::ErrorNetworkConnectionLost);
    // A second failing load after the request already failed reports nothing more.
    EXPECT_TRUE(nothingMoreWithin([&] { return road.events.reports() > 1; }, 300));

    // Once the ad is up, a failing page load inside it is no failure.
    creative->setAutomaticLoading(true);
    road.slot.loadRequest(nullptr);
    ASSERT_TRUE(testsupport::waitUntil([] { return CorePage::buildCalls().size() == 2; }));
    answerWithAd(CorePage::buildCalls().last());
    ASSERT_TRUE(testsupport::waitUntil([&] { return road.events.received == 1; }));
    ASSERT_TRUE(creative->navigate(QUrl("http://creative.example.test/next"), platform::WebViewNavigationTypeOther, true));
    // A failing navigation inside an ad that is already up causes neither a report nor a change of
    // state.
    creative->failLoad(platform::WebView::ErrorNetworkConnectionLost);
    EXPECT_TRUE(nothingMoreWithin(
        [&] { return road.events.reports() > 2 || road.slot.state() != kVODSlotStateAdReady; }, 300));
}

TEST_F(SlotStates, TheSlotLayerOfTheRequestParameters)
{
    struct Purchases : VODInAppPurchaseDelegate {
        void didReceiveInAppPurchase(const std::shared_ptr<VODInAppPurchase>&) override {}
    } purchases;
    struct PurchasingOwner : Owner {
        VODInAppPurchaseDelegate* purchases = nullptr;
        VODInAppPurchaseDelegate* inAppPurchaseDelegate() const override { return purchases; }
    } owner;
    owner.purchases = &purchases;
    owner.sizes = QList<VODAdSize>{kVODAdSizeBanner, kVODAdSizeMediumRectangle};
    owner.frame = QRectF(10, 20, 320, 50);

    VODSlot interstitial;
    interstitial.setAdUnitID(QStringLiteral("unit-1"));
    interstitial.loadRequest(nullptr);
    ASSERT_TRUE(testsupport::waitUntil([] { return CorePage::buildCalls().size() == 1; }));
    const QVariantMap sent = CorePage::buildCalls().first();
    // A slot with no ad type or delegate asks for the interstitial format. It sends its ad unit as
    // slotname, the SDK version as js, force_https by default and app quality signals, but no
    // sizes and no cladr.
    EXPECT_EQ(sent.value("format"), "interstitial_mb");
    EXPECT_EQ(sent.value("slotname"), "unit-1");
    EXPECT_EQ(sent.value("request_id"), "1");
    EXPECT_EQ(sent.value("js"), VODRequest::sdkVersion());
    EXPECT_EQ(sent.value("force_https"), "1");
    EXPECT_TRUE(sent.value("quality_signals").toMap().contains("app"));
    EXPECT_FALSE(sent.contains("sz"));
    EXPECT_FALSE(sent.contains("cladr"));

    VODSlot banner(QRectF(0, 0, 320, 50));
    banner.setSlotDelegate(&owner);
    banner.setAdType(VODAdType::bannerAdTypeForSize(kVODAdSizeSmartBannerPortrait), false);
    banner.setCalledLoadAndDisplayRequest(true);
    banner.setManualImpressionsEnabled(true);
    banner.loadRequest(nullptr);
    ASSERT_TRUE(testsupport::waitUntil([] { return CorePage::buildCalls().size() == 2; }));
    const QVariantMap b = CorePage::buildCalls().last();
    // Owner sizes are joined as WxH with '|'. ad_frame comes from the owner's frame, and ad_bounds
    // from the slot's own frame at the origin.
    EXPECT_EQ(b.value("sz"), "320x50|300x250");
    EXPECT_EQ(b.value("ad_frame").toMap(), (QVariantMap{{"x", 10}, {"y", 20}, {"w", 320}, {"h", 50}}));
    EXPECT_EQ(b.value("ad_bounds").toMap(), (QVariantMap{{"x", 0}, {"y", 0}, {"w", 320}, {"h", 50}}));
    // The portrait smart banner size asks for full width and automatic height.
    EXPECT_EQ(b.value("smart_w"), "full");
    EXPECT_EQ(b.value("smart_h"), "auto");
    // cladr comes from calledLoadAndDisplayRequest, d_imp_hdr from manual impressions, and iap_set
    // from the owner returning an in-app purchase delegate.
    EXPECT_EQ(b.value("cladr"), "1");
    EXPECT_EQ(b.value("d_imp_hdr"), "1");
    EXPECT_EQ(b.value("iap_set"), "1");
    // Building the request clears the load-and-display flag, so it goes out with one request only.
    EXPECT_FALSE(banner.calledLoadAndDisplayRequest());

    // "force_https" unless the user default says no.
    struct Row {
        QVariant stored;
        bool sent;
    };
    // A missing default or true sends force_https; only a stored false leaves it out. The default
    // is read each time the parameters are built.
    for (const Row& row : {Row{QVariant(), true}, Row{true, true}, Row{false, false}}) {
        if (row.stored.isValid())
            platform::UserDefaults::standard().setObject(QStringLiteral("dudidi_vod_use_https"), row.stored);
        else
            platform::UserDefaults::standard().removeObjectForKey(QStringLiteral("dudidi_vod_use_https"));
        EXPECT_EQ(interstitial.requestParameters().contains("force_https"), row.sent) << row.stored.toString().toStdString();
    }
}

// What the creative's page was told, by name, in order.
QStringList creativeEvents(platform::FakeWebView* page)
{
    // Takes the quoted first argument of each VURE_ReceiveMessage('<name>', …) script, cut at the
    // next single quote.
    QStringList names;
    const QString prefix = QStringLiteral("VURE_ReceiveMessage('");
    for (const QString& s : page->evaluatedScripts())
        if (s.startsWith(prefix))
            names << s.mid(prefix.size()).section(QLatin1Char('\''), 0, 0);
    return names;
}

// The user info the page got with an event (the first such event).
QVariantMap creativeEventInfo(platform::FakeWebView* page, const QString& name)
{
    // Parses the JSON between "<name>', " and the trailing ");" of the first matching script, or
    // gives an empty map if none matches.
    const QString prefix = QStringLiteral("VURE_ReceiveMessage('%1', ").arg(name);
    for (const QString& s : page->evaluatedScripts())
        if (s.startsWith(prefix) && s.endsWith(QLatin1String(");")))
            return QJsonDocument::fromJson(s.mid(prefix.size(), s.size() - prefix.size() - 2).toUtf8())
                .object()
                .toVariantMap();
    return {};
}

TEST_F(SlotStates, RequestFetchAndRenderWriteTheirStatisticsAndTellTheCreative)
{
    enum class Kind { Html, RichMedia, Mediation, EmptyNetworkScript };
    struct Row {
        const char* name;
        bool interstitial;
        const char* unit; // nullptr: no ad unit
        bool requested;   // through the core page, with a statistics snapshot
        Kind kind;
        // What comes of it.
        bool rendered;      // a valid ad, loaded in the web view
        int failure;        // the error code, -1: none
        const char* message;
        int impressions;    // added to "pimp"
        bool heard;         // the application is told of the ad's statistics
    };
    // Each row runs one ad through request, fetch and render, or a failure. It then checks the
    // timestamps and fields in the ad's statistics, the pimp impression counter, whether the
    // application queues those statistics, and the messages the creative page received.
    const Row rows[] = {
        {"banner", false, "unit-7", true, Kind::Html, true, -1, nullptr, 1, true},
        {"rich-media banner", false, "unit-7", true, Kind::RichMedia, true, -1, nullptr, 1, true},
        {"interstitial", true, "unit-8", true, Kind::Html, true, -1, nullptr, 0, true},
        {"loaded without a request", false, nullptr, false, Kind::Html, true, -1, nullptr, 1, true},
        {"mediation", false, "unit-7", true, Kind::Mediation, false, kVODErrorMediationNoFill, nullptr, 0, true},
        {"empty ad-network script", false, "unit-7", true, Kind::EmptyNetworkScript, false, kVODErrorNetworkError,
         "Empty ad HTML.", 0, false},
    };
    // A device that can call but not text.
    struct DeviceScope {
        platform::FakeDeviceInfo device;
        // The fake device info is installed for this test and removed by the destructor, even when
        // an assertion returns early.
        DeviceScope() { platform::DeviceInfo::setShared(&device); }
        ~DeviceScope() { platform::DeviceInfo::setShared(nullptr); }
    } phone;
    // Only tel is openable, which the rich-media row expects to see as tel true and sms false.
    phone.device.openableSchemes = QStringList{QStringLiteral("tel")};
    VODApplication& app = VODApplication::sharedApplication();
    const QUrl base(QStringLiteral("http://creative.example.test/ad"));

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Road road;
        if (!row.interstitial)
            road.slot.setAdType(VODAdType::bannerAdTypeForSize(kVODAdSizeBanner), false);
        if (row.unit)
            road.slot.setAdUnitID(QString::fromLatin1(row.unit));
        auto* page = qobject_cast<platform::FakeWebView*>(road.slot.webView()->webView());
        ASSERT_TRUE(page);
        // Manual loading lets the clock advance between the answer and the end of the page load,
        // giving a known render time.
        page->setAutomaticLoading(false);
        QString requestID;
        if (row.requested) {
            const qsizetype calls = CorePage::buildCalls().size();
            road.slot.loadRequest(nullptr);
            ASSERT_TRUE(testsupport::waitUntil([&] { return CorePage::buildCalls().size() == calls + 1; }));
            requestID = CorePage::buildCalls().last().value("request_id").toString();
        }
        // The snapshot is taken before the clock moves; for a requested row its currts is the
        // current absolute time in milliseconds.
        const QVariantMap snapshot = road.slot.applicationStatistics();
        const qint64 asked = qint64(VODAbsoluteTime::absoluteTimeInMilliseconds());
        if (row.requested)
            ASSERT_EQ(snapshot.value("currts"), vod_decimalNumber(asked));
        const qint64 impressions = appStatistic("pimp").toLongLong();
        app.pendingAdStatistics();

        // The answer comes 1.5 s after the request.
        clock.advance(1.5);
        // Trace: if the request was at T ms, the fetch is at T+1500 and, after the 0.25 s below,
        // the load ends at T+1750.
        const qint64 fetched = asked + 1500;
        QVariantMap json{{"ad_html", "<p>ad</p>"}, {"ad_base_url", base.toString()}};
        std::optional<QVariantMap> headers;
        if (row.kind == Kind::Mediation) {
            // A JSON body with the mediation header makes the ad a mediation response; its empty
            // network list ends in mediation no fill.
            json["ad_html"] = R"({"ad_networks":[]})";
            headers = QVariantMap{{"X-Vure-Mediation", "1"}, {"Content-Type", "application/json"}};
        } else if (row.kind == Kind::EmptyNetworkScript) {
            // Empty HTML flagged as JavaScript fails with the network error and the message "Empty
            // ad HTML.".
            json["ad_html"] = "";
            json["ad_is_javascript"] = 1;
        }
        auto ad = std::make_shared<VODAd>(json);
        if (row.requested)
            road.slot.loadAd(ad, headers, requestID);
        else
            road.slot.loadAd(ad, headers);

        if (row.rendered) {
            ASSERT_TRUE(testsupport::waitUntil([&] { return road.slot.state() == kVODSlotStateRendering; }));
            // The rich-media script is served while the page loads.
            if (row.kind == Kind::RichMedia)
                road.slot.willLoadMRAIDAd();
            clock.advance(0.25);
            ASSERT_TRUE(page->navigate(base, platform::WebViewNavigationTypeOther, true));
            ASSERT_TRUE(page->finishLoad());
            ASSERT_TRUE(testsupport::waitUntil([&] { return road.events.received == 1; }));
            EXPECT_EQ(road.slot.state(), kVODSlotStateAdReady);
        } else {
            ASSERT_TRUE(testsupport::waitUntil([&] { return road.events.failures.size() == 1; }));
            EXPECT_EQ(road.events.lastCode(), row.failure);
            if (row.message)
                EXPECT_EQ(road.events.failures.last().localizedDescription(), row.message);
            EXPECT_EQ(road.events.received, 0);
        }

        const auto stats = ad->statistics();
        const auto stat = [&](const char* key) { return stats->objectForKey(QString::fromLatin1(key)); };
        // Request and fetch.
        EXPECT_EQ(stat("treq"), row.requested ? snapshot.value("currts") : vod_decimalNumber(fetched));
        EXPECT_EQ(stat("tfetch"), vod_decimalNumber(fetched));
        EXPECT_EQ(stat("slotid"), row.unit ? QVariant(QString::fromLatin1(row.unit)) : QVariant());
        EXPECT_EQ(stat("seq_num"), row.requested ? snapshot.value("seq_num") : QVariant());
        // Only a request through the core page produces a sequence number.
        ASSERT_EQ(snapshot.value("seq_num").isValid(), row.requested);
        const bool answered = row.kind != Kind::EmptyNetworkScript;
        EXPECT_EQ(stat("tresponse"), answered ? vod_decimalNumber(fetched) : QVariant());
        EXPECT_EQ(stat("ismediation"), row.kind == Kind::Mediation ? QVariant(true) : QVariant());
        // Render.
        EXPECT_EQ(stat("tload"), row.rendered ? vod_decimalNumber(fetched + 250) : QVariant());
        // Rendered banners add one impression; the interstitial and the failures add none.
        EXPECT_EQ(appStatistic("pimp").toLongLong() - impressions, row.impressions);
        if (row.heard) {
            EXPECT_TRUE(testsupport::waitUntil([&] { return app.pendingAdStatistics().count(stats) == 1; }));
        } else {
            // For the row that is not heard, waiting until nothing more happens shows the
            // statistics were never queued rather than merely late.
            ASSERT_TRUE(testsupport::waitUntilQuiet());
            EXPECT_EQ(app.pendingAdStatistics().count(stats), 0u);
        }
        if (row.kind == Kind::EmptyNetworkScript) {
            // Both the reload and the cancel were asked for: the cancel wins.
            EXPECT_EQ(road.slot.state(), kVODSlotStateIdle);
            EXPECT_FALSE(road.slot.hasReloadTimer());
            EXPECT_TRUE(page->loadedHTML().isEmpty()) << "nothing was loaded";
        }

        // A rich-media ad is told what the device can do, then that the SDK
        // is ready; other ads are told neither.
        testsupport::flushEvents();
        const QStringList told = creativeEvents(page);
        if (row.kind == Kind::RichMedia) {
            // Filtering to the two names checks their order without depending on any other
            // messages the page got.
            EXPECT_EQ(told.filter(QRegularExpression("^on(DeviceFeaturesReceived|ReadyEventReceived)$")),
                      (QStringList{"onDeviceFeaturesReceived", "onReadyEventReceived"}));
            EXPECT_EQ(creativeEventInfo(page, QStringLiteral("onDeviceFeaturesReceived")),
                      (QVariantMap{{"sms", false}, {"tel", true}, {"calendar", false}, {"storePicture", true},
                                   {"inlineVideo", true}}));
        } else {
            EXPECT_FALSE(told.contains("onDeviceFeaturesReceived")) << told.join(",").toStdString();
            EXPECT_FALSE(told.contains("onReadyEventReceived")) << told.join(",").toStdString();
        }
    }
}

TEST_F(SlotStates, DebugExtrasLoadAnAdWithoutTheCorePage)
{
    Road road;
    auto request = VODRequest::request();
    // The _ad extra hands the slot its ad directly, together with an _orientation extra.
    request->setAdditionalParameters(QVariantMap{{"_ad", adJSON(QStringLiteral("<p>direct</p>"))}, {"_orientation", "l"}});
    road.slot.loadRequest(request);
    ASSERT_TRUE(testsupport::waitUntil([&] { return road.events.reports() == 1; }));
    EXPECT_EQ(road.events.received, 1);
    // Only the start of the path is compared; it shows the ad went straight on without a build
    // call.
    EXPECT_EQ(road.states.mid(0, 3), (QList<int>{2, 0, 4}));
    EXPECT_EQ(road.slot.ad()->supportedOrientations(), 3);
    // The core page loaded no URL, so the request never went through it.
    EXPECT_TRUE(CorePage::fake()->loadedURLs().isEmpty());
}

} // namespace
