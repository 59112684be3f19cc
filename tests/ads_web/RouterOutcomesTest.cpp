// What the router and the banner delegate decide for each kind of
// navigation, over the scripted fake: answers by scheme, frame and
// navigation type, the web actions they post, what goes outside, what
// counts as a click; and that nothing runs for a view or delegate that went.
#include "ads/core/VODAdURLStash.h"
#include "ads/core/VODSlot.h"
#include "ads/web/VODBannerWebViewDelegate.h"
#include "ads/web/VODNotificationCenter.h"
#include "ads/web/VODOpener.h"
#include "ads/web/VODVMSGHandler.h"
#include "ads/web/VODWebView.h"
#include "ads/web/VODWebViewDelegateImpl.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/MonotonicClock.h"
#include "platform/foundation/UrlOpener.h"
#include "platform/ui/AlertView.h"
#include "platform/web/FakeWebView.h"

#include "tests/ads_web/WebTestSupport.h"
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using platform::FakeWebView;

class CountingSlot : public VODSlot {
    Q_OBJECT
public:
    int clicks = 0;
    int pings = 0;
    void adWasClicked() override
    {
        ++clicks;
        VODSlot::adWasClicked();
    }
    void pingClickURLs() override { ++pings; }
};

// Counts the web actions posted for a view and records the URLs the
// desktop was asked to open.
class Outside : public ::testing::Test {
protected:
    void SetUp() override
    {
        emptyWebViewCache();
        token = VODNotificationCenter::defaultCenter().addObserver(this, QString(), [this](const platform::Notification& n) {
            if (n.name == QLatin1String("didReceiveWebAction"))
                actions << n.userInfo.value(QStringLiteral("u")).toString();
            else
                others << n.name;
        });
        platform::UrlOpener::setHandler([this](const QUrl& url) {
            opened << url.toString();
            return true;
        });
    }
    void TearDown() override
    {
        platform::UrlOpener::setHandler({});
        VODNotificationCenter::defaultCenter().removeObserver(token);
        emptyWebViewCache();
        VODAdURLStash::removeAll();
    }
    // Lets queued opens and message handlers run.
    static void settle()
    {
        platform::DispatchQueue::global().drain();
        testsupport::flushEvents();
        testsupport::flushEvents();
    }

    FakeWebView::FactoryScope fakes;
    QStringList actions;
    QStringList others;
    QStringList opened;
    platform::NotificationCenter::Token token = 0;
};

struct Outcome {
    const char* url;
    int type;
    bool mainFrame;
    bool answer;
    bool webAction;
    const char* openedOutside; // nullptr: nothing
};

using RouterOutcomes = Outside;

TEST_F(RouterOutcomes, ByScheme_Frame_AndNavigationType)
{
    const Outcome table[] = {
        // Web pages load; an "other" navigation to a root path is no action.
        {"https://ads.example/page", 5, true, true, true, nullptr},
        {"https://ads.example/", 5, true, true, false, nullptr},
        {"https://ads.example", 5, true, true, false, nullptr},
        {"https://ads.example/", 0, true, true, true, nullptr},
        {"http://ads.example/a", 2, true, true, true, nullptr},
        {"about:blank", 5, true, true, true, nullptr},
        // Files only when allowed (they are not here).
        {"file:///etc/passwd", 5, true, false, true, nullptr},
        // Allow-listed schemes of other applications go outside, refused here.
        {"tel:5551234", 0, true, false, true, "tel:5551234"},
        // Anything the desktop may not open goes nowhere.
        {"javascript:alert(1)", 0, true, false, true, nullptr},
        {"data:text/html,<b>x</b>", 0, true, false, true, nullptr},
        {"blob:https://ads.example/5f0c", 0, true, false, true, nullptr},
        {"itms-apps://itunes.example/app/1", 0, true, false, true, nullptr},
        {"publishertoolbar://open", 5, true, false, false, nullptr},
        // Frames inside the page show web pages and nothing more.
        {"https://tracker.example/pixel", 5, false, true, false, nullptr},
        {"about:blank", 5, false, true, false, nullptr},
        {"tel:5551234", 0, false, false, false, nullptr},
        {"javascript:alert(1)", 0, false, false, false, nullptr},
        {"file:///etc/passwd", 5, false, false, false, nullptr},
        {"vmsg://ad/log?string=x", 5, false, false, false, nullptr},
        // A message of the page itself.
        {"vmsg://ad/log?string=x", 0, true, false, true, nullptr},
    };
    for (const Outcome& row : table) {
        SCOPED_TRACE(std::string(row.url) + (row.mainFrame ? " main" : " frame") + " type " + std::to_string(row.type));
        auto view = std::make_unique<VODWebView>(QRectF(0, 0, 320, 50));
        FakeWebView* page = fakes.last();
        VODWebViewDelegateImpl router;
        view->setDelegate(&router);
        actions.clear();
        opened.clear();
        EXPECT_EQ(page->navigate(QUrl(QString::fromUtf8(row.url)), row.type, row.mainFrame, false), row.answer);
        settle();
        EXPECT_EQ(actions.size(), row.webAction ? 1 : 0);
        EXPECT_EQ(opened, row.openedOutside ? QStringList{QString::fromUtf8(row.openedOutside)} : QStringList());
        // Only main-frame web pages are the ad's pages.
        const QUrl url(QString::fromUtf8(row.url));
        if (row.answer && url.scheme().startsWith(QLatin1String("http")))
            EXPECT_EQ(VODAdURLStash::viewForURL(url).data() == view.get(), row.mainFrame);
    }
}

