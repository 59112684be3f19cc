// The web view over the real Qt WebEngine, offscreen, against a loopback
// HTTP server.
#include "platform/web/EngineWebView.h"
#include "platform/web/WebEngineModule.h"

#include "platform/foundation/Config.h"

#include "tests/ads_web/WebTestSupport.h"
#include "tests/common/LoopbackServer.h"
#include "tests/common/TestSupport.h"

#include <QProcess>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using platform::WebView;

// As long as the web-road tests wait: a busy machine can hold the engine's
// processes for minutes.
constexpr int kDeadline = 180000;

// One navigation offered to the delegate: the requested URL, the navigation-type number the view
// passed, and whether the request targets the main frame rather than a subframe.
struct Navigation {
    QUrl url;
    int type;
    bool mainFrame;
};

// Records what the view reports and answers navigations by rule.
class WebViewRecorder : public platform::WebViewDelegate {
public:
    // Optional per-test rule. When it is set, it alone decides whether a navigation proceeds, and
    // the default that refuses only vmsg URLs no longer applies.
    std::function<bool(const platform::WebRequest&, int)> decide;
    // Every navigation offered, in arrival order, refused ones included. Steps that need a fresh
    // record clear it first.
    QList<Navigation> navigations;
    // "start", "finish" and "fail" in the order the view reported them, so a test can compare a
    // whole sequence such as start then finish.
    QStringList events;
    QList<platform::Error> failures;

    bool webViewShouldStartLoadWithRequest(WebView*, const platform::WebRequest& request, int type) override
    {
        navigations.append({request.url, type, request.isMainFrame});
        if (decide)
            return decide(request, type);
        return request.url.scheme() != QLatin1String("vmsg");
    }
    void webViewDidStartLoad(WebView*) override { events << QStringLiteral("start"); }
    void webViewDidFinishLoad(WebView*) override { events << QStringLiteral("finish"); }
    // The error is kept alongside the "fail" event so tests can check its code, domain and
    // userInfo.
    void webViewDidFailLoadWithError(WebView*, const platform::Error& error) override
    {
        events << QStringLiteral("fail");
        failures << error;
    }
    // Counts exact matches of one event string; for example it is 1 after a single successful load
    // whose events were cleared before it.
    int count(const QString& event) const { return int(events.count(event)); }
    // Filters navigations down to one URL scheme and keeps their order. The message test uses it
    // to count vmsg offers and to tell the first message from the second.
    QList<Navigation> toScheme(const QString& scheme) const
    {
        QList<Navigation> out;
        for (const auto& n : navigations)
            if (n.url.scheme() == scheme)
                out << n;
        return out;
    }
};

// Runs a script in the view and waits up to kDeadline for its result, so each test reads page
// state synchronously.
QVariant evaluated(WebView& view, const QString& script) { return testsupport::evaluated(view, script, kDeadline); }

class EngineWebViewTest : public ::testing::Test {
protected:
    // Each test gets fresh routes. /page is a small page, /broken answers 500 with a body,
    // /redirect points to /page?redirected=1, and /script.js sets window.fromServer to 1. They are
    // registered before the server starts.
    void SetUp() override
    {
        server.server().Get("/page", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<html><body>page</body></html>", "text/html");
        });
        server.server().Get("/broken", [](const httplib::Request&, httplib::Response& res) {
            res.status = 500;
            res.set_content("<html><body>server error</body></html>", "text/html");
        });
        server.server().Get("/redirect", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("/page?redirected=1");
        });
        server.server().Get("/script.js", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("window.fromServer = 1;", "application/javascript");
        });
        server.start();
        // A 320x200 view; the render test expects images of exactly this size.
        view = std::make_unique<platform::EngineWebView>(QRectF(0, 0, 320, 200));
        view->setDelegate(&recorder);
    }
    void TearDown() override
    {
        // Destroys the view before the recorder and server go away, so it never reports to a dead
        // delegate during teardown. When a test has already emptied the pointer, this is a no-op.
        view.reset();
    }

    // Succeeds as soon as any "finish" is recorded. A caller making a second load must therefore
    // clear events first, or the earlier finish satisfies the wait at once.
    bool loadAndWait(const QString& html, const QUrl& base)
    {
        view->loadHTML(html, base);
        return testsupport::waitUntil([&] { return recorder.count(QStringLiteral("finish")) > 0; }, kDeadline);
    }
    QVariant run(const QString& script) { return evaluated(*view, script); }

    // Declared in this order so destruction runs view, recorder, server: the view never outlives
    // its delegate or the server it loads from.
    testsupport::LoopbackServer server;
    WebViewRecorder recorder;
    std::unique_ptr<platform::EngineWebView> view;
};

TEST_F(EngineWebViewTest, LoadedHTMLReachesTheDelegateAsItsBaseURLOfTypeOther)
{
    // A base URL on the loopback server that nothing serves. loadHTML supplies the content itself
    // and uses the URL only as the page's address.
    const QUrl base = server.url(QStringLiteral("/ads/creative.html"));
    ASSERT_TRUE(loadAndWait(QStringLiteral("<html><body>ad</body></html>"), base));
    ASSERT_FALSE(recorder.navigations.isEmpty());
    EXPECT_EQ(recorder.navigations.first().url, base);
    EXPECT_EQ(recorder.navigations.first().type, platform::WebViewNavigationTypeOther);
    // The offer for loaded HTML is a main-frame navigation of type Other. The events show exactly
    // one start and one finish.
    EXPECT_TRUE(recorder.navigations.first().mainFrame);
    EXPECT_EQ(recorder.events, (QStringList{QStringLiteral("start"), QStringLiteral("finish")}));
    EXPECT_EQ(view->url(), base);
    // Relative addresses resolve against the base URL.
    EXPECT_EQ(run(QStringLiteral("document.baseURI")).toString(), base.toString());
}

