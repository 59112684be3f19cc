// The rich-media script interceptor: its class state over the fake, and the
// script served into a real page.
#include "ads/core/VODAdURLStash.h"
#include "ads/core/VODMRAIDInterceptor.h"
#include "ads/core/VODSlot.h"
#include "ads/web/VODWebView.h"
#include "ads/web/VODWebViewDelegateImpl.h"
#include "platform/web/FakeWebView.h"

#include "tests/common/LoopbackServer.h"
#include "tests/ads_web/WebTestSupport.h"
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using platform::FakeWebView;

// Slot that only counts how often the interceptor reports that the implementation script failed to
// load; the page tests expect 0 after a good fetch and 1 after a 404.
class InterceptorCountingSlot : public VODSlot {
public:
    int scriptFailures = 0;
    void didFailToLoadMRAIDImplementation(const platform::Error&) override { ++scriptFailures; }
};

// The delegate of a slot's creative web view, as far as the interceptor
// asks it.
class CreativeDelegate : public VODWebViewDelegateImpl, public VODMRAIDInterceptorSlotLink {
public:
    // Holds the slot without owning it, so the slot must outlive this delegate; both tests that
    // build one declare the slot first, so the slot is destroyed last.
    explicit CreativeDelegate(VODSlot* slot) : slot_(slot) {}
    // The interceptor reaches a slot only through this link; a view whose delegate lacks it, like
    // the expanded view below, gets the expanded banner path.
    VODSlot* slotForMRAIDInterceptor() const override { return slot_; }

private:
    VODSlot* slot_;
};

// The interceptor keeps its count, its allow flag, its three paths and the URL stash as class-wide
// state, so each test clears all four before and after it runs; otherwise a count or a stashed
// page left by one test would change the next.
void resetInterceptor()
{
    VODMRAIDInterceptor::resetCanInitWithRequestCounter();
    VODMRAIDInterceptor::allow();
    VODMRAIDInterceptor::resetToDefaultPaths();
    VODAdURLStash::removeAll();
}

class MRAIDInterceptorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetInterceptor();
        emptyWebViewCache();
    }
    void TearDown() override
    {
        resetInterceptor();
        emptyWebViewCache();
    }
    // Builds a request with only a URL and a referrer; the referrer is the page the interceptor
    // looks for among the stashed ad pages.
    platform::WebInterceptedRequest request(const QString& url, const QString& referrer)
    {
        platform::WebInterceptedRequest r;
        r.url = QUrl(url);
        r.referrer = QUrl(referrer);
        return r;
    }
};

// Enables and disables act as a count clamped at zero: two enables give 2 and one disable gives 1.
// Two more disables give 0 rather than -1, and the next enable gives 1 again.
TEST_F(MRAIDInterceptorTest, TheCounterOfRequestingSlotsNeverGoesBelowZero)
{
    EXPECT_EQ(VODMRAIDInterceptor::canInitWithRequestCounter(), 0);
    VODMRAIDInterceptor::enableCanInitWithRequest();
    VODMRAIDInterceptor::enableCanInitWithRequest();
    VODMRAIDInterceptor::disableCanInitWithRequest();
    EXPECT_EQ(VODMRAIDInterceptor::canInitWithRequestCounter(), 1);
    VODMRAIDInterceptor::disableCanInitWithRequest();
    VODMRAIDInterceptor::disableCanInitWithRequest();
    EXPECT_EQ(VODMRAIDInterceptor::canInitWithRequestCounter(), 0);
    // A later request counts from zero, not from minus one.
    VODMRAIDInterceptor::enableCanInitWithRequest();
    EXPECT_EQ(VODMRAIDInterceptor::canInitWithRequestCounter(), 1);
}

