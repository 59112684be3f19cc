// The message handler tables: which handlers each delegate asks, in what
// order, and which method each message and sub-action reaches. Every
// method is a spy of the real handler's subclass, so the real tables and
// the real dispatch run.
#include "ads/core/VODGestureSignals.h"
#include "ads/core/VODInterstitial.h"
#include "ads/core/VODSlot.h"
#include "ads/core/VODSwipeToViewControllerVMSGHandler.h"
#include "ads/web/VODActiveViewVMSGHandler.h"
#include "ads/web/VODAdNetworkJavasSciptWebViewDelegate.h"
#include "ads/web/VODAppEventVMSGHandler.h"
#include "ads/web/VODBannerWebViewDelegate.h"
#include "ads/web/VODDefaultVMSGHandler.h"
#include "ads/web/VODMRAIDVMSGHandler.h"
#include "ads/web/VODOpener.h"
#include "ads/web/VODOpenerVMSGHandler.h"
#include "ads/web/VODWebAppVMSGHandler.h"
#include "ads/web/VODWebAppViewController.h"
#include "ads/web/VODWebAppWebViewDelegate.h"
#include "ads/web/VODWebViewDelegateImpl.h"
#include "platform/foundation/Dispatch.h"
#include "platform/media/SystemSound.h"
#include "platform/web/FakeWebView.h"

#include "tests/ads_web/WebTestSupport.h"
#include "tests/common/LoopbackServer.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Reads each handler's runtime class name from its Qt meta-object, in list order, so a comparison
// checks both which handlers a delegate has and the order it asks them in.
QStringList classNames(const VODWebViewDelegateImpl& delegate)
{
    QStringList names;
    for (const auto& h : delegate.vmsgHandlers())
        names << QString::fromLatin1(h->metaObject()->className());
    return names;
}

// Every delegate begins with these four, in this order; the plain VODWebViewDelegateImpl has
// exactly these.
const QStringList kBaseHandlers{"VODOpenerVMSGHandler", "VODDefaultVMSGHandler", "VODActiveViewVMSGHandler",
                                "VODMRAIDVMSGHandler"};

// The web view cache is emptied before and after each test so a view cached by another test is not
// reused; fakes holds a FakeWebView::FactoryScope for the whole test.
class HandlerOrder : public ::testing::Test {
protected:
    void SetUp() override { emptyWebViewCache(); }
    void TearDown() override { emptyWebViewCache(); }
    platform::FakeWebView::FactoryScope fakes;
};

TEST_F(HandlerOrder, EachDelegateAsksItsHandlersInItsOrder)
{
    VODWebViewDelegateImpl router;
    EXPECT_EQ(classNames(router), kBaseHandlers);

    VODSlot slot;
    VODBannerWebViewDelegate banner(&slot);
    // A banner adds app events, the web app handler and swipe handling after the base four; the
    // ad-network script delegate gets the same list.
    EXPECT_EQ(classNames(banner), (kBaseHandlers + QStringList{"VODAppEventVMSGHandler", "VODWebAppVMSGHandler",
                                                               "VODSwipeToViewControllerVMSGHandler"}));
    // The ad-network script delegate is a banner delegate.
    VODAdNetworkJavasSciptWebViewDelegate network(&slot, QUrl());
    EXPECT_EQ(classNames(network), classNames(banner));

    VODWebAppViewController screen;
    VODWebAppWebViewDelegate webApp(&screen);
    // A web app screen on its own adds only the web app handler.
    EXPECT_EQ(classNames(webApp), (kBaseHandlers + QStringList{"VODWebAppVMSGHandler"}));
    // An interstitial's screen also hands the ad's app events to its slot.
    VODInterstitial interstitial;
    VODWebAppWebViewDelegate interstitialWebApp(interstitial.viewController());
    EXPECT_EQ(classNames(interstitialWebApp),
              (kBaseHandlers + QStringList{"VODWebAppVMSGHandler", "VODAppEventVMSGHandler"}));
    // The app event handler is the last one added, so constLast finds it; the cast fails, and the
    // ASSERT stops the test, if that order changes.
    auto* appEvent = qobject_cast<VODAppEventVMSGHandler*>(interstitialWebApp.vmsgHandlers().constLast().get());
    ASSERT_NE(appEvent, nullptr);
    EXPECT_EQ(appEvent->slot(), interstitial.slot());
    // Every handler of a delegate serves the delegate's one opener.
    auto* opener = qobject_cast<VODOpenerVMSGHandler*>(banner.vmsgHandlers().at(0).get());
    auto* mraid = qobject_cast<VODMRAIDVMSGHandler*>(banner.vmsgHandlers().at(3).get());
    ASSERT_TRUE(opener && mraid);
    EXPECT_EQ(opener->opener(), banner.opener());
    EXPECT_EQ(mraid->opener(), banner.opener());
}

