// The opener of click actions over the scripted web view: what each "open"
// message ends in, the allow-list and the click rule, composers, the
// calendar editor and store sheets.
#include "ClicksSupport.h"

#include "ads/core/NSTimer+VODWeakTargetAdditions.h"
#include "ads/core/VODAd.h"
#include "ads/core/VODApplication.h"
#include "ads/core/VODSDKCoreController.h"
#include "ads/core/VODSDKCoreWebView.h"
#include "ads/mediation/VODInAppPurchase.h"
#include "ads/web/VODBannerWebViewDelegate.h"
#include "ads/web/VODBrowserViewController.h"
#include "ads/web/VODOpener.h"
#include "ads/web/VODOpenerVMSGHandler.h"
#include "ads/web/VODWebAppViewController.h"
#include "ads/web/VODWebView.h"

#include "platform/foundation/CalendarStore.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Payments.h"
#include "platform/ui/Composers.h"
#include "platform/ui/EventEditViewController.h"
#include "platform/ui/StoreProductViewController.h"
#include "platform/web/FakeWebView.h"

#include "tests/ads_web/WebTestSupport.h"

#include <gtest/gtest.h>

#include <QUrlQuery>

namespace {

using clicks::CountingSlot;
using platform::FakeWebView;

// Records every purchase an ad hands over.
struct Purchases : VODInAppPurchaseDelegate {
    QList<std::shared_ptr<VODInAppPurchase>> received;
    void didReceiveInAppPurchase(const std::shared_ptr<VODInAppPurchase>& p) override { received << p; }
};

// The slot delegate, whose only job here is to name the Purchases as the in-app purchase delegate.
struct Owner : VODSlotDelegate {
    Purchases* purchases = nullptr;
    VODInAppPurchaseDelegate* inAppPurchaseDelegate() const override { return purchases; }
};

// A banner's slot whose web view shows in the root screen of a shown
// window; its delegate's opener serves the clicks.
class OpenerFixture : public ::testing::Test {
protected:
    // Singletons and the web view cache are emptied first; then a slot gets a loaded ad, its web
    // view is placed in the root screen, and its opener is wired to the root controller and that
    // view before the message handler is built on it.
    void SetUp() override
    {
        emptyWebViewCache();
        VODSDKCoreController::resetSharedInstance();
        VODPaymentTransactionObserver::resetSharedInstance();
        slot = std::make_unique<CountingSlot>();
        owner.purchases = &purchases;
        slot->setSlotDelegate(&owner);
        ad = std::make_shared<VODAd>();
        // Loads the ad so the slot has a web view to return below.
        slot->finishedLoadingAdResponse(ad);
        view = slot->webView();
        // The cast works because the fakes member, alive for the whole fixture, makes every web
        // view a FakeWebView.
        page = qobject_cast<FakeWebView*>(view->webView());
        screen.root->view()->addSubview(view);
        view->setViewController(screen.root);
        opener = slot->webViewDelegate()->opener();
        // Without a controller, the opener has nowhere to present screens and sheets.
        opener->setViewController(screen.root);
        opener->setWebView(view);
        handler = std::make_unique<VODOpenerVMSGHandler>(opener);
        VODMacros::setLogChecker(log);
    }
    void TearDown() override
    {
        VODMacros::setLogChecker(nullptr);
        // The handler was built on the opener reached through the slot, so it goes before the
        // slot.
        handler.reset();
        slot.reset();
        // Runs events posted while the slot went down, before the core controller is reset.
        testsupport::flushEvents();
        VODSDKCoreController::resetSharedInstance();
        emptyWebViewCache();
    }
    // Sends an open message as the page would, returning the handler's verdict.
    bool open(const QString& query) { return handler->handleRequest(QUrl("vmsg://ad/open?" + query), view); }
    // The scripts the SDK's core page was given.
    QStringList corePageScripts() const
    {
        // An empty list if no core page is active or it is not a fake web view.
        std::shared_ptr<VODSDKCoreWebView> core = VODSDKCoreController::sharedInstance().activeSDKCoreWebView();
        auto* fake = core && core->webView() ? qobject_cast<FakeWebView*>(core->webView()->webView()) : nullptr;
        return fake ? fake->evaluatedScripts() : QStringList();
    }