// Interception is on only while three things hold at once: the count is above zero, the
// interceptor is allowed, and at least one ad page is stashed. Each request must then also come
// from a stashed page and ask for mraid.js.
TEST_F(MRAIDInterceptorTest, OnlyWhileASlotRequestsTheServerAllowsAndAPageIsStashed)
{
    QObject view;
    const QString ad = QStringLiteral("https://ads.example/creative");
    EXPECT_FALSE(VODMRAIDInterceptor::canInitWithRequestIsEnabled());
    VODMRAIDInterceptor::enableCanInitWithRequest();
    EXPECT_FALSE(VODMRAIDInterceptor::canInitWithRequestIsEnabled()) << "no page stashed";
    // Linking the ad URL to an object puts a page in the stash, the one condition still missing
    // here.
    VODAdURLStash::add(QUrl(ad), &view);
    EXPECT_TRUE(VODMRAIDInterceptor::canInitWithRequestIsEnabled());
    VODMRAIDInterceptor::disallow();
    EXPECT_FALSE(VODMRAIDInterceptor::canInitWithRequestIsEnabled());
    VODMRAIDInterceptor::allow();

    // Only the file name matters, not the folder before it, so x/mraid.js from the stashed ad page
    // is taken.
    EXPECT_TRUE(VODMRAIDInterceptor::canInitWithRequest(request(QStringLiteral("https://cdn.example/x/mraid.js"), ad)));
    // A page that is no stashed ad page.
    EXPECT_FALSE(
        VODMRAIDInterceptor::canInitWithRequest(request(QStringLiteral("https://cdn.example/mraid.js"), "https://news.example/")));
    // The request comes from the same ad page, but the script is not mraid.js, so it is refused.
    EXPECT_FALSE(VODMRAIDInterceptor::canInitWithRequest(request(QStringLiteral("https://cdn.example/other.js"), ad)));
    // The implementation scripts themselves never (no loop).
    VODMRAIDInterceptor::setBannerImplementationPath(QStringLiteral("https://impl.example/v2/mraid.js"));
    // The configured banner path ends in mraid.js and is requested from the ad page, yet it is
    // refused because it is an implementation path.
    EXPECT_FALSE(VODMRAIDInterceptor::canInitWithRequest(request(QStringLiteral("https://impl.example/v2/mraid.js"), ad)));
}

// One setter input: a missing value calls the setter with no path, and accepted says whether that
// input must replace the current path.
struct PathCase {
    std::optional<QString> value;
    bool accepted;
};

// Without it the case is printed from its raw bytes, padding and all.
void PrintTo(const PathCase& c, std::ostream* out)
{
    *out << (c.value ? c.value->toStdString() : std::string("(none)")) << (c.accepted ? " accepted" : " refused");
}

// Inherits the fixture's reset, so each case starts from the default interstitial path.
class ImplementationPaths : public MRAIDInterceptorTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(ImplementationPaths, OnlyAbsoluteWebURLsReplaceThePath)
{
    // The default left by the reset, which a refused value must leave in place.
    const QString before = VODMRAIDInterceptor::interstitialImplementationPath();
    VODMRAIDInterceptor::setInterstitialImplementationPath(GetParam().value);
    const QString after = VODMRAIDInterceptor::interstitialImplementationPath();
    EXPECT_EQ(after, GetParam().accepted ? *GetParam().value : before);
    // Whether it was replaced or kept, the resulting path is itself recognised as an
    // implementation path.
    EXPECT_EQ(VODMRAIDInterceptor::urlIsAnImplementationPath(QUrl(after)), true);
    // The other two paths stay implementation paths.
    EXPECT_TRUE(VODMRAIDInterceptor::urlIsAnImplementationPath(QUrl(VODMRAIDInterceptor::bannerImplementationPath())));
    EXPECT_TRUE(
        VODMRAIDInterceptor::urlIsAnImplementationPath(QUrl(VODMRAIDInterceptor::expandedBannerImplementationPath())));
}

// Only absolute http and https URLs replace the path. No value, an empty string, a bare path, and
// file, javascript or ftp URLs all keep the old one.
INSTANTIATE_TEST_SUITE_P(
    Values, ImplementationPaths,
    ::testing::Values(PathCase{QStringLiteral("https://cdn.example/mraid/i.js"), true},
                      PathCase{QStringLiteral("http://cdn.example/i.js"), true},
                      PathCase{std::nullopt, false}, PathCase{QStringLiteral(""), false},
                      PathCase{QStringLiteral("/mraid/i.js"), false}, PathCase{QStringLiteral("file:///tmp/i.js"), false},
                      PathCase{QStringLiteral("javascript:alert(1)"), false},
                      PathCase{QStringLiteral("ftp://cdn.example/i.js"), false}));