TEST_F(EngineWebViewTest, RefusedHTMLNeverLoads)
{
    // Refuses only /x.html, so the second load to /y.html below is allowed.
    recorder.decide = [](const platform::WebRequest& r, int) { return r.url.path() != QLatin1String("/x.html"); };
    view->loadHTML(QStringLiteral("<html><body>ad</body></html>"), server.url(QStringLiteral("/x.html")));
    // Only the offer is awaited, because a refused load produces no event to wait for.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !recorder.navigations.isEmpty(); }, kDeadline));
    // A later load's events come after anything of the refused one.
    ASSERT_TRUE(loadAndWait(QStringLiteral("<p>next</p>"), server.url(QStringLiteral("/y.html"))));
    // Exactly start and finish, both belonging to /y.html; the refused load added nothing to the
    // list.
    EXPECT_EQ(recorder.events, (QStringList{QStringLiteral("start"), QStringLiteral("finish")}));
    EXPECT_EQ(run(QStringLiteral("document.body.textContent")).toString(), QStringLiteral("next"));
}

TEST_F(EngineWebViewTest, MessagesFromAnIframeAndFromLocationAreOfferedAndTheRefusalIsNotAFailure)
{
    ASSERT_TRUE(loadAndWait(QStringLiteral("<html><body>ad</body></html>"), server.url(QStringLiteral("/ad.html"))));
    // The script ends in 1 so its value is a plain number rather than the appended element.
    run(QStringLiteral("var f = document.createElement('iframe'); f.src = 'vmsg://sdk/fromFrame?a=1';"
                       "document.body.appendChild(f); 1"));
    // Waiting for exactly one vmsg offer before triggering the second fixes their order in the
    // list.
    ASSERT_TRUE(testsupport::waitUntil([&] { return recorder.toScheme(QStringLiteral("vmsg")).size() == 1; }, kDeadline));
    run(QStringLiteral("location.href = 'vmsg://sdk/fromLocation?b=2'; 1"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return recorder.toScheme(QStringLiteral("vmsg")).size() == 2; }, kDeadline));
    const auto messages = recorder.toScheme(QStringLiteral("vmsg"));
    EXPECT_EQ(messages[0].url.path(), QStringLiteral("/fromFrame"));
    // The iframe message comes from a subframe with type Other. The location change, read at 152,
    // comes from the main frame as LinkClicked.
    EXPECT_FALSE(messages[0].mainFrame);
    EXPECT_EQ(messages[0].type, platform::WebViewNavigationTypeOther);
    EXPECT_EQ(messages[1].url.path(), QStringLiteral("/fromLocation"));
    EXPECT_TRUE(messages[1].mainFrame);
    EXPECT_EQ(messages[1].type, platform::WebViewNavigationTypeLinkClicked);
    // The engine ends the refused navigation as a failed load; the page is
    // still there and nothing is reported.
    EXPECT_EQ(run(QStringLiteral("document.body.textContent")).toString(), QStringLiteral("ad"));
    // The refused navigation left the view's URL at the loaded page.
    EXPECT_EQ(view->url(), server.url(QStringLiteral("/ad.html")));
    // A later load's events come after anything of the refused navigation.
    recorder.events.clear();
    ASSERT_TRUE(loadAndWait(QStringLiteral("<p>next</p>"), server.url(QStringLiteral("/next.html"))));
    EXPECT_EQ(recorder.events, (QStringList{QStringLiteral("start"), QStringLiteral("finish")}));
}

// Needs no engine: the mapping is a static function. Typed and Redirect both collapse to Other, so
// Kind::Typed yields 5.
TEST(EngineNavigationTypes, EachKindOfTheEngineHasItsNumber)
{
    using Kind = platform::engine::Navigation;
    const QList<QPair<Kind, int>> table{
        {Kind::LinkClicked, platform::WebViewNavigationTypeLinkClicked},
        {Kind::Typed, platform::WebViewNavigationTypeOther},
        {Kind::FormSubmitted, platform::WebViewNavigationTypeFormSubmitted},
        {Kind::BackForward, platform::WebViewNavigationTypeBackForward},
        {Kind::Reload, platform::WebViewNavigationTypeReload},
        {Kind::Redirect, platform::WebViewNavigationTypeOther},
        {Kind::Other, platform::WebViewNavigationTypeOther},
    };
    for (const auto& [kind, number] : table)
        EXPECT_EQ(platform::EngineWebView::mapNavigationType(kind), number) << int(kind);
    // The numbers a page's delegate compares with.
    EXPECT_EQ(platform::WebViewNavigationTypeLinkClicked, 0);
    // The numbers skip 4; Other is 5, not 4.
    EXPECT_EQ(platform::WebViewNavigationTypeFormSubmitted, 1);
    EXPECT_EQ(platform::WebViewNavigationTypeBackForward, 2);
    EXPECT_EQ(platform::WebViewNavigationTypeReload, 3);
    EXPECT_EQ(platform::WebViewNavigationTypeOther, 5);
}