// ------------------------------------------------------------------ spies

using Calls = QStringList;

// Each spy method records its own name in the shared list, so a test can see exactly which methods
// a message reached and in what order. Q_OBJECT and Q_INVOKABLE put these methods in the
// meta-object, and because the classes are declared in a .cpp file, the moc include at the end of
// the file is required.
class SpyOpener : public VODOpenerVMSGHandler {
    Q_OBJECT
public:
    SpyOpener(Calls* calls) : VODOpenerVMSGHandler(nullptr), calls_(calls) {}
    Q_INVOKABLE void didReceiveClickNotification(const QVariantMap&) { *calls_ << "didReceiveClickNotification"; }
    Q_INVOKABLE void didReceiveOpenNotification(const QVariantMap&) { *calls_ << "didReceiveOpenNotification"; }
    Q_INVOKABLE void fetchInAppStore(const QVariantMap&) { *calls_ << "fetchInAppStore"; }

private:
    // Not owned; the list must outlive the spy.
    Calls* calls_;
};

// The "open" dispatcher itself runs; its sub-actions are spies.
class SpyOpenerSubActions : public VODOpenerVMSGHandler {
    Q_OBJECT
public:
    // didReceiveOpenNotification is not replaced here, so the real open dispatcher runs and only
    // the methods it picks from are spies.
    SpyOpenerSubActions(Calls* calls) : VODOpenerVMSGHandler(nullptr), calls_(calls) {}
    Q_INVOKABLE void actionOpenInAppStore(const QVariantMap&) { *calls_ << "actionOpenInAppStore"; }
    Q_INVOKABLE void actionOpenInAppPurchase(const QVariantMap&) { *calls_ << "actionOpenInAppPurchase"; }
    Q_INVOKABLE void actionOpenBrowser(const QVariantMap&) { *calls_ << "actionOpenBrowser"; }
    Q_INVOKABLE void actionOpenWebApp(const QVariantMap&) { *calls_ << "actionOpenWebApp"; }
    Q_INVOKABLE void actionExpand(const QVariantMap&) { *calls_ << "actionExpand"; }
    Q_INVOKABLE void actionOpenApp(const QVariantMap&) { *calls_ << "actionOpenApp"; }

private:
    Calls* calls_;
};

class SpyDefault : public VODDefaultVMSGHandler {
    Q_OBJECT
public:
    SpyDefault(Calls* calls) : calls_(calls) {}
    Q_INVOKABLE void didReceiveTrackHTTPNotification(const QVariantMap&) { *calls_ << "didReceiveTrackHTTPNotification"; }
    Q_INVOKABLE void didReceiveLogNotification(const QVariantMap&) { *calls_ << "didReceiveLogNotification"; }
    Q_INVOKABLE void didReceiveTouchNotification(const QVariantMap&) { *calls_ << "didReceiveTouchNotification"; }
    Q_INVOKABLE void didReceiveVibrateNotification(const QVariantMap&) { *calls_ << "didReceiveVibrateNotification"; }
    Q_INVOKABLE void didReceiveCanOpenURLsNotification(const QVariantMap&)
    {
        *calls_ << "didReceiveCanOpenURLsNotification";
    }
    Q_INVOKABLE void didReceiveCloseNotification(const QVariantMap&) { *calls_ << "didReceiveCloseNotification"; }

private:
    Calls* calls_;
};