// The location served depends on which view the referring page belongs to: one linked to an
// interstitial slot, one linked to a banner slot, or one whose delegate has no slot link.
TEST_F(MRAIDInterceptorTest, TheScriptFollowsTheKindOfAd)
{
    // While this scope lives, VODWebView builds FakeWebView pages, and the cast below relies on
    // that.
    FakeWebView::FactoryScope fakes;
    InterceptorCountingSlot interstitialSlot;
    // The interstitial slot gets both an ad and a loading ad, so the test can see that the lookup
    // marks each one as MRAID-enabled.
    interstitialSlot.setAdType(VODAdType::interstitialAdType());
    interstitialSlot.finishedLoadingAdResponse(std::make_shared<VODAd>());
    interstitialSlot.setLoadingAd(std::make_shared<VODAd>());
    InterceptorCountingSlot bannerSlot;
    // The banner slot has no ad at all, yet the banner path is still chosen from its ad type.
    bannerSlot.setAdType(VODAdType::bannerAdTypeForSize(kVODAdSizeBanner));
    CreativeDelegate interstitialDelegate(&interstitialSlot), bannerDelegate(&bannerSlot);
    // A plain delegate with no slot link; its view gets the expanded banner path.
    VODWebViewDelegateImpl expandedDelegate;

    VODWebView interstitial, banner, expanded;
    interstitial.setDelegate(&interstitialDelegate);
    banner.setDelegate(&bannerDelegate);
    expanded.setDelegate(&expandedDelegate);
    // Each view is given its page URL, and the lookups below find the view by that URL used as the
    // referrer.
    interstitial.setURL(QUrl(QStringLiteral("https://ads.example/i")), &interstitial);
    banner.setURL(QUrl(QStringLiteral("https://ads.example/b")), &banner);
    expanded.setURL(QUrl(QStringLiteral("https://ads.example/e")), &expanded);

    // Asks where mraid.js should come from when the request's referrer is the given page.
    auto location = [&](const QString& page) {
        return VODMRAIDInterceptor::mraidLocationToLoadForRequest(request(QStringLiteral("https://c.example/mraid.js"), page));
    };
    EXPECT_EQ(location(QStringLiteral("https://ads.example/i")), VODMRAIDInterceptor::interstitialImplementationPath());
    EXPECT_TRUE(interstitialSlot.ad()->isMRAIDEnabled());
    EXPECT_TRUE(interstitialSlot.loadingAd()->isMRAIDEnabled());
    EXPECT_EQ(location(QStringLiteral("https://ads.example/b")), VODMRAIDInterceptor::bannerImplementationPath());
    EXPECT_EQ(location(QStringLiteral("https://ads.example/e")), VODMRAIDInterceptor::expandedBannerImplementationPath());
    // An empty referrer matches no view and yields no location.
    EXPECT_EQ(location(QString()), std::nullopt);

    // Through the page's own interceptor: answered later, not redirected.
    VODMRAIDInterceptor::enableCanInitWithRequest();
    // The banner's underlying page is a fake because of the factory scope, and the interception
    // checks below need that page.
    auto* page = qobject_cast<FakeWebView*>(banner.webView());
    ASSERT_TRUE(page);
    page->navigate(QUrl(QStringLiteral("https://ads.example/b")), 5, true, true);
    // mraid.js requested from the banner's page is taken by the interceptor, while any other
    // script is left alone.
    EXPECT_EQ(page->intercept(QUrl(QStringLiteral("https://c.example/mraid.js"))).action(),
              platform::WebInterceptedRequest::Respond);
    EXPECT_EQ(page->intercept(QUrl(QStringLiteral("https://c.example/other.js"))).action(),
              platform::WebInterceptedRequest::Leave);
}