// Each step clears the record, acts, and waits for a finish plus an offer of the step's exact
// target URL, including its query.
TEST_F(EngineWebViewTest, EachKindOfNavigationReachesTheDelegateWithItsNumber)
{
    // One step each; the type the delegate was given for the navigation to
    // the step's page (-1: none came).
    auto step = [&](const std::function<void()>& act, const QString& pathAndQuery) {
        const QUrl target = server.url(pathAndQuery);
        // Without clearing, the previous step's finish and offers could satisfy this step's wait.
        recorder.navigations.clear();
        recorder.events.clear();
        act();
        // Needs both conditions: a finish alone could belong to an earlier page still loading, and
        // an offer alone comes before the load ends.
        const bool arrived = testsupport::waitUntil(
            [&] {
                return recorder.count(QStringLiteral("finish")) > 0 &&
                       std::any_of(recorder.navigations.cbegin(), recorder.navigations.cend(),
                                   [&](const Navigation& n) { return n.url == target; });
            },
            kDeadline);
        // The last main-frame offer of the target wins. The step returns -1 if only subframe
        // offers or none matched, and it still returns a type when the wait timed out.
        int type = -1;
        for (const auto& n : std::as_const(recorder.navigations))
            if (n.url == target && n.mainFrame)
                type = n.type;
        EXPECT_TRUE(arrived) << qPrintable(pathAndQuery);
        return type;
    };
    // Wraps a script in an action for step; the captured literal pointer stays valid because
    // string literals have static storage.
    const auto script = [&](const char* js) { return [this, js] { view->evaluate(QString::fromLatin1(js)); }; };
    // A load from the host side arrives as Other.
    EXPECT_EQ(step([&] { view->load(server.url(QStringLiteral("/page"))); }, QStringLiteral("/page")),
              platform::WebViewNavigationTypeOther);
    // A GET form with input form=1 submitted to /page navigates to /page?form=1, which is the
    // step's target.
    EXPECT_EQ(step(script("var f = document.createElement('form'); f.action = '/page'; f.method = 'get';"
                          "var i = document.createElement('input'); i.name = 'form'; i.value = '1'; f.appendChild(i);"
                          "document.body.appendChild(f); f.submit();"),
                   QStringLiteral("/page?form=1")),
              platform::WebViewNavigationTypeFormSubmitted);
    // Goes back from /page?form=1 to /page.
    EXPECT_EQ(step(script("history.back();"), QStringLiteral("/page")), platform::WebViewNavigationTypeBackForward);
    // A reload called on the view is reported as Reload, unlike the page's own location.reload()
    // below.
    EXPECT_EQ(step([&] { view->reload(); }, QStringLiteral("/page")), platform::WebViewNavigationTypeReload);
    // The engine reports a page's own reload as "other", not as a reload:
    // the click rule does not pass it over.
    EXPECT_EQ(step(script("location.reload();"), QStringLiteral("/page")), platform::WebViewNavigationTypeOther);
    // The target is the redirect's end point, /page?redirected=1, reported as Other. Because step
    // cleared navigations, entry 0 is this step's first offer: /redirect itself, from the
    // location.href assignment, as LinkClicked.
    EXPECT_EQ(step(script("location.href = '/redirect';"), QStringLiteral("/page?redirected=1")),
              platform::WebViewNavigationTypeOther);
    EXPECT_EQ(recorder.navigations.value(0).url, server.url(QStringLiteral("/redirect")));
    EXPECT_EQ(recorder.navigations.value(0).type, platform::WebViewNavigationTypeLinkClicked);
}

TEST_F(EngineWebViewTest, LoadFailuresOfTheMainFrame)
{
    // An HTTP error status is a failure, with the status.
    view->load(server.url(QStringLiteral("/broken")));
    // A failure, not a finish, ends this wait; 232 then checks that start came before it and
    // nothing else was reported.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !recorder.failures.isEmpty(); }, kDeadline));
    EXPECT_EQ(recorder.events, (QStringList{QStringLiteral("start"), QStringLiteral("fail")}));
    // The fixture's recorder had seen no navigations yet, so first() is this load's offer.
    EXPECT_EQ(recorder.navigations.first().type, platform::WebViewNavigationTypeOther);
    const platform::Error error = recorder.failures.first();
    EXPECT_EQ(error.domain, WebView::ErrorDomain);
    EXPECT_EQ(error.code, WebView::ErrorBadServerResponse);
    EXPECT_EQ(error.userInfo.value(WebView::HTTPStatusCodeKey).toInt(), 500);
    // The failure carries the status and the failing URL in its userInfo.
    EXPECT_EQ(error.userInfo.value(WebView::FailingURLStringKey).toString(), server.url(QStringLiteral("/broken")).toString());

    // A server that is gone.
    testsupport::LoopbackServer gone;
    // Started only to obtain a loopback URL, then stopped, so the URL names a port whose server is
    // gone.
    gone.start();
    const QUrl closed = gone.url(QStringLiteral("/page"));
    gone.stop();
    // Both lists are cleared, or the earlier /broken failure would satisfy the wait below
    // immediately.
    recorder.events.clear();
    recorder.failures.clear();
    view->load(closed);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !recorder.failures.isEmpty(); }, kDeadline));
    EXPECT_EQ(recorder.failures.first().code, WebView::ErrorCannotConnectToHost);
    // A failed connection ends the load without any finish.
    EXPECT_EQ(recorder.count(QStringLiteral("finish")), 0);
}