class SpyActiveView : public VODActiveViewVMSGHandler {
    Q_OBJECT
public:
    SpyActiveView(Calls* calls) : calls_(calls) {}
    Q_INVOKABLE void didReceiveActiveViewVisibilityChangedNotification(const QVariantMap&)
    {
        *calls_ << "didReceiveActiveViewVisibilityChangedNotification";
    }
    Q_INVOKABLE void didReceiveActiveViewUntrackActiveViewNotification(const QVariantMap&)
    {
        *calls_ << "didReceiveActiveViewUntrackActiveViewNotification";
    }

private:
    Calls* calls_;
};

class SpyMRAID : public VODMRAIDVMSGHandler {
    Q_OBJECT
public:
    // spyDispatcher chooses the mode: true records the mraid message itself, and false runs the
    // real dispatcher so its sub-actions reach the spy methods below.
    SpyMRAID(Calls* calls, bool spyDispatcher) : VODMRAIDVMSGHandler(nullptr), calls_(calls), spyDispatcher_(spyDispatcher)
    {
    }
    Q_INVOKABLE void didReceiveMRAIDNotification(const QVariantMap& arguments)
    {
        if (spyDispatcher_)
            *calls_ << "didReceiveMRAIDNotification";
        else
            VODMRAIDVMSGHandler::didReceiveMRAIDNotification(arguments);
    }
    Q_INVOKABLE void actionResize(const QVariantMap&) { *calls_ << "actionResize"; }
    Q_INVOKABLE void actionStorePicture(const QVariantMap&) { *calls_ << "actionStorePicture"; }
    Q_INVOKABLE void actionCreateCalendarEvent(const QVariantMap&) { *calls_ << "actionCreateCalendarEvent"; }

private:
    Calls* calls_;
    bool spyDispatcher_;
};

class SpyAppEvent : public VODAppEventVMSGHandler {
    Q_OBJECT
public:
    SpyAppEvent(Calls* calls) : VODAppEventVMSGHandler(nullptr), calls_(calls) {}
    Q_INVOKABLE void didReceiveAppEventNotification(const QVariantMap&) { *calls_ << "didReceiveAppEventNotification"; }

private:
    Calls* calls_;
};

class SpyWebApp : public VODWebAppVMSGHandler {
    Q_OBJECT
public:
    SpyWebApp(Calls* calls) : calls_(calls) {}
    Q_INVOKABLE void configureCustomCloseButtonWithArguments(const QVariantMap&)
    {
        *calls_ << "configureCustomCloseButtonWithArguments";
    }
    Q_INVOKABLE void updateInterstitialPropertiesWithArguments(const QVariantMap&)
    {
        *calls_ << "updateInterstitialPropertiesWithArguments";
    }

private:
    Calls* calls_;
};

class SpySwipe : public VODSwipeToViewControllerVMSGHandler {
    Q_OBJECT
public:
    SpySwipe(Calls* calls) : VODSwipeToViewControllerVMSGHandler(nullptr), calls_(calls) {}
    Q_INVOKABLE void enableSwipeToViewController(const QVariantMap&) { *calls_ << "enableSwipeToViewController"; }
    Q_INVOKABLE void disableSwipeToViewController(const QVariantMap&) { *calls_ << "disableSwipeToViewController"; }

private:
    Calls* calls_;
};