    FakeWebView::FactoryScope fakes;
    clicks::Desktop desktop;
    clicks::Screen screen;
    Purchases purchases;
    Owner owner;
    std::unique_ptr<CountingSlot> slot;
    std::shared_ptr<VODAd> ad;
    VODWebView* view = nullptr;
    FakeWebView* page = nullptr;
    VODOpener* opener = nullptr;
    std::unique_ptr<VODOpenerVMSGHandler> handler;
    std::shared_ptr<clicks::PublisherLog> log = std::make_shared<clicks::PublisherLog>();
};

// ------------------------------------------------- "open" and what it ends in

struct OpenCase {
    const char* name;
    QString query;
    // Whether a fake store offering product "42" exists for the case.
    enum Store { NoStore, StoreWithSheets } store = NoStore;
    // Empty when the root controller stays on top.
    QString presented;   // class name of the screen put up, if any
    QString loaded;      // what that screen's page loads (URL or HTML)
    // Compared with the supportedOrientations of a browser or web app screen; 0 where no such
    // screen shows.
    int orientation = 0; // of that screen
    QList<QUrl> opened;  // outside the app
    // Expected counts on the CountingSlot after the message.
    int pings = 0, leaves = 0;
};

// Lets gtest print a case by its name.
void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }

class OpenSubActions : public OpenerFixture, public ::testing::WithParamInterface<OpenCase> {};

// Each open message ends in exactly one place, either a screen on top of the root or a URL handed
// to the desktop, with the expected ping and leave counts.
TEST_P(OpenSubActions, EachEndsInItsScreenOrOutsideAndCountsOnce)
{
    const OpenCase& c = GetParam();
    // Lives only for this case; with NoStore there is no store at all.
    std::unique_ptr<platform::FakeStore> store;
    if (c.store == OpenCase::StoreWithSheets) {
        store = std::make_unique<platform::FakeStore>();
        store->addProduct({QStringLiteral("42"), QStringLiteral("Clock Pro"), QStringLiteral("1.99")});
    }
    // The handler accepts every message in this table, including those that end up opening
    // nothing.
    EXPECT_TRUE(open(c.query));
    // A sheet shows once its product has loaded.
    if (!c.presented.isEmpty())
        ASSERT_TRUE(testsupport::waitUntil([&] { return screen.top() != screen.root.data(); }));
    // Waits for pending work so that late opens or presentations show in the checks.
    ASSERT_TRUE(testsupport::waitUntilQuiet());

    platform::ViewController* top = screen.top();
    // The class name of the top screen, or empty when the root is still on top.
    const QString presented = top == screen.root.data() ? QString() : QString(top->metaObject()->className());
    EXPECT_EQ(presented, c.presented);
    EXPECT_EQ(desktop.opened, c.opened);
    EXPECT_EQ(slot->pings, c.pings);
    EXPECT_EQ(slot->leaves, c.leaves);
    // The opener reports leaving the app exactly when the slot counted a leave.
    EXPECT_EQ(opener->didOpenAnotherApplication(), c.leaves > 0);
    if (auto* browser = qobject_cast<VODBrowserViewController*>(top)) {
        auto* landing = qobject_cast<FakeWebView*>(browser->webView()->webView());
        EXPECT_EQ(landing->loadedURLs(), QList<QUrl>{QUrl(c.loaded)});
        EXPECT_EQ(browser->supportedOrientations(), c.orientation);
    }
    if (auto* webApp = qobject_cast<VODWebAppViewController*>(top)) {
        auto* content = qobject_cast<FakeWebView*>(webApp->webView()->webView());
        // "own web view" marks the expand case, where the web app reuses the banner's own view
        // instead of loading content.
        if (c.loaded == "own web view") {
            EXPECT_EQ(webApp->webView(), view);
            EXPECT_TRUE(webApp->useCustomClose());
        } else if (c.loaded.startsWith("<")) {
            EXPECT_EQ(content->loadedHTML(), c.loaded);
        } else {
            EXPECT_EQ(content->loadedURLs(), QList<QUrl>{QUrl(c.loaded)});
        }
        EXPECT_EQ(webApp->supportedOrientations(), c.orientation);
    }
    if (auto* sheet = qobject_cast<platform::StoreProductViewController*>(top)) {
        // A sheet can be on screen before its product loads, so the check waits for the load.
        ASSERT_TRUE(testsupport::waitUntil([&] { return sheet->isLoaded(); }));
        EXPECT_EQ(sheet->product()->productIdentifier, c.loaded);
    }
}

const QString kLanding = QStringLiteral("https%3A%2F%2Flanding.test%2Fx");