TEST_F(EngineWebViewTest, HTMLOverTheEnginesLimitFailsInsteadOfShowingNothing)
{
    // 2 MiB of text plus 26 characters of tags: 2,097,152 + 26 = 2,097,178 characters, which must
    // fail with ErrorDataLengthExceedsMaximum.
    const QString big = QStringLiteral("<html><body>") + QString(2 * 1024 * 1024, QLatin1Char('a')) +
                        QStringLiteral("</body></html>");
    view->loadHTML(big, server.url(QStringLiteral("/big.html")));
    ASSERT_TRUE(testsupport::waitUntil([&] { return !recorder.failures.isEmpty(); }, kDeadline));
    EXPECT_EQ(recorder.failures.first().code, WebView::ErrorDataLengthExceedsMaximum);
    EXPECT_EQ(recorder.count(QStringLiteral("finish")), 0);

    // Just under the limit loads.
    recorder.events.clear();
    // 200 characters shorter: 2,096,952 letters plus the same 26 characters of tags, 2,096,978 in
    // all, which must load.
    const QString fits = QStringLiteral("<html><body>") + QString(2 * 1024 * 1024 - 200, QLatin1Char('a')) +
                         QStringLiteral("</body></html>");
    ASSERT_TRUE(loadAndWait(fits, server.url(QStringLiteral("/fits.html"))));
    // textContent counts only the letters, so it equals 2,096,952.
    EXPECT_EQ(run(QStringLiteral("document.body.textContent.length")).toInt(), 2 * 1024 * 1024 - 200);
}

TEST_F(EngineWebViewTest, NewWindowsGoThroughTheLinkDecisionAndNeverOpen)
{
    // A target=_blank link to /page, clicked later once /opened has been refused.
    ASSERT_TRUE(loadAndWait(QStringLiteral("<html><body><a id='l' target='_blank' href='/page'>x</a></body></html>"),
                            server.url(QStringLiteral("/ad.html"))));
    // Refuses only /opened; the link's /page stays allowed.
    recorder.decide = [](const platform::WebRequest& r, int) { return r.url.path() != QLatin1String("/opened"); };
    run(QStringLiteral("window.open('/opened'); 1"));
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            for (const auto& n : recorder.navigations)
                if (n.url.path() == QLatin1String("/opened"))
                    return true;
            return false;
        },
        kDeadline));
    // Assumes the /opened offer is the newest entry, since nothing else navigates after
    // window.open.
    const Navigation opened = recorder.navigations.last();
    EXPECT_EQ(opened.url, server.url(QStringLiteral("/opened")));
    // window.open is offered as a main-frame LinkClicked navigation, so the click decision covers
    // new windows too.
    EXPECT_EQ(opened.type, platform::WebViewNavigationTypeLinkClicked);
    EXPECT_TRUE(opened.mainFrame);
    // The refusal left the view on its page, and no new view appears.
    EXPECT_EQ(view->url(), server.url(QStringLiteral("/ad.html")));

    // An allowed target=_blank link opens in the view itself.
    recorder.events.clear();
    run(QStringLiteral("document.getElementById('l').click(); 1"));
    // Events were cleared, so exactly one finish means the link's page loaded in this view.
    ASSERT_TRUE(testsupport::waitUntil([&] { return recorder.count(QStringLiteral("finish")) == 1; }, kDeadline));
    EXPECT_EQ(view->url(), server.url(QStringLiteral("/page")));
    EXPECT_EQ(run(QStringLiteral("document.body.textContent")).toString(), QStringLiteral("page"));
}

TEST_F(EngineWebViewTest, ScriptResultsArriveLaterAndNotForAReceiverThatWentAway)
{
    ASSERT_TRUE(loadAndWait(QStringLiteral("<html><body><p>x</p></body></html>"), server.url(QStringLiteral("/a.html"))));
    // Starts true. Reading it right after evaluate returns shows whether the callback ran
    // synchronously, since the callback sets it to false.
    bool inline_ = true;
    QVariant result;
    // Ends the answer with the test, which may give up waiting for it.
    QObject scope;
    view->evaluate(QStringLiteral("6 * 7"), &scope, [&](const QVariant& v) {
        result = v;
        inline_ = false;
    });
    EXPECT_TRUE(inline_) << "the answer must not arrive during the call";
    ASSERT_TRUE(testsupport::waitUntil([&] { return result.isValid(); }, kDeadline));
    // The answer arrives later with the script's value, 6 * 7 = 42.
    EXPECT_EQ(result.toInt(), 42);

    auto receiver = std::make_unique<QObject>();
    bool called = false;
    // The receiver is destroyed before any answer can come, so the callback must be dropped.
    view->evaluate(QStringLiteral("1"), receiver.get(), [&](const QVariant&) { called = true; });
    receiver.reset();
    run(QStringLiteral("2")); // a later script has answered, so the first has too
    EXPECT_FALSE(called);

    // The form without a receiver runs the script for its effect alone; the next script reads the
    // effect back.
    view->evaluate(QStringLiteral("window.fireAndForget = 5"));
    EXPECT_EQ(run(QStringLiteral("window.fireAndForget")).toInt(), 5);
}