// Every handler a banner has, as spies, in the banner's order.
struct AllSpies {
    // The spies keep the address of this list, so an AllSpies must stay where it was built; the
    // spies of a copy would still write into the original's list.
    Calls calls;
    // SpyMRAID records its dispatcher here, so an mraid message shows up as a single call rather
    // than as a sub-action.
    QList<std::shared_ptr<VODVMSGHandler>> handlers{
        std::make_shared<SpyOpener>(&calls),   std::make_shared<SpyDefault>(&calls),
        std::make_shared<SpyActiveView>(&calls), std::make_shared<SpyMRAID>(&calls, true),
        std::make_shared<SpyAppEvent>(&calls), std::make_shared<SpyWebApp>(&calls),
        std::make_shared<SpySwipe>(&calls)};
    // The methods one message ran, over every handler.
    Calls deliver(const QString& url)
    {
        // Clearing first limits the returned list to this one message.
        calls.clear();
        int handled = 0;
        for (const auto& h : handlers)
            handled += h->handleRequest(QUrl(url), nullptr) ? 1 : 0;
        EXPECT_EQ(handled, calls.size()) << qPrintable(url);
        return calls;
    }
};

TEST(HandlerTables, EveryMessageReachesItsMethod)
{
    const QList<QPair<QString, QString>> table{
        {"click", "didReceiveClickNotification"},
        {"open", "didReceiveOpenNotification"},
        {"fetchAppStore", "fetchInAppStore"},
        {"httpTrack", "didReceiveTrackHTTPNotification"},
        {"log", "didReceiveLogNotification"},
        {"touch", "didReceiveTouchNotification"},
        {"vibrate", "didReceiveVibrateNotification"},
        {"canOpenURLs", "didReceiveCanOpenURLsNotification"},
        {"close", "didReceiveCloseNotification"},
        {"visibilityChanged", "didReceiveActiveViewVisibilityChangedNotification"},
        {"untrackActiveViewUnit", "didReceiveActiveViewUntrackActiveViewNotification"},
        {"mraid", "didReceiveMRAIDNotification"},
        {"appEvent", "didReceiveAppEventNotification"},
        {"customClose", "configureCustomCloseButtonWithArguments"},
        {"setInterstitialProperties", "updateInterstitialPropertiesWithArguments"},
        {"enableSwipeToViewController", "enableSwipeToViewController"},
        {"disableSwipeToViewController", "disableSwipeToViewController"},
    };
    AllSpies spies;
    for (const auto& [message, method] : table)
        EXPECT_EQ(spies.deliver("vmsg://ad/" + message + "?a=x"), Calls{method}) << qPrintable(message);
    // Names no table knows, and URLs that are no message, reach nothing.
    EXPECT_TRUE(spies.deliver("vmsg://ad/loadAdURL").isEmpty());
    // Message names are case-sensitive, and the https scheme is not treated as a message at all.
    EXPECT_TRUE(spies.deliver("vmsg://ad/Click").isEmpty());
    EXPECT_TRUE(spies.deliver("https://ad/click").isEmpty());
}

TEST(HandlerTables, OpenSubActionsAndTheirDefault)
{
    Calls calls;
    SpyOpenerSubActions opener(&calls);
    const QList<QPair<QString, QString>> table{
        {"a=in_app_store", "actionOpenInAppStore"}, {"a=in_app_purchase", "actionOpenInAppPurchase"},
        {"a=browser", "actionOpenBrowser"},         {"a=webapp", "actionOpenWebApp"},
        {"a=expand", "actionExpand"},               {"a=video", "actionOpenBrowser"},
        {"a=call", "actionOpenApp"},                {"a=app", "actionOpenApp"},
        {"u=tel%3A1", "actionOpenApp"},             {"a=teleport", "actionOpenApp"},
        {"a=", "actionOpenApp"},
    };
    // The a parameter picks the sub-action: video goes to the browser, while call, app, an unknown
    // value, an empty value and a missing a (as with u=tel%3A1) all reach actionOpenApp. Every
    // request reports handled.
    for (const auto& [query, method] : table) {
        calls.clear();
        EXPECT_TRUE(opener.handleRequest(QUrl("vmsg://ad/open?" + query), nullptr));
        EXPECT_EQ(calls, Calls{method}) << qPrintable(query);
    }
}