// Messages with u but an app, call, missing or unknown action all hand u to the desktop with one
// ping and one leave; "a=app" without u opens nothing; a known store product shows a sheet, while
// an unknown product or no store falls back to opening u outside; a quantity of 11 is outside 1 to
// 10, so no purchase is counted.
INSTANTIATE_TEST_SUITE_P(
    Opener, OpenSubActions,
    ::testing::Values(
        OpenCase{"browser", "a=browser&u=" + kLanding, OpenCase::NoStore, "VODBrowserViewController",
                 "https://landing.test/x", 1, {}, 1, 0},
        OpenCase{"videoInLandscape", "a=video&o=l&u=" + kLanding, OpenCase::NoStore, "VODBrowserViewController",
                 "https://landing.test/x", 3, {}, 1, 0},
        OpenCase{"webAppOnAURL", "a=webapp&o=p&u=https%3A%2F%2Fapp.test%2F", OpenCase::NoStore,
                 "VODWebAppViewController", "https://app.test/", 2, {}, 1, 0},
        OpenCase{"webAppOnHTML", "a=webapp&html=%3Cp%3Ehi%3C%2Fp%3E", OpenCase::NoStore, "VODWebAppViewController",
                 "<p>hi</p>", 1, {}, 1, 0},
        OpenCase{"expand", "a=expand&custom_close=1", OpenCase::NoStore, "VODWebAppViewController", "own web view", 1,
                 {}, 1, 0},
        OpenCase{"app", "a=app&u=tel%3A%2B15551234", OpenCase::NoStore, "", "", 0, {QUrl("tel:+15551234")}, 1, 1},
        OpenCase{"call", "a=call&u=tel%3A1", OpenCase::NoStore, "", "", 0, {QUrl("tel:1")}, 1, 1},
        OpenCase{"noAction", "u=tel%3A2", OpenCase::NoStore, "", "", 0, {QUrl("tel:2")}, 1, 1},
        OpenCase{"unknownAction", "a=teleport&u=tel%3A3", OpenCase::NoStore, "", "", 0, {QUrl("tel:3")}, 1, 1},
        OpenCase{"nothingToOpen", "a=app", OpenCase::NoStore, "", "", 0, {}, 0, 0},
        OpenCase{"storeSheetAtOnce", "a=in_app_store&product_id=42&wait_for_fetch=false&u=https%3A%2F%2Fstore.test%2F42",
                 OpenCase::StoreWithSheets, "platform::StoreProductViewController", "42", 0, {}, 1, 0},
        OpenCase{"storeSheetOnceLoaded", "a=in_app_store&product_id=42&u=https%3A%2F%2Fstore.test%2F42",
                 OpenCase::StoreWithSheets, "platform::StoreProductViewController", "42", 0, {}, 1, 0},
        OpenCase{"unknownProductFallsBack", "a=in_app_store&product_id=7&u=https%3A%2F%2Fstore.test%2F7",
                 OpenCase::StoreWithSheets, "", "", 0, {QUrl("https://store.test/7")}, 1, 1},
        OpenCase{"noStoreFallsBack", "a=in_app_store&product_id=42&u=https%3A%2F%2Fstore.test%2F42", OpenCase::NoStore,
                 "", "", 0, {QUrl("https://store.test/42")}, 1, 1},
        OpenCase{"purchase", "a=in_app_purchase&product_id=p1&quantity=2", OpenCase::NoStore, "", "", 0, {}, 1, 0},
        OpenCase{"purchaseOfEleven", "a=in_app_purchase&product_id=p1&quantity=11", OpenCase::NoStore, "", "", 0, {}, 0,
                 0}),
    [](const ::testing::TestParamInfo<OpenCase>& info) { return std::string(info.param.name); });

// A purchase message becomes a purchase for the slot delegate's in-app purchase delegate, pings
// once, and takes down the full-screen ad the opener was serving.
TEST_F(OpenerFixture, APurchaseGoesToTheSlotsDelegateAndClosesAFullScreenAd)
{
    auto* full = new VODViewController;
    full->setSlot(slot.get());
    full->presentFromViewController(screen.root);
    opener->setViewController(full);
    // report_urls holds two URLs separated by a newline and a space; they arrive as two clean
    // templates.
    EXPECT_TRUE(open("a=in_app_purchase&product_id=gems&quantity=3&report_urls=http%3A%2F%2Fr.test%2Fa%0A%20http%3A%2F%2Fr.test%2Fb"));
    ASSERT_EQ(purchases.received.size(), 1);
    const auto& p = purchases.received.first();
    EXPECT_EQ(p->productID(), "gems");
    EXPECT_EQ(p->quantity(), 3);
    EXPECT_EQ(p->reportingURLStringFormats(), (QStringList{"http://r.test/a", "http://r.test/b"}));
    EXPECT_EQ(slot->pings, 1);
    // The full-screen ad is no longer presented once the purchase is handed over.
    EXPECT_FALSE(full->wasPresentedFromViewController());
}