TEST_F(EngineWebViewTest, ATouchOnThePageSetsTheFlag)
{
    // Shown before loading so the page can take mouse input.
    view->show();
    ASSERT_TRUE(loadAndWait(QStringLiteral("<html><body style='height:100%'>x</body></html>"),
                            server.url(QStringLiteral("/t.html"))));
    int began = 0;
    QObject scope; // the view outlives the test
    QObject::connect(view.get(), &WebView::touchBegan, &scope, [&] { ++began; });
    EXPECT_FALSE(view->isTouched());
    // The input target can appear only after loading, so the test waits for it before clicking.
    ASSERT_TRUE(testsupport::waitUntil([&] { return view->inputTarget() != nullptr; }, kDeadline));
    // A click at (20,20) inside the page counts as a touch. It sets the flag and emits touchBegan
    // once.
    QTest::mouseClick(view->inputTarget(), Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_TRUE(view->isTouched());
    EXPECT_EQ(began, 1);
    // The flag stays set until cleared by hand.
    view->setTouched(false);
    EXPECT_FALSE(view->isTouched());
}

TEST_F(EngineWebViewTest, RendersTheShownPagesPixels)
{
    view->show();
    // Shown but not yet drawn: clear, not the window's background.
    const QImage blank = view->renderImage();
    // Even before drawing, the image has the view's size of 320x200.
    ASSERT_EQ(blank.size(), QSize(320, 200));
    // Transparent at the centre pixel (160,100).
    EXPECT_EQ(blank.pixelColor(160, 100).alpha(), 0);
    ASSERT_TRUE(loadAndWait(QStringLiteral("<html><body style='margin:0;background:#ff0000'></body></html>"),
                            server.url(QStringLiteral("/red.html"))));
    // Pixels arrive a little after the load ends.
    QImage image;
    // Polls renderImage until three pixels are pure red: near the top-left corner, at the centre,
    // and at (318,198), just inside the bottom-right corner of the 320x200 image.
    const bool red = testsupport::waitUntil(
        [&] {
            image = view->renderImage();
            if (image.isNull())
                return false;
            for (QPoint p : {QPoint(1, 1), QPoint(160, 100), QPoint(318, 198)})
                if (image.pixelColor(p) != QColor(255, 0, 0))
                    return false;
            return true;
        },
        kDeadline);
    EXPECT_TRUE(red);
    EXPECT_EQ(image.size(), QSize(320, 200));
}

// Answers the page's request for its script itself, later.
class ScriptServer : public platform::WebRequestInterceptor {
public:
    // Every intercepted URL, whether or not this interceptor answers it.
    QList<QUrl> seen;
    // The referrer of each request for mraid.js only, so the test can check that the page's
    // address was sent.
    QList<QUrl> referrers;
    // Script returned for mraid.js. When the page runs it, window.intercepted becomes 42.
    QByteArray body = "window.intercepted = 42;";
    bool failIt = false;
    bool blockIt = false;
    // Only paths ending in mraid.js are handled. Every other request returns untouched and goes to
    // the network, as /script.js does.
    void interceptRequest(WebView*, platform::WebInterceptedRequest& request) override
    {
        seen << request.url;
        if (!request.url.path().endsWith(QLatin1String("mraid.js")))
            return;
        referrers << request.referrer;
        if (blockIt) {
            request.block();
            return;
        }
        // Copies the body and the failure setting at interception time, because the answer runs
        // later and the test changes these fields between loads.
        const QByteArray b = body;
        const bool fail = failIt;
        request.respondLater([b, fail](std::shared_ptr<platform::WebResponder> responder) {
            // Replies 10 ms later. The captured shared_ptr keeps the responder alive until then,
            // so the answer really arrives after interceptRequest has returned.
            QTimer::singleShot(10, [responder, b, fail] {
                if (fail)
                    responder->fail();
                else
                    responder->reply("application/javascript", b);
            });
        });
    }
};

TEST_F(EngineWebViewTest, InterceptedRequestsAreAnsweredByTheInterceptor)
{
    // A shared_ptr, so the test keeps its own handle and can change the interceptor's settings
    // while the view holds it.
    auto interceptor = std::make_shared<ScriptServer>();
    view->setRequestInterceptor(interceptor);
    // One script is relative and intercepted, the other absolute and served by the loopback
    // server. onerror marks a failed mraid.js load on window.scriptFailed.
    const QString page = QStringLiteral(
        "<html><head><script src='mraid.js' onerror='window.scriptFailed = true'></script>"
        "<script src='/script.js'></script></head><body>x</body></html>");
    const QUrl base = server.url(QStringLiteral("/creatives/ad.html"));
    ASSERT_TRUE(loadAndWait(page, base));
    EXPECT_EQ(run(QStringLiteral("window.intercepted")).toInt(), 42);
    EXPECT_EQ(run(QStringLiteral("window.fromServer")).toInt(), 1);
    // Exactly one mraid.js request, whose referrer is the page's base URL.
    ASSERT_EQ(interceptor->referrers.size(), 1);
    EXPECT_EQ(interceptor->referrers.first(), base);
    // The relative mraid.js resolves against /creatives/ad.html to /creatives/mraid.js.
    EXPECT_TRUE(interceptor->seen.contains(server.url(QStringLiteral("/creatives/mraid.js"))));

    // A failed answer is a failed script load for the page.
    interceptor->failIt = true;
    recorder.events.clear();
    ASSERT_TRUE(loadAndWait(page, server.url(QStringLiteral("/creatives/b.html"))));
    EXPECT_TRUE(run(QStringLiteral("window.scriptFailed === true")).toBool());
    // A failed answer neither runs the body nor stops the page: the load still finishes.
    EXPECT_FALSE(run(QStringLiteral("window.intercepted === 42")).toBool());

    interceptor->failIt = false;
    // Blocking the request, with no answer at all, also reaches the page as a failed script load.
    interceptor->blockIt = true;
    recorder.events.clear();
    ASSERT_TRUE(loadAndWait(page, server.url(QStringLiteral("/creatives/c.html"))));
    EXPECT_TRUE(run(QStringLiteral("window.scriptFailed === true")).toBool());
}

TEST_F(EngineWebViewTest, AViewDeletedByItsDelegateDuringACallbackIsNotTouchedAgain)
{
    WebViewRecorder* r = &recorder;
    // A delegate that resets the fixture's own unique_ptr from inside the finish callback,
    // destroying the view during its own call.
    struct Deleter : platform::WebViewDelegate {
        std::unique_ptr<platform::EngineWebView>* owner;
        bool finished = false;
        void webViewDidFinishLoad(WebView*) override
        {
            finished = true;
            owner->reset();
        }
    } deleter;
    deleter.owner = &view;
    // Replaces the recorder, so only the deleter receives this load's callbacks.
    view->setDelegate(&deleter);
    view->loadHTML(QStringLiteral("<p>x</p>"), server.url(QStringLiteral("/d.html")));
    ASSERT_TRUE(testsupport::waitUntil([&] { return deleter.finished; }, kDeadline));
    // The pointer is empty after the callback. TearDown's reset is then a no-op, and the test has
    // passed if the view did nothing more after its delegate returned.
    EXPECT_FALSE(view);
    (void)r;
}

} // namespace