TEST(HandlerTables, MRAIDSubActionsAndNothingElse)
{
    Calls calls;
    SpyMRAID mraid(&calls, false);
    const QList<QPair<QString, Calls>> table{
        {"a=resize", {"actionResize"}},
        {"a=storePicture", {"actionStorePicture"}},
        {"a=createCalendarEvent", {"actionCreateCalendarEvent"}},
        {"a=expand", {}},
        {"a=StorePicture", {}},
        {"", {}},
    };
    // Only resize, storePicture and createCalendarEvent run anything. expand, which open knows, a
    // wrong case and a missing query run nothing.
    for (const auto& [query, expected] : table) {
        calls.clear();
        // The message itself is handled either way.
        EXPECT_TRUE(mraid.handleRequest(QUrl("vmsg://ad/mraid?" + query), nullptr));
        EXPECT_EQ(calls, expected) << qPrintable(query);
    }
}

TEST(HandlerTables, AMessageInTwoTablesRunsBothInListOrder)
{
    Calls calls;
    QList<std::shared_ptr<VODVMSGHandler>> handlers{std::make_shared<SpyDefault>(&calls),
                                                    std::make_shared<SpyDefault>(&calls)};
    // handleRequest does not stop other handlers; it is the loop here that asks every handler, so
    // both tables run in list order.
    for (const auto& h : handlers)
        h->handleRequest(QUrl("vmsg://ad/log?string=x"), nullptr);
    EXPECT_EQ(calls, (Calls{"didReceiveLogNotification", "didReceiveLogNotification"}));
}

// ---------------------------------------------------------------- effects

struct AppEvents : VODSlotDelegate {
    QList<QStringList> received; // name, then the info if any
    void slotDidReceiveAppEvent(VODSlot&, const QString& name, const std::optional<QString>& info) override
    {
        // An event without info is stored as its name alone, which lets the tests tell a missing
        // info apart from an empty one.
        received << (info ? QStringList{name, *info} : QStringList{name});
    }
};

// What the messages of an interstitial's page do, through the real handlers
// of its web app screen and the real dispatch; the page is the scripted
// fake, the slot's owner a spy, pings go to a loopback server.
class HandlerEffects : public ::testing::Test {
protected:
    void SetUp() override
    {
        emptyWebViewCache();
        // /ping answers with an empty body, so httpTrack has a real endpoint to reach.
        server.server().Get("/ping", [](const httplib::Request&, httplib::Response& res) { res.set_content("", "text/plain"); });
        server.start();
        // Cleared before and after each test, so the vibrate check sees only the sounds played by
        // this test.
        platform::SystemSound::clearPlayed();
    }
    void TearDown() override
    {
        platform::SystemSound::clearPlayed();
        emptyWebViewCache();
    }
    void deliver(VODWebViewDelegateImpl& delegate, VODWebView* view, const QString& message)
    {
        delegate.handleVMSGRequest(QUrl(QStringLiteral("vmsg://ad/") + message), view);
        // Draining the global dispatch queue and then flushing events lets work that a handler
        // queues finish before the row's checks run.
        platform::DispatchQueue::global().drain();
        testsupport::flushEvents();
    }

    platform::FakeWebView::FactoryScope fakes;
    testsupport::LoopbackServer server;
};

struct Touch {
    intptr_t x = 0, y = 0, duration = 0;
    // The defaulted operator compares all three fields.
    bool operator==(const Touch&) const = default;
};

Touch lastTouch()
{
    Touch t;
    // GetLastTouch fills the three out-parameters.
    GetLastTouch(&t.x, &t.y, &t.duration);
    return t;
}