// ----------------------------------------------------- what never opens

TEST_F(OpenerFixture, URLsTheDesktopMayNotOpenReachNothingAndCountNothing)
{
    // Each URL is tried through the app, browser and web app actions, and none of them opens
    // anything.
    const QStringList refused{"javascript:alert(1)", "data:text/html,hi", "file:///etc/passwd",
                              "blob:https://ad.test/1", "foo:bar"};
    for (const QString& url : refused) {
        SCOPED_TRACE(qPrintable(url));
        open("a=app&u=" + QUrl::toPercentEncoding(url));
        // openApp refuses the URL directly too, returning false.
        EXPECT_FALSE(opener->openApp(QUrl(url)));
        // Nor in the in-app browser or a web app.
        open("a=browser&u=" + QUrl::toPercentEncoding(url));
        open("a=webapp&u=" + QUrl::toPercentEncoding(url));
    }
    ASSERT_TRUE(testsupport::waitUntilQuiet());
    EXPECT_TRUE(desktop.opened.isEmpty());
    EXPECT_EQ(screen.top(), screen.root.data());
    EXPECT_EQ(slot->pings, 0);
    EXPECT_EQ(slot->clicks, 0);
    EXPECT_EQ(slot->leaves, 0);
    EXPECT_EQ(slot->leavesDueToClick, 0);
    EXPECT_FALSE(opener->didOpenAnotherApplication());
    // The ad's statistics get no pclb entry for any refused URL.
    EXPECT_FALSE(ad->statistics()->objectForKey("pclb").isValid());
    // The refusals are written to the publisher log.
    EXPECT_TRUE(log->has("Refused"));
    // A web page outside is fine.
    EXPECT_TRUE(opener->openApp(QUrl("https://landing.test/")));
    // The desktop open happens asynchronously, so the test waits for it.
    ASSERT_TRUE(testsupport::waitUntil([&] { return desktop.opened.size() == 1; }));
    EXPECT_EQ(slot->leaves, 1);
}

// With auto-click protection on, an open before any touch is blocked and reported to the core page
// with the debug dialog text and the target; after a touch the same open runs.
TEST_F(OpenerFixture, WithProtectionNoClickOpensBeforeATouchAndTheCorePageHearsOfIt)
{
    opener->setAutoClickProtected(true);
    // This text must appear in the blocked-navigation report.
    view->setAdDebugDialog(QStringLiteral("creative 17"));
    const QString message = "vmsg://ad/open?a=browser&u=" + kLanding;
    // The web view never navigates to a vmsg URL itself; the message is handled or blocked
    // instead.
    EXPECT_FALSE(page->navigate(QUrl(message), platform::WebViewNavigationTypeLinkClicked));
    ASSERT_TRUE(testsupport::waitUntil([&] { return corePageScripts().join("").contains("navigationBlocked"); }));
    const QString report = corePageScripts().filter("navigationBlocked").first();
    EXPECT_TRUE(report.contains("creative 17")) << qPrintable(report);
    EXPECT_TRUE(report.contains("landing.test")) << qPrintable(report);
    ASSERT_TRUE(testsupport::waitUntilQuiet());
    EXPECT_EQ(screen.top(), screen.root.data());
    EXPECT_EQ(slot->pings, 0);

    // After the first touch every action runs.
    page->touch();
    // The same message after the touch opens the browser, and no second blocked report is sent.
    EXPECT_FALSE(page->navigate(QUrl(message), platform::WebViewNavigationTypeLinkClicked));
    ASSERT_TRUE(testsupport::waitUntil([&] { return qobject_cast<VODBrowserViewController*>(screen.top()); }));
    EXPECT_EQ(corePageScripts().filter("navigationBlocked").size(), 1);
    EXPECT_EQ(slot->pings, 1);
}