TEST_F(RouterOutcomes, MessagesFromFramesOnlyWhereTheDelegateTakesThem)
{
    auto view = std::make_unique<VODWebView>(QRectF(0, 0, 320, 50));
    FakeWebView* page = fakes.last();
    VODWebViewDelegateImpl router;
    view->setDelegate(&router);
    const QUrl message(QStringLiteral("vmsg://ad/ping?n=1"));
    page->navigate(message, 5, false, false);
    settle();
    EXPECT_FALSE(others.contains(QStringLiteral("ping"))) << "a frame's message reaches nobody";
    // The core page's delegate takes its answers from iframes.
    router.setAcceptsMessagesFromSubFrames(true);
    page->navigate(message, 5, false, false);
    settle();
    EXPECT_EQ(others.count(QStringLiteral("ping")), 1);
    // A view of other sites takes no message at all, from any frame.
    router.setAcceptsPageMessages(false);
    actions.clear();
    page->navigate(message, 0, true, false);
    settle();
    EXPECT_EQ(others.count(QStringLiteral("ping")), 1);
    EXPECT_TRUE(actions.isEmpty());
}

TEST_F(RouterOutcomes, TheToolbarSentinelOpensOnlyFromTheDebugAlertAndOnce)
{
    auto view = std::make_unique<VODWebView>(QRectF(0, 0, 320, 50));
    FakeWebView* page = fakes.last();
    VODWebViewDelegateImpl router;
    view->setDelegate(&router);
    // The page outlives the test in the reuse cache, whose emptying runs
    // scripts too: the count lives as long as the handler.
    const auto bodyReads = std::make_shared<int>(0);
    page->setScriptHandler([bodyReads](const QString& script) {
        if (script.contains(QLatin1String("innerHTML")))
            ++*bodyReads;
        return QVariant(QStringLiteral("<p>ad</p>"));
    });
    const QUrl sentinel(VODWebView::publisherToolbarSentinelURLString());
    EXPECT_FALSE(page->navigate(sentinel, 5, true, false));
    page->flushScripts();
    EXPECT_EQ(*bodyReads, 0) << "a page cannot open the toolbar by itself";
    // The alert's button arms one navigation.
    platform::AlertView alert(QStringLiteral("Debug"), QString(), nullptr, QStringLiteral("Cancel"),
                              {QStringLiteral("Publisher Toolbar")});
    view->alertViewClickedButtonAtIndex(alert, 1);
    page->flushScripts();
    EXPECT_EQ(*bodyReads, 1);
    EXPECT_FALSE(page->navigate(sentinel, 5, true, false));
    page->flushScripts();
    EXPECT_EQ(*bodyReads, 1) << "the arming is spent";
}

// A handler that counts the messages it ran.
class Counting : public VODVMSGHandler {
    Q_OBJECT
public:
    explicit Counting(int* runs) : VODVMSGHandler({{QStringLiteral("ping"), "ping"}}), runs_(runs) {}
    Q_INVOKABLE void ping(const QVariantMap&) { ++*runs_; }

private:
    int* runs_;
};

TEST_F(RouterOutcomes, HandlersStopWhenTheViewOrTheDelegateWentAway)
{
    int runs = 0;
    {
        auto view = std::make_unique<VODWebView>(QRectF(0, 0, 320, 50));
        VODWebViewDelegateImpl router;
        router.addVMSGHandler(std::make_shared<Counting>(&runs));
        view->setDelegate(&router);
        fakes.last()->navigate(QUrl(QStringLiteral("vmsg://ad/ping")), 0, true, false);
        view.reset(); // before any handler ran
        settle();
    }
    EXPECT_EQ(runs, 0);
    others.clear();
    auto view = std::make_unique<VODWebView>(QRectF(0, 0, 320, 50));
    {
        VODWebViewDelegateImpl router;
        router.addVMSGHandler(std::make_shared<Counting>(&runs));
        view->setDelegate(&router);
        fakes.last()->navigate(QUrl(QStringLiteral("vmsg://ad/ping")), 0, true, false);
    }
    settle();
    EXPECT_EQ(runs, 0);
    EXPECT_FALSE(others.contains(QStringLiteral("ping"))) << "nor is the message posted as unhandled";
    // With both alive it runs.
    VODWebViewDelegateImpl router;
    router.addVMSGHandler(std::make_shared<Counting>(&runs));
    view->setDelegate(&router);
    fakes.last()->navigate(QUrl(QStringLiteral("vmsg://ad/ping")), 0, true, false);
    settle();
    EXPECT_EQ(runs, 1);
}

