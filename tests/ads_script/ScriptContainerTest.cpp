// The script container over the scripted web view, the test playing the
// page: expressions queued before a page is up, the fallback, the load
// time-out, navigation decisions, and the bounded queue that waits for the
// remote page and tries it again.
#include "ads/web/VODJSContainer.h"

#include "tests/ads_clicks/ClicksSupport.h"
#include "tests/common/TestSupport.h"

#include "platform/web/FakeWebView.h"

#include <gtest/gtest.h>

#include <QPointer>

namespace {

using platform::FakeWebView;
using platform::WebViewNavigationTypeLinkClicked;
using platform::WebViewNavigationTypeOther;

// Each test's first load goes to this address, and the fallback HTML is later loaded with it as
// its base URL, which is what the fallback cases check.
const QUrl kRemote(QStringLiteral("http://127.0.0.1:9/vads/static/sdk/native/controller.html"));
// The tests compare the page's loaded HTML with this to tell that the container fell back instead
// of showing the remote page.
const QByteArray kFallback = "<html><head><script>var fallback = 1;</script></head><body></body></html>";

// What the container tells its delegate, with the scripts the page had run
// when each load was reported finished.
struct Recorder : VODJSContainerDelegate {
    // Stays 0 through the container's own first, fallback and retry loads; it counts only later
    // navigations that the delegate allowed.
    int starts = 0;
    // One entry per finish callback, holding everything the page had evaluated by then, so a test
    // can see that queued expressions ran before the delegate heard of the load.
    QList<QStringList> scriptsAtFinish;
    // The answer containerShouldStartLoadWithRequest gives; tests flip it to see whether the
    // container follows the delegate after the first load.
    bool allowNavigations = true;
    // Every URL the delegate was asked about, in order, with duplicates kept.
    QList<QUrl> asked;
    FakeWebView* page = nullptr;
    void didStartLoadInJSContainer(VODJSContainer&) override { ++starts; }
    // Dereferences page, so page must be set before any load finishes; SetUp sets it.
    void didFinishLoadInJSContainer(VODJSContainer&) override { scriptsAtFinish << page->evaluatedScripts(); }
    bool containerShouldStartLoadWithRequest(VODJSContainer&, const platform::WebRequest& request, int) override
    {
        asked << request.url;
        return allowNavigations;
    }
};

// A container over a page the test drives (it loads nothing by itself).
class ScriptContainer : public ::testing::Test {
protected:
    void SetUp() override
    {
        page = new FakeWebView;
        // With manual loading, a load moves forward only when the test calls navigate, finishLoad
        // or failLoad.
        page->setAutomaticLoading(false);
        recorder.page = page;
        // Sends SDK log lines to log so tests can count dropped-expression messages; TearDown
        // unhooks it first.
        VODMacros::setLogChecker(log);
    }
    void TearDown() override
    {
        VODMacros::setLogChecker(nullptr);
        // Released before the event flush so any deferred deletion or timer of the container runs
        // before the next test.
        container.reset();
        testsupport::flushEvents();
    }
    void make(bool waitsForRemotePage = false)
    {
        // Starts the load of kRemote at once; QueueRoads asserts loadedURLs is exactly {kRemote}
        // right after make.
        container = VODJSContainer::initWithURL(kRemote, kFallback, page);
        container->setDelegate(&recorder);
        // Left unset by default, so most tests cover the plain fallback path with no retries.
        if (waitsForRemotePage)
            container->setWaitsForRemotePage(true);
        testsupport::flushEvents();
    }
    // The page's part: a main-frame load that comes up, or fails.
    void loads(const QUrl& url)
    {
        ASSERT_TRUE(page->navigate(url, WebViewNavigationTypeOther));
        ASSERT_TRUE(page->finishLoad());
    }
    void fails(const QUrl& url)
    {
        ASSERT_TRUE(page->navigate(url, WebViewNavigationTypeOther));
        // Stands for an unreachable remote page; the container's reaction to a failure does not
        // depend on the address.
        ASSERT_TRUE(page->failLoad(platform::WebView::ErrorCannotConnectToHost));
    }