// An expand message from a full-screen ad leaves it on top, keeps the view in the root screen and
// counts nothing.
TEST_F(OpenerFixture, AFullScreenAdDoesNotExpandAgain)
{
    auto* full = new VODViewController;
    full->presentFromViewController(screen.root);
    opener->setViewController(full);
    open("a=expand");
    EXPECT_EQ(screen.top(), full);
    EXPECT_EQ(view->parentWidget(), static_cast<QWidget*>(screen.root->view()));
    EXPECT_EQ(slot->pings, 0);
}

// ------------------------------------------------------------ composers

TEST_F(OpenerFixture, AMailLinkFillsTheSheetWhichHandsAnEncodedDraftToTheDesktop)
{
    // The subject decodes to "Hi &body=evil", which must stay one subject and not start a body
    // field; cc is a comma-separated list.
    const QUrl mail(QStringLiteral(
        "mailto:ads%40example.com?Subject=Hi%20%26body%3Devil&body=Line%201%0ALine%202&cc=a@x.test,b@x.test&bcc=c@x.test"));
    opener->openEmailComposer(mail);
    auto* sheet = qobject_cast<platform::MailComposeViewController*>(screen.top());
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->toRecipients(), QStringList{"ads@example.com"});
    EXPECT_EQ(sheet->ccRecipients(), (QStringList{"a@x.test", "b@x.test"}));
    EXPECT_EQ(sheet->bccRecipients(), QStringList{"c@x.test"});
    EXPECT_EQ(sheet->subject(), "Hi &body=evil");
    EXPECT_EQ(sheet->messageBody(), "Line 1\nLine 2");
    // Counted as leaving the app, once.
    EXPECT_EQ(slot->pings, 1);
    EXPECT_TRUE(desktop.opened.isEmpty());

    QPointer<platform::MailComposeViewController> gone(sheet);
    // Sends the draft to the desktop as a mailto URL and closes the sheet.
    sheet->openInMailApp();
    ASSERT_EQ(desktop.opened.size(), 1);
    const QUrl draft = desktop.opened.first();
    EXPECT_EQ(draft.scheme(), "mailto");
    // The recipient is read after decoding the path.
    EXPECT_EQ(QUrl::fromPercentEncoding(draft.path().toUtf8()), "ads@example.com");
    const QUrlQuery query(draft);
    // Every part stays itself: the subject's text starts no field.
    EXPECT_EQ(query.queryItemValue("subject", QUrl::FullyDecoded), "Hi &body=evil");
    EXPECT_EQ(query.queryItemValue("body", QUrl::FullyDecoded), "Line 1\nLine 2");
    EXPECT_EQ(query.queryItemValue("cc", QUrl::FullyDecoded), "a@x.test,b@x.test");
    // The subject's "&body=" did not add a second body item.
    EXPECT_EQ(query.allQueryItemValues("body").size(), 1);
    // The sheet goes.
    EXPECT_TRUE(clicks::goneSoon(gone));
    EXPECT_EQ(screen.top(), screen.root.data());

    // A bare address fills only the recipient.
    opener->openEmailComposer(QUrl(QStringLiteral("mailto:someone@example.com")));
    sheet = qobject_cast<platform::MailComposeViewController*>(screen.top());
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->toRecipients(), QStringList{"someone@example.com"});
    EXPECT_TRUE(sheet->subject().isEmpty());
    EXPECT_TRUE(sheet->messageBody().isEmpty());
    gone = sheet;
    // Cancelling closes the sheet without sending anything to the desktop.
    sheet->cancel();
    EXPECT_TRUE(clicks::goneSoon(gone));
    EXPECT_EQ(desktop.opened.size(), 1);
}

// An SMS link shows nothing, counts nothing and opens nothing outside.
TEST_F(OpenerFixture, TextMessagesAreNotAvailableOnADesktop)
{
    opener->openSmsComposer(QUrl(QStringLiteral("sms:5551234?body=hi")));
    EXPECT_EQ(screen.top(), screen.root.data());
    EXPECT_EQ(slot->pings, 0);
    EXPECT_TRUE(desktop.opened.isEmpty());
}

