// The message handler tables: which handlers each delegate asks, in what
// order, and which method each message and sub-action reaches. Every
// method is a spy of the real handler's subclass, so the real tables and
// the real dispatch run.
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
#include "platform/web/FakeWebView.h"

#include "tests/ads_web/WebTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

QStringList classNames(const VODWebViewDelegateImpl& delegate)
{
    QStringList names;
    for (const auto& h : delegate.vmsgHandlers())
        names << QString::fromLatin1(h->metaObject()->className());
    return names;
}

const QStringList kBaseHandlers{"VODOpenerVMSGHandler", "VODDefaultVMSGHandler", "VODActiveViewVMSGHandler",
                                "VODMRAIDVMSGHandler"};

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
    EXPECT_EQ(classNames(banner), (kBaseHandlers + QStringList{"VODAppEventVMSGHandler", "VODWebAppVMSGHandler",
                                                               "VODSwipeToViewControllerVMSGHandler"}));
    // The ad-network script delegate is a banner delegate.
    VODAdNetworkJavasSciptWebViewDelegate network(&slot, QUrl());
    EXPECT_EQ(classNames(network), classNames(banner));

    VODWebAppViewController screen;
    VODWebAppWebViewDelegate webApp(&screen);
    EXPECT_EQ(classNames(webApp), (kBaseHandlers + QStringList{"VODWebAppVMSGHandler"}));
    // Every handler of a delegate serves the delegate's one opener.
    auto* opener = qobject_cast<VODOpenerVMSGHandler*>(banner.vmsgHandlers().at(0).get());
    auto* mraid = qobject_cast<VODMRAIDVMSGHandler*>(banner.vmsgHandlers().at(3).get());
    ASSERT_TRUE(opener && mraid);
    EXPECT_EQ(opener->opener(), banner.opener());
    EXPECT_EQ(mraid->opener(), banner.opener());
}

// ------------------------------------------------------------------ spies

using Calls = QStringList;

class SpyOpener : public VODOpenerVMSGHandler {
    Q_OBJECT
public:
    SpyOpener(Calls* calls) : VODOpenerVMSGHandler(nullptr), calls_(calls) {}
    Q_INVOKABLE void didReceiveClickNotification(const QVariantMap&) { *calls_ << "didReceiveClickNotification"; }
    Q_INVOKABLE void didReceiveOpenNotification(const QVariantMap&) { *calls_ << "didReceiveOpenNotification"; }
    Q_INVOKABLE void fetchInAppStore(const QVariantMap&) { *calls_ << "fetchInAppStore"; }

private:
    Calls* calls_;
};

// The "open" dispatcher itself runs; its sub-actions are spies.
class SpyOpenerSubActions : public VODOpenerVMSGHandler {
    Q_OBJECT
public:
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
    Calls calls;
    QList<std::shared_ptr<VODVMSGHandler>> handlers{
        std::make_shared<SpyOpener>(&calls),   std::make_shared<SpyDefault>(&calls),
        std::make_shared<SpyActiveView>(&calls), std::make_shared<SpyMRAID>(&calls, true),
        std::make_shared<SpyAppEvent>(&calls), std::make_shared<SpyWebApp>(&calls),
        std::make_shared<SpySwipe>(&calls)};
    // The methods one message ran, over every handler.
    Calls deliver(const QString& url)
    {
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
    for (const auto& h : handlers)
        h->handleRequest(QUrl("vmsg://ad/log?string=x"), nullptr);
    EXPECT_EQ(calls, (Calls{"didReceiveLogNotification", "didReceiveLogNotification"}));
}

} // namespace

#include "HandlerTablesTest.moc"