// A creative in a real page asks for "mraid.js"; the implementation comes
// from the loopback server.
class MRAIDInterceptorPageTest : public MRAIDInterceptorTest {
protected:
    // The base SetUp runs first, so the interceptor is reset before any path points at this
    // server, and routes are added before the server starts.
    void SetUp() override
    {
        MRAIDInterceptorTest::SetUp();
        // Counts fetches of the banner implementation, so the tests can tell one fetch from none.
        server.server().Get("/impl/banner.js", [this](const httplib::Request&, httplib::Response& res) {
            ++implementationHits;
            res.set_content("window.mraidImpl = 'banner';", "application/javascript");
        });
        // Answers 404 to drive the failed-load path.
        server.server().Get("/impl/missing.js", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
        // The page's own script, for when nothing intercepts.
        server.server().Get("/creatives/mraid.js", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("window.mraidImpl = 'page';", "application/javascript");
        });
        server.start();
        // A banner slot with a loaded ad, so the creative gets the banner path and the success
        // test can check that this ad becomes MRAID-enabled.
        slot.setAdType(VODAdType::bannerAdTypeForSize(kVODAdSizeBanner));
        slot.finishedLoadingAdResponse(std::make_shared<VODAd>());
        view = std::make_unique<VODWebView>(QRectF(0, 0, 320, 50));
        view->setDelegate(&delegate);
    }
    // The view is destroyed before the base TearDown resets the interceptor and empties the web
    // view cache.
    void TearDown() override
    {
        view.reset();
        MRAIDInterceptorTest::TearDown();
    }
    // The script src is relative, so against the base URL under /creatives/ it resolves to
    // /creatives/mraid.js, which serves 'page' when nothing intercepts; onerror records a failed
    // load. Each test passes its own name and so loads its own page URL. The method returns false
    // unless the delegate's load and the load event both arrive within 20 seconds.
    bool loadCreative(const QString& name)
    {
        view->loadHTMLString(QStringLiteral("<html><head><script src='mraid.js' onerror='window.mraidFailed = true'>"
                                            "</script></head><body>ad</body></html>"),
                             server.url(QStringLiteral("/creatives/%1.html").arg(name)));
        return testsupport::waitUntil([&] { return delegate.hasLoadedAtLeastOnce() && view->didReceiveLoadEvent(); }, 20000);
    }
    // Evaluates a script in the page and returns its result, waiting up to 20 seconds.
    QVariant run(const QString& script) { return testsupport::evaluated(*view, script, 20000); }

    testsupport::LoopbackServer server;
    int implementationHits = 0;
    InterceptorCountingSlot slot;
    // Declared after the slot it points to, so it is destroyed before that slot; the view,
    // declared last, goes first.
    CreativeDelegate delegate{&slot};
    std::unique_ptr<VODWebView> view;
};

// With the banner path on this server and the count enabled, the page's mraid.js is replaced. The
// banner script runs and is fetched exactly once, the slot's ad is marked MRAID-enabled, and no
// failure is reported.
TEST_F(MRAIDInterceptorPageTest, TheCreativeGetsTheImplementationForItsKindOfAd)
{
    VODMRAIDInterceptor::setBannerImplementationPath(server.url(QStringLiteral("/impl/banner.js")).toString());
    VODMRAIDInterceptor::enableCanInitWithRequest();
    ASSERT_TRUE(loadCreative(QStringLiteral("a")));
    EXPECT_EQ(run(QStringLiteral("window.mraidImpl")).toString(), QStringLiteral("banner"));
    EXPECT_EQ(implementationHits, 1);
    EXPECT_TRUE(slot.ad()->isMRAIDEnabled());
    EXPECT_EQ(slot.scriptFailures, 0);
}

// A 404 from the implementation path makes the page's script fail, which fires its onerror, and
// one failure is reported to the slot.
TEST_F(MRAIDInterceptorPageTest, AFailedFetchFailsTheScriptAndTellsTheSlot)
{
    VODMRAIDInterceptor::setBannerImplementationPath(server.url(QStringLiteral("/impl/missing.js")).toString());
    VODMRAIDInterceptor::enableCanInitWithRequest();
    ASSERT_TRUE(loadCreative(QStringLiteral("b")));
    // The report can come after the load event, so the count is awaited rather than read at once.
    ASSERT_TRUE(testsupport::waitUntil([&] { return slot.scriptFailures == 1; }, 20000));
    EXPECT_TRUE(run(QStringLiteral("window.mraidFailed === true")).toBool());
}

// With the count left at zero, nothing is intercepted: the page's own script from /creatives/ runs
// and the implementation route is never hit.
TEST_F(MRAIDInterceptorPageTest, NothingIsInterceptedWhileNoSlotRequests)
{
    VODMRAIDInterceptor::setBannerImplementationPath(server.url(QStringLiteral("/impl/banner.js")).toString());
    ASSERT_TRUE(loadCreative(QStringLiteral("c")));
    EXPECT_EQ(run(QStringLiteral("window.mraidImpl")).toString(), QStringLiteral("page"));
    EXPECT_EQ(implementationHits, 0);
}

} // namespace