namespace {

TEST_F(EngineWebViewTest, ARendererThatDiesFailsThePage)
{
    ASSERT_TRUE(loadAndWait(QStringLiteral("<p>x</p>"), server.url(QStringLiteral("/k.html"))));
    // Loads the engine's kill URL after a page has loaded; the test expects this to end in
    // ErrorWebContentProcessTerminated.
    view->load(QUrl(QStringLiteral("chrome://kill")));
    ASSERT_TRUE(testsupport::waitUntil([&] { return !recorder.failures.isEmpty(); }, kDeadline));
    EXPECT_EQ(recorder.failures.first().code, WebView::ErrorWebContentProcessTerminated);
    // The next load gets a new renderer; the death was reported once.
    recorder.events.clear();
    // A second load must still finish and show its own content.
    ASSERT_TRUE(loadAndWait(QStringLiteral("<p>again</p>"), server.url(QStringLiteral("/k2.html"))));
    EXPECT_EQ(run(QStringLiteral("document.body.textContent")).toString(), QStringLiteral("again"));
    EXPECT_EQ(recorder.failures.size(), 1);
}

} // namespace

namespace {

TEST_F(EngineWebViewTest, APageThatMayNotScrollHidesItsOverflowInEveryPage)
{
    // Reads the computed overflow of html and body as one "html,body" string, e.g.
    // "hidden,hidden".
    const QString overflow = QStringLiteral("getComputedStyle(document.documentElement).overflow + ',' + "
                                            "getComputedStyle(document.body).overflow");
    // Set before the first load. It must apply to that page and to each later one, as s2 shows.
    view->setScrollEnabled(false);
    ASSERT_TRUE(loadAndWait(QStringLiteral("<p>a</p>"), server.url(QStringLiteral("/s1.html"))));
    EXPECT_EQ(run(overflow).toString(), QStringLiteral("hidden,hidden"));
    recorder.events.clear();
    ASSERT_TRUE(loadAndWait(QStringLiteral("<p>b</p>"), server.url(QStringLiteral("/s2.html"))));
    EXPECT_EQ(run(overflow).toString(), QStringLiteral("hidden,hidden"));
    // Re-enabling takes effect on the current page without a reload, and it holds for the next
    // load, s3.
    view->setScrollEnabled(true);
    EXPECT_EQ(run(overflow).toString(), QStringLiteral("visible,visible"));
    recorder.events.clear();
    ASSERT_TRUE(loadAndWait(QStringLiteral("<p>c</p>"), server.url(QStringLiteral("/s3.html"))));
    EXPECT_EQ(run(overflow).toString(), QStringLiteral("visible,visible"));
}

// A view made in a window that is already shown (an ad added to a screen
// that is up) takes clicks like any other.
TEST(EngineWebViewInput, AViewMadeInAShownWindowTakesClicks)
{
    // The window is shown first, and the view is made afterwards as its child along the bottom 50
    // rows, 430 to 480.
    QWidget window;
    window.resize(320, 480);
    window.show();
    // Not deleted here: its parent window deletes it when the window goes away.
    auto* view = new platform::EngineWebView(QRectF(0, 430, 320, 50), &window);
    WebViewRecorder recorder;
    view->setDelegate(&recorder);
    view->loadHTML(QStringLiteral("<html><body style='margin:0;height:100%'><script>var clicks = 0;"
                                  "document.addEventListener('click', function () { clicks++; });</script></body></html>"),
                   QUrl(QStringLiteral("http://ads.example.test/")));
    ASSERT_TRUE(testsupport::waitUntil([&] { return recorder.count(QStringLiteral("finish")) > 0; }, kDeadline));
    // A page takes input a little after it first shows: click until one
    // arrives.
    EXPECT_TRUE(testsupport::waitUntil(
        [&] {
            if (evaluated(*view, QStringLiteral("clicks")).toInt() > 0)
                return true;
            // (160,25) is the middle of the 320x50 view, in the input target's own coordinates.
            QTest::mouseClick(view->inputTarget(), Qt::LeftButton, {}, QPoint(160, 25));
            return false;
        },
        kDeadline));
    // The recorder, declared after the window, is destroyed before it; detaching keeps the view
    // from pointing at a dead delegate.
    view->setDelegate(nullptr);
}

// A page is laid out in points whatever the window's scale: a 320-point
// view is 320 CSS pixels wide, and a click at a point reaches the page at
// that point. Made at twice the scale, then followed through the window's
// resizes (a wide window scales by the height, with bands at the sides).
TEST(EngineWebViewScale, APageIsLaidOutAndClickedInPointsAtAnyWindowSize)
{
    // 640x960 is twice 320x480, which is where the scale of 2 comes from.
    ScaledWindow scaled(QSize(640, 960));
    auto* view = new platform::EngineWebView(QRectF(0, 100, 320, 200));
    scaled.root->addSubview(view);
    WebViewRecorder recorder;
    view->setDelegate(&recorder);
    auto value = [&](const QString& script) { return evaluated(*view, script); };
    for (const QSize& size : {QSize(640, 960), QSize(1280, 720), QSize(320, 480)}) {
        SCOPED_TRACE(size.width());
        scaled.window().resize(size);
        // 640x960 gives min(2,2) = 2; 1280x720 gives min(4,1.5) = 1.5, using the height, with
        // bands at the sides; 320x480 gives 1.
        const double scale = std::min(size.width() / 320.0, size.height() / 480.0);
        ASSERT_TRUE(testsupport::waitUntil([&] { return platform::View::pointScale() == scale; }, kDeadline));
        // The view's widget size in device pixels follows the scale: at 1.5 a 320x200-point view
        // is 480x300.
        ASSERT_EQ(view->size(), QSize(qRound(320 * scale), qRound(200 * scale)));
        // Each size loads a page of its own: the scale holds across loads.
        recorder.events.clear();
        view->loadHTML(QStringLiteral("<html><body style='margin:0;height:100%'><script>var clicks = [];"
                                      "document.addEventListener('click', function (e) {"
                                      " clicks.push(e.clientX + ',' + e.clientY); });</script></body></html>"),
                       QUrl(QStringLiteral("http://ads.example.test/%1.html").arg(size.width())));
        ASSERT_TRUE(testsupport::waitUntil([&] { return recorder.count(QStringLiteral("finish")) > 0; }, kDeadline));
        // Whatever the scale, the page sees a 320x200 CSS viewport. The value is printed if the
        // wait times out.
        EXPECT_TRUE(testsupport::waitUntil(
            [&] { return value(QStringLiteral("window.innerWidth + 'x' + window.innerHeight")).toString() == "320x200"; },
            kDeadline))
            << value(QStringLiteral("window.innerWidth + 'x' + window.innerHeight")).toString().toStdString();
        // A page takes input a little after it first shows: click until one
        // arrives.
        const QPoint at = (QPointF(100, 50) * scale).toPoint();
        QString clicks;
        EXPECT_TRUE(testsupport::waitUntil(
            [&] {
                clicks = value(QStringLiteral("clicks.join(' ')")).toString();
                if (!clicks.isEmpty())
                    return true;
                QTest::mouseClick(view->inputTarget(), Qt::LeftButton, {}, at);
                return false;
            },
            kDeadline));
        // Only the first recorded click is compared, since the loop may have clicked several times
        // before one arrived.
        EXPECT_EQ(clicks.split(QLatin1Char(' ')).first().toStdString(), "100,50");
    }
    // Detached for the same reason as the earlier input test: the recorder is destroyed before the
    // window declared above it.
    view->setDelegate(nullptr);
}

// What the engine sends as "Referer" for a load's referrer, measured: a URL
// goes without its fragment; a bare host is not sent at all.
TEST_F(EngineWebViewTest, TheReferrerOfALoadReachesTheServerAsAURLOnly)
{
    // The route handler runs on the server's thread, so the list is guarded against the test
    // thread reading it.
    std::mutex mutex;
    std::vector<std::string> referers;
    // The fixture's server is stopped; only the landing server answers in this test.
    server.stop();
    testsupport::LoopbackServer landing;
    landing.server().Get("/landing", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard l(mutex);
        // "(none)" is recorded when the request had no Referer header at all.
        referers.push_back(req.has_header("Referer") ? req.get_header_value("Referer") : std::string("(none)"));
        res.set_content("<html><body>landing</body></html>", "text/html");
    });
    landing.start();
    // What the server sees ("(none)": no header), or "failed": the engine
    // cancels a load whose referrer its policy does not allow.
    const QList<QPair<QString, std::string>> rows{
        {"http://ads.example.com/", "http://ads.example.com/"},
        {"http://ads.example.com:8080/", "http://ads.example.com:8080/"},
        {"http://ads.example.com/ad/page?id=7#top", "failed"},
        {"https://ads.example.com/", "failed"},
        {"ads.example.com", "(none)"},
        {"", "(none)"},
    };
    // Each row clears both the events and the recorded headers, so its result comes only from its
    // own load.
    for (const auto& [referrer, sent] : rows) {
        recorder.events.clear();
        {
            std::lock_guard l(mutex);
            referers.clear();
        }
        view->loadWithReferrer(landing.url(QStringLiteral("/landing")), QUrl(referrer));
        ASSERT_TRUE(testsupport::waitUntil(
            [&] { return recorder.count(QStringLiteral("finish")) + recorder.count(QStringLiteral("fail")) > 0; }, kDeadline));
        std::lock_guard l(mutex);
        // A failed load reads as "failed". A load with no request at the server reads as "?",
        // which matches no row. Otherwise the newest header is used.
        const std::string seen = recorder.count(QStringLiteral("fail")) ? std::string("failed") : referers.empty() ? std::string("?") : referers.back();
        EXPECT_EQ(seen, sent) << qPrintable(referrer);
    }
    // A plain load after them tells the server nothing.
    recorder.events.clear();
    // No referrer is given, and the server must see no header, so nothing carries over from the
    // earlier rows.
    view->load(landing.url(QStringLiteral("/landing")));
    ASSERT_TRUE(testsupport::waitUntil([&] { return recorder.count(QStringLiteral("finish")) > 0; }, kDeadline));
    std::lock_guard l(mutex);
    ASSERT_FALSE(referers.empty());
    EXPECT_EQ(referers.back(), "(none)");
}

} // namespace