// A composer opened for a full-screen ad that is not yet shown waits and is presented once the ad
// appears; if the ad goes, whether before or after appearing, the sheet goes too.
TEST_F(OpenerFixture, AComposerWaitsForTheAdScreenAndNotForAGoneOne)
{
    // A full-screen ad that has yet to appear.
    QPointer<VODViewController> full = new VODViewController;
    opener->setViewController(full);
    opener->openEmailComposer(QUrl(QStringLiteral("mailto:a@x.test")));
    // While waiting, the sheet is a child of the opener and has no presenting controller.
    QPointer<platform::MailComposeViewController> sheet = opener->findChild<platform::MailComposeViewController*>();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->presentingViewController(), nullptr);
    full->presentFromViewController(screen.root);
    ASSERT_TRUE(testsupport::waitUntil([&] { return sheet && sheet->presentingViewController() == full.data(); }));
    // Gives up the screen, so both the ad and the sheet on it are deleted.
    full->relinquishScreen();
    ASSERT_TRUE(clicks::goneSoon(full));
    EXPECT_TRUE(clicks::goneSoon(sheet));

    // The screen goes before it appears: the waiting sheet goes too.
    full = new VODViewController;
    opener->setViewController(full);
    opener->openEmailComposer(QUrl(QStringLiteral("mailto:b@x.test")));
    sheet = opener->findChild<platform::MailComposeViewController*>();
    ASSERT_NE(sheet, nullptr);
    // Deleted before it was ever presented; the waiting sheet is dropped as well.
    delete full.data();
    EXPECT_TRUE(clicks::goneSoon(sheet));
}

// A waiting composer retries on a repeating timer, gives up after 10 seconds, is replaced by a
// newer sheet, and stops retrying when its screen or itself is gone.
TEST_F(OpenerFixture, AWaitingComposerGivesUpAfterTenSecondsAndEndsWhenItOrItsScreenIsGone)
{
    // The retries are fired by hand; nothing waits for their time to come.
    QPointer<VODViewController> full = new VODViewController;
    opener->setViewController(full);
    // Opens a composer for one address and finds that address's sheet among the opener's children,
    // checking that a retry timer is running.
    auto waitingSheet = [&](const QString& to) {
        opener->openEmailComposer(QUrl(QStringLiteral("mailto:") + to));
        QPointer<platform::MailComposeViewController> found;
        for (auto* sheet : opener->findChildren<platform::MailComposeViewController*>())
            if (sheet->toRecipients() == QStringList{to})
                found = sheet;
        EXPECT_NE(found, nullptr) << qPrintable(to);
        EXPECT_TRUE(opener->composerPresentationTimer() && opener->composerPresentationTimer()->isValid());
        return found;
    };

    // A retry every 0.25 s; the one at 10 s is the last.
    QPointer<platform::MailComposeViewController> sheet = waitingSheet(QStringLiteral("a@x.test"));
    std::shared_ptr<VODTimer> timer = opener->composerPresentationTimer();
    ASSERT_TRUE(timer && timer->repeats());
    EXPECT_DOUBLE_EQ(timer->timeInterval(), 0.25);
    int retries = 0;
    // The bound of 1000 ends the loop if the timer never stops.
    while (timer->isValid() && retries < 1000) {
        EXPECT_FALSE(sheet.isNull()) << "gave up after " << retries;
        timer->fire();
        ++retries;
    }
    // 40 retries at 0.25 s make the 10 seconds.
    EXPECT_DOUBLE_EQ(retries * timer->timeInterval(), 10.0);
    // After giving up, the sheet is dropped and never presented.
    EXPECT_TRUE(clicks::goneSoon(sheet));
    EXPECT_EQ(full->presentedViewController(), nullptr);

    // A newer sheet takes the place of the waiting one.
    QPointer<platform::MailComposeViewController> older = waitingSheet(QStringLiteral("b@x.test"));
    sheet = waitingSheet(QStringLiteral("c@x.test"));
    // Opening a second composer drops the first, still-waiting sheet.
    EXPECT_TRUE(clicks::goneSoon(older));
    ASSERT_FALSE(sheet.isNull());

    // The screen goes: the next retry drops the sheet and ends.
    timer = opener->composerPresentationTimer();
    // A retry while the screen still exists but is not yet shown leaves the timer running.
    timer->fire();
    delete full.data();
    // The first retry after the screen is gone invalidates the timer.
    timer->fire();
    EXPECT_FALSE(timer->isValid());
    EXPECT_TRUE(clicks::goneSoon(sheet));

    // The sheet goes: the next retry ends without presenting anything.
    full = new VODViewController;
    opener->setViewController(full);
    sheet = waitingSheet(QStringLiteral("d@x.test"));
    timer = opener->composerPresentationTimer();
    // The waiting sheet itself is deleted before the retry.
    delete sheet.data();
    timer->fire();
    EXPECT_FALSE(timer->isValid());
    EXPECT_EQ(full->presentedViewController(), nullptr);
    // Never presented, so the test deletes it itself.
    delete full.data();
}