// ------------------------------------------------------------ click rule

class ClickRule : public Outside {
protected:
    void SetUp() override
    {
        Outside::SetUp();
        platform::MonotonicClock::setShared(&clock);
        slot = std::make_unique<CountingSlot>();
        page = fakes.last();
        slot->setLoadingAd(std::make_shared<VODAd>());
        slot->didLoadAdHTMLInWebView(); // loaded now
        slot->setState(kVODSlotStateAdReady);
        delegate = slot->webViewDelegate();
    }
    void TearDown() override
    {
        slot.reset();
        platform::MonotonicClock::setShared(nullptr);
        Outside::TearDown();
    }

    platform::FakeMonotonicClock clock;
    std::unique_ptr<CountingSlot> slot;
    FakeWebView* page = nullptr;
    VODBannerWebViewDelegate* delegate = nullptr;
};

TEST_F(ClickRule, StateTimeTypeAndTouch)
{
    struct Row {
        int state;
        double secondsSinceLoad;
        int type;
        bool touched;
        bool click;
    };
    const Row table[] = {
        {6, 0.2, 0, true, true},   {6, 0.15, 0, true, true},  {6, 0.1, 0, true, false},
        {6, 0.2, 0, false, false}, {6, 0.2, 2, true, false},  {6, 0.2, 3, true, false},
        {6, 0.2, 1, true, true},   {6, 0.2, 5, true, true},   {0, 0.2, 0, true, true},
        {2, 0.2, 0, true, true},   {7, 0.2, 0, true, true},   {1, 0.2, 0, true, false},
        {5, 0.2, 0, true, false},  {4, 0.2, 0, true, true},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(::testing::Message() << "state " << row.state << " after " << row.secondsSinceLoad << " s type "
                                          << row.type << (row.touched ? " touched" : ""));
        clock.set(1000);
        slot->didLoadAdHTMLInWebView();
        clock.advance(row.secondsSinceLoad);
        slot->setState(row.state);
        slot->webView()->setTouched(row.touched);
        EXPECT_EQ(delegate->isClick(row.type), row.click);
    }
}

TEST_F(ClickRule, AClickOpensAWebPageOutsideAndCountsOnce)
{
    clock.advance(1);
    slot->webView()->setTouched(true);
    EXPECT_FALSE(page->navigate(QUrl(QStringLiteral("https://landing.example/p")), 0, true, false));
    settle();
    EXPECT_EQ(slot->clicks, 1);
    EXPECT_EQ(opened, QStringList{QStringLiteral("https://landing.example/p")});
    // Clicks on what the desktop may not open count nothing and open nothing.
    for (const char* url : {"javascript:alert(1)", "data:text/html,x", "blob:https://a.example/1",
                            "made-up://x", "file:///etc/passwd", "vmsg://ad/log?string=x"}) {
        EXPECT_FALSE(page->navigate(QUrl(QString::fromUtf8(url)), 0, true, false)) << url;
    }
    settle();
    EXPECT_EQ(slot->clicks, 1);
    EXPECT_EQ(opened.size(), 1);
    // A frame inside the ad makes no click: its page just loads there.
    EXPECT_TRUE(page->navigate(QUrl(QStringLiteral("https://frame.example/x")), 0, false, false));
    settle();
    EXPECT_EQ(slot->clicks, 1);
}

TEST_F(ClickRule, OpenMessagesOfUnopenableURLsCountNothing)
{
    clock.advance(1);
    for (const char* u : {"javascript%3Aalert(1)", "file%3A%2F%2F%2Fetc%2Fpasswd", "made-up%3A%2F%2Fx"}) {
        for (const char* a : {"app", "call", "teleport"}) {
            page->navigate(QUrl(QStringLiteral("vmsg://ad/open?a=%1&u=%2").arg(QLatin1String(a), QLatin1String(u))), 0,
                           true, false);
        }
    }
    settle();
    EXPECT_EQ(slot->clicks, 0);
    EXPECT_EQ(slot->pings, 0);
    EXPECT_TRUE(opened.isEmpty());
    page->navigate(QUrl(QStringLiteral("vmsg://ad/open?a=app&u=tel%3A5551234")), 0, true, false);
    settle();
    EXPECT_EQ(slot->clicks, 1);
    EXPECT_EQ(opened, QStringList{QStringLiteral("tel:5551234")});
}

} // namespace

#include "RouterOutcomesTest.moc"