TEST_F(HandlerEffects, EachMessageDoesWhatItSays)
{
    QWidget host;
    AppEvents owner;
    VODInterstitial interstitial;
    VODSlot* slot = interstitial.slot();
    slot->setSlotDelegate(&owner);
    VODWebView* view = slot->webView();
    VODWebAppViewController* screen = interstitial.viewController();
    // The messages change the screen that the view belongs to, so the screen's properties are what
    // the rows check.
    ASSERT_EQ(view->viewController(), screen);
    auto* page = qobject_cast<platform::FakeWebView*>(view->webView());
    ASSERT_NE(page, nullptr);
    VODWebAppWebViewDelegate delegate(screen);
    vod_htg(1, 2, 3);

    struct Row {
        QString message;
        std::function<void()> expect;
    };
    // The ping URL is percent-encoded into the u parameter, and the server must see it with its
    // query intact.
    const QString ping = server.url(QStringLiteral("/ping?n=1")).toString();
    const QList<Row> table{
        {"touch?tx=10&ty=20&td=300", [] { EXPECT_EQ(lastTouch(), (Touch{10, 20, 300})); }},
        // Without a duration it is -1, and a touch with -1 is not kept.
        {"touch?tx=11&ty=21", [] { EXPECT_EQ(lastTouch(), (Touch{10, 20, 300})); }},
        {QStringLiteral("httpTrack?u=") + QString::fromLatin1(QUrl::toPercentEncoding(ping)),
         [&] {
             ASSERT_TRUE(testsupport::waitUntil([&] { return server.requestCount() > 0; }));
             EXPECT_EQ(server.requests().front().target, "/ping?n=1");
         }},
        {"vibrate", [] { EXPECT_EQ(platform::SystemSound::played(), QList<int>{platform::SystemSound::Vibrate}); }},
        {"canOpenURLs?urls=tel%3A1%2Cjavascript%3Ax",
         [&] {
             EXPECT_TRUE(page->evaluatedScripts().contains(
                 QStringLiteral(R"(VURE_ReceiveMessage('openableURLs', {"javascript:x":false,"tel:1":true});)")))
                 << qPrintable(page->evaluatedScripts().join('\n'));
         }},
        {"appEvent?name=level&info=3", [&] { EXPECT_EQ(owner.received, (QList<QStringList>{{"level", "3"}})); }},
        {"appEvent?name=bonus", [&] { EXPECT_EQ(owner.received.value(1), QStringList{"bonus"}); }},
        // Without a name there is no event.
        {"appEvent?info=4", [&] { EXPECT_EQ(owner.received.size(), 2); }},
        {"customClose?custom_close=1", [&] { EXPECT_TRUE(screen->useCustomClose()); }},
        {"customClose?custom_close=0", [&] { EXPECT_FALSE(screen->useCustomClose()); }},
        {"setInterstitialProperties?transparentBackground=1", [&] { EXPECT_TRUE(screen->transparentInterstitial()); }},
        {"setInterstitialProperties?transparentBackground=0", [&] { EXPECT_FALSE(screen->transparentInterstitial()); }},
    };
    // The rows run in order and depend on one another: the second touch expects the first touch's
    // values, and the app event rows count events that earlier rows received, so reordering rows
    // breaks them.
    for (const Row& row : table) {
        SCOPED_TRACE(qPrintable(row.message));
        deliver(delegate, view, row.message);
        row.expect();
    }
    // Once the screen is up, its presentation stays as it is.
    screen->view()->setParent(&host);
    deliver(delegate, view, QStringLiteral("setInterstitialProperties?transparentBackground=1"));
    EXPECT_FALSE(screen->transparentInterstitial());
    // The parent is cleared before host is destroyed, because a QWidget deletes its children; the
    // slot's delegate is then set back to the interstitial.
    screen->view()->setParent(nullptr);
    slot->setSlotDelegate(&interstitial);
}

} // namespace

#include "HandlerTablesTest.moc"