// ------------------------------------------------------------- calendar

class CalendarEditor : public OpenerFixture {
protected:
    // The opener reaches calendars through the shared event store, so the fake one is installed
    // for the test and removed before the base TearDown.
    void SetUp() override
    {
        OpenerFixture::SetUp();
        platform::EventStore::setShared(&events);
    }
    void TearDown() override
    {
        platform::EventStore::setShared(nullptr);
        OpenerFixture::TearDown();
    }
    // The editor checks below show description as its title and summary as its notes; the start,
    // 10:00 at +02:00, is 08:00 UTC.
    static QVariantMap event()
    {
        return {{"start", "2014-05-01T10:00:00+02:00"},
                {"end", "2014-05-01T11:00:00+02:00"},
                {"summary", "Bring the ad"},
                {"description", "Clock sale"},
                {"location", "Main Street"}};
    }
    platform::FakeEventStore events;
};

// The editor shows only for a touched ad with a controller and granted access, and bad event data
// is rejected before access is even asked.
TEST_F(CalendarEditor, OpensOnlyUnderTheClickRuleWithAControllerAndAccess)
{
    // Protected and not touched: no editor and no question.
    opener->setAutoClickProtected(true);
    opener->openCalendarWithDictionary(event());
    ASSERT_TRUE(testsupport::waitUntilQuiet());
    EXPECT_EQ(events.accessRequests(), 0);
    EXPECT_EQ(screen.top(), screen.root.data());

    // Touched, but nowhere to show it.
    view->setTouched(true);
    opener->setViewController(nullptr);
    opener->openCalendarWithDictionary(event());
    ASSERT_TRUE(testsupport::waitUntilQuiet());
    EXPECT_EQ(events.accessRequests(), 0);

    // Access refused: the ad's page hears it, and no editor shows.
    opener->setViewController(screen.root);
    events.setGrantsAccess(false);
    // Cleared so the wait below sees only the script sent for this refusal.
    page->clearEvaluatedScripts();
    opener->openCalendarWithDictionary(event());
    ASSERT_TRUE(testsupport::waitUntil([&] { return page->evaluatedScripts().join("").contains("onCalendarEventCanceled"); }));
    ASSERT_TRUE(testsupport::waitUntilQuiet());
    EXPECT_EQ(screen.top(), screen.root.data());

    // Granted: the editor shows the event.
    events.setGrantsAccess(true);
    opener->openCalendarWithDictionary(event());
    ASSERT_TRUE(testsupport::waitUntil([&] { return qobject_cast<platform::EventEditViewController*>(screen.top()); }));
    const platform::CalendarEvent shown = qobject_cast<platform::EventEditViewController*>(screen.top())->event();
    EXPECT_EQ(shown.title, "Clock sale");
    EXPECT_EQ(shown.notes, "Bring the ad");
    EXPECT_EQ(shown.location, "Main Street");
    EXPECT_EQ(shown.startDate.toUTC(), QDateTime(QDate(2014, 5, 1), QTime(8, 0), Qt::UTC));
    // Nothing is counted for it.
    EXPECT_EQ(slot->pings, 0);

    // Parameters that make no event open nothing.
    QVariantMap broken = event();
    // An end before the start makes the event invalid.
    broken.insert("end", "2014-05-01T09:00:00+02:00");
    // The open editor is cancelled first, so the next attempt starts from the root screen.
    qobject_cast<platform::EventEditViewController*>(screen.top())->cancel();
    const int asked = events.accessRequests();
    opener->openCalendarWithDictionary(broken);
    ASSERT_TRUE(testsupport::waitUntilQuiet());
    // No new access request, so invalid data is rejected before access is asked.
    EXPECT_EQ(events.accessRequests(), asked);
}

// --------------------------------------------------------- store sheets

class StoreSheets : public OpenerFixture {
protected:
    // Two products the sheets can load, and an application cache that holds one sheet.
    void SetUp() override
    {
        OpenerFixture::SetUp();
        store.addProduct({QStringLiteral("42"), QStringLiteral("Clock Pro"), QStringLiteral("1.99")});
        store.addProduct({QStringLiteral("43"), QStringLiteral("Clock Max"), QStringLiteral("2.99")});
        VODApplication::sharedApplication().setDiscardableStoreProductViewControllerAppCacheMaxSize(1);
    }
    void TearDown() override
    {
        // Size 0 switches the cache off and drops what it holds; setting 1 again starts the next
        // test with an empty cache.
        VODApplication::sharedApplication().setDiscardableStoreProductViewControllerAppCacheMaxSize(0);
        VODApplication::sharedApplication().setDiscardableStoreProductViewControllerAppCacheMaxSize(1);
        OpenerFixture::TearDown();
    }
    platform::FakeStore store;
};