namespace {

TEST_F(EngineWebViewTest, AHiddenPageKeepsItsTimersAtFullSpeed)
{
    // The engine loads after the application object exists and must still
    // start with its background throttling off. Measured: a hidden page runs
    // this 20 ms chain 4 times in 3 s throttled, about 150 times without.
    ASSERT_TRUE(loadAndWait(QStringLiteral("<script>window.ticks = 0;"
                                           "(function tick() { window.ticks++; setTimeout(tick, 20); })();</script>"),
                            server.url(QStringLiteral("/timers.html"))));
    // The view was never shown, so the page is hidden, which is the case background throttling
    // would apply to.
    ASSERT_EQ(run(QStringLiteral("document.visibilityState")).toString(), QStringLiteral("hidden"));
    // Waits for 50 ticks of the 20 ms chain.
    EXPECT_TRUE(testsupport::waitUntil([&] { return run(QStringLiteral("window.ticks")).toInt() >= 50; }, kDeadline));
}

// The engine starts with the first page, while other threads (the sound
// system's start-up among them) may read the environment: in the one the
// app prepares at its start, it changes none of it. This program's main
// prepares it the same way; the app's own start is checked on the real
// program (StartEnvironmentTest). Run in a child, where the page is the
// process's first.
TEST(WebEngineModuleTest, DISABLED_TheFirstPageLeavesTheEnvironmentAsItWas)
{
    // Holds only when no engine module has been loaded yet in this process. The DISABLED_ prefix
    // keeps it out of the normal run, and the next test runs it in a child process by name.
    ASSERT_EQ(platform::WebEngineModule::shared().loaded(), nullptr) << "the process's first page";
    // Snapshot taken before the first page; 636 compares it with the environment after that page
    // finishes.
    const QStringList before = QProcess::systemEnvironment();
    WebViewRecorder recorder;
    platform::EngineWebView view(QRectF(0, 0, 320, 200));
    view.setDelegate(&recorder);
    view.loadHTML(QStringLiteral("<p>x</p>"), QUrl(QStringLiteral("http://127.0.0.1/a.html")));
    ASSERT_TRUE(testsupport::waitUntil([&] { return recorder.count(QStringLiteral("finish")) == 1; }, kDeadline));
    // Compared as joined strings, so a failure prints both environments in full.
    EXPECT_EQ(QProcess::systemEnvironment().join(QLatin1Char('\n')).toStdString(), before.join(QLatin1Char('\n')).toStdString());
}

TEST(WebEngineModuleTest, TheFirstPageLeavesTheEnvironmentAsItWas)
{
    // What this process's engine set is the child's to set again.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* set : {"QTWEBENGINE_CHROMIUM_FLAGS", "force_s3tc_enable"})
        env.remove(QString::fromLatin1(set));
    // Runs only the disabled test in a child process with the trimmed environment. The test passes
    // only if the child ended well and gtest reported exactly one passing test.
    const testsupport::ChildTest run = testsupport::runChildTest(
        env, QStringLiteral("WebEngineModuleTest.DISABLED_TheFirstPageLeavesTheEnvironmentAsItWas"), kDeadline);
    EXPECT_TRUE(run.endedWell && run.output.contains(QLatin1String("[  PASSED  ] 1 test"))) << qPrintable(run.output);
}

// A web view whose engine module cannot be loaded fails each load once and
// does nothing else; once the module is found, views work again.
TEST(WebEngineModuleTest, WithoutItsEngineAWebViewFailsEachLoad)
{
    // A module path that points to no file.
    const QString missing = QStringLiteral("/nonexistent/libplatform_web_engine.so");
    // The override and the reset must both come before the view is made, so that the view's module
    // lookup sees the missing path.
    platform::Config::setOverride(QStringLiteral("web_engine_module"), missing);
    platform::WebEngineModule::resetSharedInstance();
    WebViewRecorder recorder;
    {
        platform::EngineWebView view(QRectF(0, 0, 320, 200));
        view.setDelegate(&recorder);
        view.loadHTML(QStringLiteral("<p>x</p>"), QUrl(QStringLiteral("http://127.0.0.1/a.html")));
        // Two loads give two failures, one per load, each naming its own URL. evaluate and
        // stopLoading add no events, as the exact list at 666 shows.
        view.load(QUrl(QStringLiteral("http://127.0.0.1/b.html")));
        view.evaluate(QStringLiteral("1"));
        view.stopLoading();
        ASSERT_TRUE(testsupport::waitUntil([&] { return recorder.failures.size() == 2; }, kDeadline));
        EXPECT_EQ(recorder.events, (QStringList{QStringLiteral("fail"), QStringLiteral("fail")}));
        EXPECT_EQ(recorder.failures[0].code, WebView::ErrorUnknown);
        EXPECT_EQ(recorder.failures[0].userInfo.value(WebView::FailingURLStringKey).toString(),
                  QStringLiteral("http://127.0.0.1/a.html"));
        // The failure's description includes the missing path.
        EXPECT_TRUE(recorder.failures[0].localizedDescription().contains(missing));
        EXPECT_EQ(recorder.failures[1].userInfo.value(WebView::FailingURLStringKey).toString(),
                  QStringLiteral("http://127.0.0.1/b.html"));
        EXPECT_FALSE(view.canGoBack());
        // With no engine, the view is its own input target and cannot go back.
        EXPECT_EQ(view.inputTarget(), &view);
    }
    // With the override set to an empty string and the shared instance reset again, a new view
    // must load normally with no failures.
    platform::Config::setOverride(QStringLiteral("web_engine_module"), QString());
    platform::WebEngineModule::resetSharedInstance();
    WebViewRecorder again;
    platform::EngineWebView view(QRectF(0, 0, 320, 200));
    view.setDelegate(&again);
    view.loadHTML(QStringLiteral("<p>y</p>"), QUrl(QStringLiteral("http://127.0.0.1/c.html")));
    ASSERT_TRUE(testsupport::waitUntil([&] { return again.count(QStringLiteral("finish")) == 1; }, kDeadline));
    EXPECT_TRUE(again.failures.isEmpty());
}

} // namespace