    QPointer<FakeWebView> page;
    Recorder recorder;
    std::shared_ptr<VODJSContainer> container;
    std::shared_ptr<clicks::PublisherLog> log = std::make_shared<clicks::PublisherLog>();
};

// The three ways the first load of kRemote can end in QueueRoads.
enum class Remote { Loads, Unreachable, NeverAnswers };

struct QueueCase {
    // The name generator in INSTANTIATE_TEST_SUITE_P turns this into the test's suffix.
    const char* name;
    Remote remote;
    // True when the case ends with the fallback shown instead of the remote page.
    bool fallsBack;
};

class QueueRoads : public ScriptContainer, public ::testing::WithParamInterface<QueueCase> {};

TEST_P(QueueRoads, QueuedExpressionsRunInOrderBeforeTheFinishCallback)
{
    const QueueCase c = GetParam();
    make();
    ASSERT_EQ(page->loadedURLs(), QList<QUrl>{kRemote});
    // false means the page is not up yet, so the expression was queued rather than run.
    EXPECT_FALSE(container->invokeJavaScriptFromString("first()"));
    EXPECT_FALSE(container->invokeJavaScriptFromString("second()"));
    EXPECT_TRUE(page->evaluatedScripts().isEmpty()) << "nothing runs while the page loads";

    switch (c.remote) {
    case Remote::Loads:
        loads(kRemote);
        break;
    case Remote::Unreachable:
        fails(kRemote);
        break;
    case Remote::NeverAnswers:
        // The navigation starts but never finishes or fails, so only the container's own time-out
        // can end it.
        ASSERT_TRUE(page->navigate(kRemote, WebViewNavigationTypeOther));
        // The five-second limit ends it.
        ASSERT_TRUE(testsupport::waitUntil([&] { return !page->loadedHTML().isEmpty(); }));
        EXPECT_GE(page->stopCount(), 1);
        break;
    }
    // In the fallback cases the remote failure gives no finish callback; only the fallback's own
    // load does.
    if (c.fallsBack) {
        EXPECT_TRUE(recorder.scriptsAtFinish.isEmpty());
        EXPECT_EQ(page->loadedHTML(), QString::fromUtf8(kFallback));
        EXPECT_EQ(page->loadedBaseURL(), kRemote) << "the fallback stands in at the remote page's address";
        EXPECT_TRUE(container->isFailureLoadSequence());
        // Expressions keep queueing while the fallback is still loading.
        EXPECT_FALSE(container->invokeJavaScriptFromString("third()")) << "queued until the fallback is up";
        // The fallback lives at kRemote's address, so finishing a load of kRemote here finishes
        // the fallback.
        loads(kRemote);
        EXPECT_FALSE(container->isRemotePageLoaded());
    } else {
        EXPECT_TRUE(container->isRemotePageLoaded());
    }
    // Example: in the fallback cases first(), second() and third() run in queue order when the
    // fallback finishes; when the remote page loads, only the two queued before it run.
    const QStringList queued = c.fallsBack ? QStringList{"first()", "second()", "third()"} : QStringList{"first()", "second()"};
    ASSERT_EQ(recorder.scriptsAtFinish.size(), 1);
    EXPECT_EQ(recorder.scriptsAtFinish.first(), queued);
    EXPECT_TRUE(container->isLoaded());
    EXPECT_EQ(recorder.starts, 0) << "the container's own loads are not the delegate's business";

    // Once the page is loaded, invoke runs the expression at once and returns true.
    EXPECT_TRUE(container->invokeJavaScriptFromString("later()"));
    EXPECT_EQ(page->evaluatedScripts(), queued + QStringList{"later()"});
    EXPECT_EQ(container->pendingExpressionCount(), 0);
}

// The empty prefix plus the lambda give names such as QueueRoads.QueuedExpressions…/PageLoads.
INSTANTIATE_TEST_SUITE_P(, QueueRoads,
                         ::testing::Values(QueueCase{"PageLoads", Remote::Loads, false},
                                           QueueCase{"UnreachablePageFallsBack", Remote::Unreachable, true},
                                           QueueCase{"SilentPageTimesOutAndFallsBack", Remote::NeverAnswers, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScriptContainer, OnlyTheRemotePagesFailureFallsBackAndAFailedFallbackKeepsQueueing)
{
    make();
    fails(kRemote);
    ASSERT_EQ(page->loadedHTML(), QString::fromUtf8(kFallback));
    page->clearEvaluatedScripts();
    // The fallback fails too: no second fallback, no retry of the remote page.
    fails(kRemote);
    testsupport::flushEvents();
    // Still one URL load: the fallback is loaded as HTML rather than by URL, and its failure
    // starts no retry of the remote page.
    EXPECT_EQ(page->loadedURLs(), QList<QUrl>{kRemote});
    EXPECT_FALSE(container->isLoaded());
    EXPECT_FALSE(container->invokeJavaScriptFromString("x()"));
    // With no loaded page, x() waits in the queue instead of running.
    EXPECT_EQ(container->pendingExpressionCount(), 1);
    EXPECT_TRUE(page->evaluatedScripts().isEmpty());
}

TEST_F(ScriptContainer, LaterNavigationsAreTheDelegatesAndMessagesNeverLoad)
{
    make();
    recorder.allowNavigations = false;
    // A vmsg URL is a message from the page, not a page to load.
    const QUrl message(QStringLiteral("vmsg://page/log?text=loading"));
    // While the page comes up the container decides: everything but a
    // message (whose failed load would pass for the page's own).
    EXPECT_FALSE(page->navigate(message, WebViewNavigationTypeLinkClicked, true, false));
    // While the page comes up, the container answers by itself and asks the delegate nothing, so
    // allowNavigations=false has no effect yet.
    EXPECT_TRUE(page->navigate(QUrl("http://127.0.0.1:9/frame.html"), WebViewNavigationTypeOther, false, false));
    EXPECT_TRUE(recorder.asked.isEmpty());
    loads(kRemote);
    // Refusing the message did not count as the remote page failing, so no fallback was loaded.
    EXPECT_TRUE(container->isRemotePageLoaded()) << "no fallback for a refused message";

    const QUrl elsewhere(QStringLiteral("http://127.0.0.1:9/elsewhere.html"));
    // After the load the delegate decides, and here it refuses.
    EXPECT_FALSE(page->navigate(elsewhere, WebViewNavigationTypeLinkClicked));
    recorder.allowNavigations = true;
    EXPECT_TRUE(page->navigate(elsewhere, WebViewNavigationTypeLinkClicked));
    // Only the allowed navigation is reported; the refused one and the container's first load are
    // not.
    EXPECT_EQ(recorder.starts, 1) << "a later load is the delegate's to hear of";
    // Even with allowNavigations true a message is refused, though the delegate is still asked,
    // which is why it ends the asked list.
    EXPECT_FALSE(page->navigate(message, WebViewNavigationTypeLinkClicked, true, false));
    EXPECT_EQ(recorder.asked, (QList<QUrl>{elsewhere, elsewhere, message}));
}

TEST_F(ScriptContainer, AnswersComeThroughTheCallbackWithTheTextOfTheResult)
{
    make();
    // Answers 2 for "1 + 1" and a null QVariant for anything else.
    page->setScriptHandler([](const QString& script) { return script == "1 + 1" ? QVariant(2) : QVariant(); });
    QString answer;
    QObject receiver;
    // The callback gets the result as text, so the integer 2 arrives as "2"; receiver is the
    // callback's context object.
    container->evaluateJavaScriptFromString("1 + 1", &receiver, [&](const QString& r) { answer = r; });
    EXPECT_TRUE(answer.isEmpty()) << "never an answer on the spot";
    ASSERT_TRUE(testsupport::waitUntil([&] { return !answer.isEmpty(); }));
    EXPECT_EQ(answer, "2");
}

TEST_F(ScriptContainer, TheQueueIsBoundedAndSaysWhatItDropped)
{
    make();
    // Runs kMaximumPendingExpressions + 1 times (i from 0 to the bound), one more than the queue
    // holds.
    for (int i = 0; i <= VODJSContainer::kMaximumPendingExpressions; ++i)
        container->invokeJavaScriptFromString(QStringLiteral("report(%1)").arg(i));
    // The queue stays at its bound because report(0), the oldest, was dropped.
    EXPECT_EQ(container->pendingExpressionCount(), VODJSContainer::kMaximumPendingExpressions);
    EXPECT_EQ(log->lines.size(), 1);
    EXPECT_TRUE(log->has("Dropped the oldest script waiting for " + kRemote.toString()));
    loads(kRemote);
    const QStringList run = page->evaluatedScripts();
    ASSERT_EQ(run.size(), VODJSContainer::kMaximumPendingExpressions);
    // Example: with a bound of N, report(0) is gone and report(1) through report(N) run in order.
    EXPECT_EQ(run.first(), "report(1)");
    EXPECT_EQ(run.last(), QStringLiteral("report(%1)").arg(VODJSContainer::kMaximumPendingExpressions));
}

TEST_F(ScriptContainer, WaitingForTheRemotePageHoldsTheQueueAndTriesThePageAgain)
{
    // In this mode the fallback can be loaded, but the queue still waits for the remote page.
    make(true);
    EXPECT_FALSE(container->invokeJavaScriptFromString("report(1)"));
    fails(kRemote);
    loads(kRemote); // the fallback
    EXPECT_TRUE(container->isLoaded());
    // With the fallback loaded, invoke still returns false and queues, and nothing runs in the
    // fallback.
    EXPECT_FALSE(container->invokeJavaScriptFromString("report(2)")) << "the fallback has no report function";
    EXPECT_TRUE(page->evaluatedScripts().isEmpty());
    // One failed remote load so far; this count sets the back-off and goes back to 0 on success.
    EXPECT_EQ(container->failedRemoteLoadCount(), 1);

    // The remote page is tried again after the first back-off.
    ASSERT_TRUE(testsupport::waitUntil([&] { return page->loadedURLs().size() == 2; }));
    EXPECT_EQ(page->loadedURLs().last(), kRemote);
    // The retry starts a fresh initial load sequence, so its success counts as the remote page.
    EXPECT_TRUE(container->isInitialLoadSequence());
    loads(kRemote);
    EXPECT_TRUE(container->isRemotePageLoaded());
    EXPECT_EQ(container->failedRemoteLoadCount(), 0);
    // Two finish callbacks: the fallback's, with nothing run, then the remote page's, after
    // report(1) and report(2) ran in order.
    ASSERT_EQ(recorder.scriptsAtFinish.size(), 2);
    EXPECT_TRUE(recorder.scriptsAtFinish[0].isEmpty());
    EXPECT_EQ(recorder.scriptsAtFinish[1], (QStringList{"report(1)", "report(2)"}));
    EXPECT_TRUE(container->invokeJavaScriptFromString("report(3)"));
}

TEST(ScriptContainerBackOff, DoublesFromFiveSecondsToFiveMinutes)
{
    // Pairs of failure count and delay in ms: 0 and 1 both give 5000, then it doubles per failure
    // (6 gives 160000), and from 7 on it stays at 300000, since 320000 would pass the cap; 1000
    // failures also gives the cap.
    const std::pair<int, int> table[] = {{0, 5000}, {1, 5000}, {2, 10000}, {3, 20000}, {6, 160000}, {7, 300000}, {1000, 300000}};
    for (const auto& [failures, delay] : table)
        EXPECT_EQ(VODJSContainer::retryDelayMilliseconds(failures), delay) << failures << " failures";
}

TEST_F(ScriptContainer, AContainerLetGoOfTakesItsPageAndMadeOffTheMainThreadStillLoads)
{
    // Makes the page the container creates for itself a FakeWebView, which the test reaches
    // through fakes.last().
    platform::FakeWebView::FactoryScope fakes;
    std::shared_ptr<VODJSContainer> made;
    auto worker = platform::DispatchQueue::createSerial(QStringLiteral("test.worker"));
    worker->async([&] {
        // With no page passed in, the container makes its own, here from a worker thread.
        made = VODJSContainer::initWithURL(kRemote, kFallback);
        // Queued on the worker before the page is up; it must still run once the page loads.
        made->invokeJavaScriptFromString("fromWorker()");
    });
    // Nothing drives this page, so it loads by itself while the main thread's loop runs inside
    // waitUntil.
    ASSERT_TRUE(testsupport::waitUntil([&] { return made && made->isLoaded(); }));
    QPointer<FakeWebView> own = fakes.last();
    ASSERT_TRUE(own);
    EXPECT_EQ(own->evaluatedScripts(), QStringList{"fromWorker()"});
    EXPECT_TRUE(own->isHidden());
    made.reset();
    // Letting go of the last shared_ptr deletes the page the container made.
    EXPECT_TRUE(own.isNull());
}

} // namespace