// A sheet fetched by one opener is loaded once, returned again for the same product, and handed to
// the next opener through the application cache when the first opener goes.
TEST_F(StoreSheets, APreparedSheetIsReusedByTheNextAdOfItsProduct)
{
    auto first = std::make_unique<VODOpener>();
    const auto sheet = first->fetchInAppStoreForProductID(QStringLiteral("42"));
    ASSERT_NE(sheet, nullptr);
    // The same sheet comes back for a second fetch of the same product.
    EXPECT_EQ(first->fetchInAppStoreForProductID(QStringLiteral("42")), sheet);
    ASSERT_TRUE(testsupport::waitUntil([&] { return sheet->isLoaded(); }));
    EXPECT_EQ(store.productLoads(), 1);

    // The opener goes: its sheet goes back to the application's cache.
    first.reset();
    VODOpener second;
    EXPECT_EQ(second.fetchInAppStoreForProductID(QStringLiteral("42")), sheet);
    // No second product load: the cached sheet is already loaded.
    EXPECT_EQ(store.productLoads(), 1);
}

// With room for one, the cache keeps the newest sheet; a lookup takes the sheet out; size 0
// removes the cache; any other size makes a new cache of that size.
TEST_F(StoreSheets, TheApplicationCacheKeepsItsCountAndSizeZeroSwitchesItOff)
{
    VODApplication& app = VODApplication::sharedApplication();
    using Sheet = platform::StoreProductViewController;
    const auto a = Sheet::makeStoreProductViewController();
    const auto b = Sheet::makeStoreProductViewController();
    app.finishedUsingStoreProductViewController(a, QStringLiteral("42"));
    app.finishedUsingStoreProductViewController(b, QStringLiteral("43"));
    // One kept, the newer.
    EXPECT_EQ(app.cachedStoreProductViewControllerForProductID(QStringLiteral("42")), nullptr);
    EXPECT_EQ(app.cachedStoreProductViewControllerForProductID(QStringLiteral("43")), b);
    // Taken out: no two ads share it.
    EXPECT_EQ(app.cachedStoreProductViewControllerForProductID(QStringLiteral("43")), nullptr);
    // An empty product ID finds nothing.
    EXPECT_EQ(app.cachedStoreProductViewControllerForProductID(QString()), nullptr);

    // Size 0 is "caching off", not "no limit".
    app.setDiscardableStoreProductViewControllerAppCacheMaxSize(0);
    EXPECT_EQ(app.discardableStoreProductViewControllerAppCache(), nullptr);
    // With caching off, a finished sheet is not kept.
    app.finishedUsingStoreProductViewController(a, QStringLiteral("42"));
    EXPECT_EQ(app.cachedStoreProductViewControllerForProductID(QStringLiteral("42")), nullptr);

    // Any other size makes a cache again, of that size.
    app.setDiscardableStoreProductViewControllerAppCacheMaxSize(2);
    app.finishedUsingStoreProductViewController(a, QStringLiteral("42"));
    app.finishedUsingStoreProductViewController(b, QStringLiteral("43"));
    EXPECT_EQ(app.cachedStoreProductViewControllerForProductID(QStringLiteral("42")), a);
    EXPECT_EQ(app.cachedStoreProductViewControllerForProductID(QStringLiteral("43")), b);
}

// Done takes the sheet off the screen without deleting it, and the opener keeps it under its
// product ID for reuse.
TEST_F(StoreSheets, DoneTakesTheSheetDownAndKeepsItForReuse)
{
    EXPECT_TRUE(open("a=in_app_store&product_id=42&wait_for_fetch=false&u=https%3A%2F%2Fstore.test%2F42"));
    QPointer<platform::StoreProductViewController> sheet = qobject_cast<platform::StoreProductViewController*>(screen.top());
    ASSERT_NE(sheet, nullptr);
    sheet->done();
    ASSERT_TRUE(testsupport::waitUntil([&] { return screen.top() == screen.root.data(); }));
    // Runs any deferred deletions, so the null check below really shows the sheet was kept.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(sheet.isNull());
    EXPECT_EQ(opener->cachedStoreProductViewController().value("42").get(), sheet.data());
}

} // namespace
