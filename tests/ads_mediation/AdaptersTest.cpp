// The SDK's four adapters over scripted parts: the request of its own
// network, publisher custom events, the HTML creative on a fake web view,
// and the platform ad network on its fake and on the desktop.
#include "MediationFixture.h"

#include "ads/core/VODDevice.h"
#include "ads/core/VODRaZavExtras.h"
#include "ads/mediation/VODCustomEvent.h"
#include "ads/mediation/VODMAdapterCustomEvents.h"
#include "ads/mediation/VODMAdapterDudidiRaZavAds.h"
#include "ads/mediation/VODMAdapterHTML.h"
#include "ads/mediation/VODMAdapterIAd.h"
#include "ads/mediation/VODMWebViewRenderedChecker.h"

#include "platform/foundation/DeviceInfo.h"
#include "platform/ui/AdNetwork.h"

#include <QImage>

using namespace mediationtest;

namespace {

using Adapters = MediationFixture;

// ------------------------------------------------------- the SDK's network

TEST_F(Adapters, TheOwnNetworksRequestIsBuiltFromTheConnector)
{
    // Location sharing is a process-wide switch on the connector class. It is on for both requests
    // here and switched off again at the end, so later tests do not inherit it.
    VODMAdNetworkConnectorImpl::setPublisherSharesLocation(true);
    RecordingDelegate delegate;
    // Test mode is what puts the test devices on the request: "Simulator" plus this device's
    // identifier, as checked just below.
    delegate.testMode = true;
    delegate.childDirected = false;
    delegate.gender = kVODGenderMale;
    // The publisher's own extras for this network. The expected map below shows what becomes of
    // them: pub is kept, gw "0" becomes "1", and mad_hac "old" is replaced by the entry's "h1".
    delegate.extras[VODRaZavExtras::className()] =
        std::make_shared<VODRaZavExtras>(QVariantMap{{"pub", "1"}, {"gw", "0"}, {"mad_hac", "old"}});
    // The unknown adapter name comes first, yet the connector still gets the real adapter. The
    // entry's extras give k as a keyword and a parameter, while n with the number 5 appears in
    // neither. Its ad map travels as _ad.
    const QVariantMap entry{{"id", "own"},
                            {"adapters", QVariantList{"NoSuchAdapter", "VODMAdapterDudidiRaZavAds"}},
                            {"data", QVariantMap{{"pubid", "unit-own"}, {"mad_hac", "h1"}}},
                            {"extras", QVariantMap{{"k", "v"}, {"n", 5}}},
                            {"ad", QVariantMap{{"ad_html", "<p>x</p>"}}}};
    // The delegate is what the request reads test mode, child treatment, gender, location and
    // publisher extras from.
    const auto connector = RecordingConnector::forEntry(entry, &delegate);
    // dynamic_cast makes a wrong adapter type fail the assertion instead of being used blindly.
    auto* adapter = dynamic_cast<VODMAdapterDudidiRaZavAds*>(connector->adapter());
    ASSERT_TRUE(adapter);

    const auto request = adapter->request();
    EXPECT_EQ(request->testDevices(),
              (QVariantList{"Simulator", VODDevice::currentDevice().deviceIdentifier()}));
    EXPECT_EQ(request->childDirectedTreatment(), false);
    EXPECT_EQ(request->gender(), kVODGenderMale);
    EXPECT_EQ(request->keywords(), QStringList{"k"});
    // No location at all: none on the request.
    EXPECT_FALSE(request->location());
    const auto extras = request->adNetworkExtrasFor<VODRaZavExtras>();
    ASSERT_TRUE(extras);
    EXPECT_EQ(extras->additionalParameters(),
              (QVariantMap{{"pub", "1"}, {"gw", "1"}, {"mad_hac", "h1"}, {"k", "v"},
                           {"_ad", QVariantMap{{"ad_html", "<p>x</p>"}}}}));
    // man wraps the entry's whole adapters list in a one-element list, and mcan names the adapter
    // that was actually chosen.
    EXPECT_EQ(request->privateMediationExtras(),
              (QVariantMap{{"man", QVariantList{QStringList{"NoSuchAdapter", "VODMAdapterDudidiRaZavAds"}}},
                           {"mcan", "VODMAdapterDudidiRaZavAds"}}));

    // Outside test mode no test devices; a shared place goes as a place.
    delegate.testMode = false;
    // A location given only by its description, which is all the second request is checked for.
    delegate.location = VODLocation::initWithLocationDescription(QStringLiteral("Berlin"));
    QVariantMap sharing = entry;
    // The whole data map is replaced, so mad_hac is gone. gwrotor_share_location "1" is the
    // per-network opt-in that works together with the process switch.
    sharing["data"] = QVariantMap{{"pubid", "unit-own"}, {"gwrotor_share_location", "1"}};
    const auto second = RecordingConnector::forEntry(sharing, &delegate);
    // static_cast is enough here because the first connector already proved this entry yields that
    // adapter type.
    const auto placed = static_cast<VODMAdapterDudidiRaZavAds*>(second->adapter())->request();
    // testDevices is optional: outside test mode it is unset, not an empty list.
    EXPECT_FALSE(placed->testDevices().has_value());
    ASSERT_TRUE(placed->location());
    EXPECT_EQ(placed->location()->locationDescription(), "Berlin");
    VODMAdNetworkConnectorImpl::setPublisherSharesLocation(false);
}

// Presenting a screen and then leaving the application are both click-like, but together they must
// cost exactly one click ping.
TEST_F(Adapters, AClickInTheOwnNetworksBannerIsOneClickPing)
{
    RecordingDelegate delegate;
    // This connector only supplies the mediation and network configs for a banner connector built
    // from them.
    const auto source = RecordingConnector::forEntry(network("own", {"VODMAdapterDudidiRaZavAds"}));
    const auto connector =
        std::make_shared<VODMAdNetworkConnectorBanner>(source->mediationConfig(), source->networkConfig());
    connector->setVodmDelegate(&delegate);
    auto* adapter = static_cast<VODMAdapterDudidiRaZavAds*>(connector->adapter());
    std::unique_ptr<VODBannerView> banner(VODBannerView::initWithAdSize(kVODAdSizeBanner));
    adapter->adViewWillPresentScreen(*banner);
    adapter->adViewWillLeaveApplication(*banner);
    // Waiting for one ping, then for quiet, and then counting shows that the second callback sent
    // no second ping.
    ASSERT_TRUE(pings.waitForPings("/clk", 1));
    ASSERT_TRUE(testsupport::waitUntilQuiet());
    EXPECT_EQ(pings.pings("/clk").size(), 1u);
    // The delegate still hears both callbacks, in order, even though only one ping went out.
    EXPECT_EQ(delegate.calls, (QStringList{"willPresentModal", "willLeave"}));
}

// ------------------------------------------------------- custom events

class TestBannerEvent : public VODCustomEventBanner {
public:
    // The adapter builds the event itself, so the newest instance is exposed here for the test to
    // inspect. The destructor clears it only when it still points at itself, so destroying an
    // older event leaves a newer one reachable.
    static inline TestBannerEvent* last = nullptr;
    TestBannerEvent() { last = this; }
    ~TestBannerEvent() override
    {
        if (last == this)
            last = nullptr;
    }
    // Records every argument instead of loading anything, so the test can check what the adapter
    // passed in.
    void requestBannerAd(const VODAdSize& size, const QString& p, const QString& l,
                         const VODCustomEventRequest& r) override
    {
        requested = size;
        parameter = p;
        label = l;
        additional = r.additionalParameters();
        testing = r.isTesting();
    }
    VODCustomEventBannerDelegate* delegate() const override { return delegate_; }
    void setDelegate(VODCustomEventBannerDelegate* d) override { delegate_ = d; }

    VODAdSize requested;
    QString parameter, label;
    // nullopt means the request carried no additional parameters at all, which is different from
    // an empty map.
    std::optional<QVariantMap> additional;
    bool testing = false;

private:
    VODCustomEventBannerDelegate* delegate_ = nullptr;
};

class CustomEventsTest : public Adapters {
protected:
    void SetUp() override
    {
        Adapters::SetUp();
        // The registry is reached through static calls, so it outlives the fixture. TearDown
        // removes the class again so that other tests do not find it.
        VODMAdapterCustomEvents::registerCustomEventClass("TestBannerEvent",
                                                          [] { return std::make_unique<TestBannerEvent>(); });
    }
    void TearDown() override
    {
        VODMAdapterCustomEvents::unregisterCustomEventClass("TestBannerEvent");
        Adapters::TearDown();
    }
};

TEST_F(CustomEventsTest, AnEventThatCannotBeMadeFailsWithItsReason)
{
    // data is the network entry's data; interstitial picks the call that is made; logged says
    // whether the failure message must also appear in the log.
    struct Row {
        QVariantMap data;
        bool interstitial;
        QString message;
        bool logged;
    };
    // Without a class name the request fails silently. An unknown class, or a banner-only class
    // asked for an interstitial, fails and is also logged.
    const Row rows[] = {
        {{{"parameter", "p"}}, false, "No class name for the Custom Event.", false},
        {{{"class_name", "NoSuchEvent"}}, true, "Cannot find Custom Event class named NoSuchEvent.", true},
        {{{"class_name", "TestBannerEvent"}}, true,
         "Custom Event class TestBannerEvent does not conform to the VODCustomEventInterstitial protocol.", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.message.toStdString());
        // The log is cleared per row so that each row's expected lines are compared alone.
        log->lines.clear();
        const auto connector = RecordingConnector::forEntry(network("ce", {"VODMAdapterCustomEvents"}, row.data));
        if (row.interstitial)
            connector->adapter()->getInterstitial();
        else
            connector->adapter()->getBannerWithSize(kVODAdSizeBanner);
        // Each row fails exactly once, in the ad_mediation domain with code 1, through the
        // callback that matches the kind of ad requested.
        ASSERT_EQ(connector->errors.size(), 1);
        EXPECT_EQ(connector->events.first(), row.interstitial ? "didFailInterstitial" : "didFailAd");
        EXPECT_EQ(connector->errors.first().domain, "ad_mediation");
        EXPECT_EQ(connector->errors.first().code, 1);
        EXPECT_EQ(connector->errors.first().localizedDescription(), row.message);
        EXPECT_EQ(log->lines, row.logged ? QStringList{row.message} : QStringList());
    }
}

TEST_F(CustomEventsTest, ABannerEventIsAskedWithItsParametersAndItsReportsReachTheConnector)
{
    RecordingDelegate delegate;
    // Test mode reaches the event as isTesting on its request.
    delegate.testMode = true;
    const QVariantMap data{{"class_name", "TestBannerEvent"}, {"parameter", "param-1"}, {"label", "lbl"}};
    auto connector = RecordingConnector::forEntry(network("ce", {"VODMAdapterCustomEvents"}, data), &delegate);
    connector->adapter()->getBannerWithSize(kVODAdSizeLargeBanner);
    TestBannerEvent* event = TestBannerEvent::last;
    ASSERT_TRUE(event);
    // The size reaches the event unchanged; a large banner is used so that a default size could
    // not pass by chance.
    EXPECT_TRUE(VODAdSizeEqualToSize(event->requested, kVODAdSizeLargeBanner));
    EXPECT_EQ(event->parameter, "param-1");
    EXPECT_EQ(event->label, "lbl");
    EXPECT_TRUE(event->testing);
    // No extras registered for the label: none.
    EXPECT_FALSE(event->additional.has_value());
    // The adapter has given the event a delegate before the request returns.
    ASSERT_TRUE(event->delegate());
    QWidget view;
    // Each report from the event becomes one connector event, in the same order; the received view
    // is passed through as the connector's last view.
    event->delegate()->customEventBannerDidReceiveAd(event, &view);
    event->delegate()->customEventBannerClickDidOccurInAd(event, &view);
    event->delegate()->customEventBannerWillPresentModal(event);
    event->delegate()->customEventBannerWillDismissModal(event);
    event->delegate()->customEventBannerDidDismissModal(event);
    event->delegate()->customEventBannerWillLeaveApplication(event);
    EXPECT_EQ(connector->events, (QStringList{"didReceiveAdView", "click", "willPresentModal", "willDismissModal",
                                              "didDismissModal", "willLeave"}));
    EXPECT_EQ(connector->lastView, &view);
    // After stopBeingDelegate the event's delegate is cleared, so later reports from the event
    // cannot reach the connector.
    connector->adapter()->stopBeingDelegate();
    EXPECT_FALSE(event->delegate());

    // The publisher's extras for the label.
    auto extras = std::make_shared<VODCustomEventExtras>();
    extras->setExtras(QVariantMap{{"x", "1"}}, "lbl");
    // An empty label is refused with a log line and stores nothing, which is why only the "lbl"
    // entry is counted.
    extras->setExtras(QVariantMap{{"y", "2"}}, QString());
    EXPECT_TRUE(log->lines.contains("Must specify a label for extras."));
    EXPECT_EQ(extras->allExtras().size(), 1);
    // The extras are filed under their class name, and a fresh connector is built from the
    // delegate that now holds them.
    delegate.extras[VODCustomEventExtras::className()] = extras;
    connector = RecordingConnector::forEntry(network("ce", {"VODMAdapterCustomEvents"}, data), &delegate);
    connector->adapter()->getBannerWithSize(kVODAdSizeBanner);
    ASSERT_TRUE(TestBannerEvent::last);
    // The event receives exactly the map stored under its own label.
    EXPECT_EQ(TestBannerEvent::last->additional, (QVariantMap{{"x", "1"}}));
    // Setting nullopt for a label removes that label's entry instead of storing an empty map.
    extras->setExtras(std::nullopt, "lbl");
    EXPECT_TRUE(extras->allExtras().isEmpty());
}

// ------------------------------------------------------- HTML creatives

class HTMLAdapterTest : public Adapters {
protected:
    // The network data carries the creative under vxtym_html and, optionally, a passback URL under
    // vxtym_passback_url.
    std::shared_ptr<RecordingConnector> htmlConnector(const QVariantMap& data)
    {
        return RecordingConnector::forEntry(network("html", {"VODMAdapterHTML"}, data));
    }
    static VODMAdapterHTML* adapterOf(const std::shared_ptr<RecordingConnector>& c)
    {
        return static_cast<VODMAdapterHTML*>(c->adapter());
    }
    static QImage filled(const QColor& color)
    {
        // Matches the 320x50 banner. Each test installs such an image as what the fake page has
        // drawn, for the rendering check to inspect.
        QImage image(320, 50, QImage::Format_RGBA8888_Premultiplied);
        image.fill(color);
        return image;
    }
};

TEST_F(HTMLAdapterTest, TheCreativeLoadsUnderTheHTMLHostOnAClearView)
{
    platform::Config::setOverride(QStringLiteral("mediation_html_host"), QStringLiteral("html.ads.test"));
    const auto c = htmlConnector({{"vxtym_html", "<p>ad</p>"}});
    adapterOf(c)->getBannerWithSize(kVODAdSizeBanner);
    // The last fake web view created is the one the adapter made for this request.
    platform::FakeWebView* view = fakes.last();
    ASSERT_TRUE(view);
    EXPECT_EQ(adapterOf(c)->webView(), view);
    EXPECT_EQ(view->loadedHTML(), "<p>ad</p>");
    EXPECT_EQ(view->loadedBaseURL(), QUrl("http://html.ads.test"));
    // The web view is sized to the requested banner and placed at the origin.
    EXPECT_EQ(view->frame(), QRectF(0, 0, 320, 50));
    EXPECT_EQ(view->backgroundColor(), platform::Color::clear());
    EXPECT_FALSE(view->isOpaque());
    EXPECT_TRUE(view->mediaPlaybackRequiresUserAction());
    // A rendering check starts as soon as the creative is loaded; the ad is reported only once
    // that check sees drawn content.
    EXPECT_TRUE(adapterOf(c)->checkRenderingTimer());
    EXPECT_TRUE(adapterOf(c)->isBannerAnimationOK(7));
}

TEST_F(HTMLAdapterTest, ACreativeThatCannotBeShownFailsAtOnce)
{
    struct Row {
        QVariantMap data;
        int code;
        QString message;
    };
    // An empty passback URL is an error, while a missing one is not (the last request below has
    // none). Missing and empty HTML give the same message; every row fails with code 2.
    const Row rows[] = {
        {{{"vxtym_html", "<p>ad</p>"}, {"vxtym_passback_url", ""}}, 2, "Empty passback URL in TYM response."},
        {{{"vxtym_html", "<p>ad</p>"}, {"vxtym_passback_url", "http://[broken"}}, 2,
         "Invalid passback URL in TYM response."},
        {{{"vxtym_passback_url", "http://pb.test/"}}, 2, "Missing HTML in TYM response."},
        {{{"vxtym_html", ""}}, 2, "Missing HTML in TYM response."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.message.toStdString());
        const auto c = htmlConnector(row.data);
        // The fake count taken before the request shows that a failing creative never gets a web
        // view.
        const int made = int(fakes.created().size());
        adapterOf(c)->getBannerWithSize(kVODAdSizeBanner);
        EXPECT_EQ(c->events, QStringList{"didFailAd"});
        EXPECT_EQ(c->errors.first().domain, kVODErrorDomain);
        EXPECT_EQ(c->errors.first().code, row.code);
        EXPECT_EQ(c->errors.first().localizedDescription(), row.message);
        EXPECT_EQ(fakes.created().size(), made);
    }
    // Interstitials are refused both when requested and when presented, each with its own
    // didFailInterstitial and code 0; even a null root view controller gets the same answer.
    const auto c = htmlConnector({{"vxtym_html", "<p>ad</p>"}});
    adapterOf(c)->getInterstitial();
    adapterOf(c)->presentInterstitialFromRootViewController(nullptr);
    EXPECT_EQ(c->events, (QStringList{"didFailInterstitial", "didFailInterstitial"}));
    EXPECT_EQ(c->errors.first().code, 0);
    EXPECT_EQ(c->errors.first().localizedDescription(), "Interstitials not supported.");
}

TEST_F(HTMLAdapterTest, ThePassbackIsMatchedByHostAndPath)
{
    const auto c = htmlConnector({{"vxtym_html", "<p>ad</p>"}, {"vxtym_passback_url", "https://pb.example.com/back/"}});
    VODMAdapterHTML* adapter = adapterOf(c);
    adapter->getBannerWithSize(kVODAdSizeBanner);
    // Matching ignores the scheme, the port, the host's letter case, the query and a trailing
    // slash. A deeper path, a bare root or another host does not match, while any URL with the
    // passback scheme always does.
    const std::pair<const char*, bool> rows[] = {
        {"http://pb.example.com/back?from=creative", true},
        {"https://pb.example.com/back/", true},
        {"http://PB.example.com:8080/back", true},
        {"passback:", true},
        {"passback://anything/at/all", true},
        {"http://pb.example.com/back/more", false},
        {"http://pb.example.com/", false},
        {"http://other.example.com/back", false},
        {"http://tym.dudidi.com", false},
    };
    for (const auto& [url, expected] : rows)
        EXPECT_EQ(adapter->isPassbackRequest(QUrl(QString::fromLatin1(url))), expected) << url;
    // Without a passback URL configured, only the passback scheme still counts as a passback.
    const auto plain = htmlConnector({{"vxtym_html", "<p>ad</p>"}});
    adapterOf(plain)->getBannerWithSize(kVODAdSizeBanner);
    EXPECT_TRUE(adapterOf(plain)->isPassbackRequest(QUrl("passback:")));
    EXPECT_FALSE(adapterOf(plain)->isPassbackRequest(QUrl("https://pb.example.com/back/")));

    // The page navigating to its passback: refused, and "no ad".
    platform::FakeWebView* page = qobject_cast<platform::FakeWebView*>(adapter->webView());
    ASSERT_TRUE(page);
    // navigate returns whether the page may go on: an ordinary landing page is allowed.
    EXPECT_TRUE(page->navigate(QUrl("https://elsewhere.example.com/landing")));
    // The passback, recognised here despite its query, is refused and turned into a no-fill
    // failure. The rendering timer is dropped as well, so no later check can report an ad.
    EXPECT_FALSE(page->navigate(QUrl("http://pb.example.com/back?x=1")));
    EXPECT_EQ(c->events, QStringList{"didFailAd"});
    EXPECT_EQ(c->errors.first().code, kVODErrorNoFill);
    EXPECT_EQ(c->errors.first().localizedDescription(), "Ad network returned no ad.");
    EXPECT_FALSE(adapter->checkRenderingTimer());
}

TEST_F(HTMLAdapterTest, ABlankPageIsCheckedAHundredAndOneTimesThenGivenUp)
{
    const auto c = htmlConnector({{"vxtym_html", "<p></p>"}});
    VODMAdapterHTML* adapter = adapterOf(c);
    adapter->getBannerWithSize(kVODAdSizeBanner);
    auto* page = qobject_cast<platform::FakeWebView*>(adapter->webView());
    // A fully transparent image never counts as drawn.
    page->setRenderedImage(filled(Qt::transparent));
    const std::shared_ptr<VODTimer> timer = adapter->checkRenderingTimer();
    ASSERT_TRUE(timer);
    // The check repeats every 0.2 s. The 101 checks allowed below therefore span about 101 × 0.2 =
    // 20.2 s before the adapter gives up.
    EXPECT_EQ(timer->timeInterval(), 0.2);
    EXPECT_TRUE(timer->repeats());
    for (int i = 0; i < 100; ++i)
        timer->fire();
    EXPECT_TRUE(timer->isValid());
    timer->fire();
    // The 101st check invalidates the timer. Giving up sends nothing to the connector, as the
    // empty event list shows.
    EXPECT_FALSE(timer->isValid());
    EXPECT_EQ(adapter->checkRenderingCount(), 101u);
    EXPECT_TRUE(c->events.isEmpty());
}

TEST_F(HTMLAdapterTest, APageThatDrawsIsTheAdAndIsHandedOverForShowing)
{
    const auto c = htmlConnector({{"vxtym_html", "<p>ad</p>"}});
    VODMAdapterHTML* adapter = adapterOf(c);
    adapter->getBannerWithSize(kVODAdSizeBanner);
    auto* page = qobject_cast<platform::FakeWebView*>(adapter->webView());
    // Drawn, but mostly background: still nothing.
    QImage mostlyClear = filled(Qt::transparent);
    // Four red rows are 4 × 320 = 1280 of 320 × 50 = 16000 pixels, 8% of the view, which is too
    // little to count as rendered.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 320; ++x)
            mostlyClear.setPixelColor(x, y, Qt::red);
    page->setRenderedImage(mostlyClear);
    adapter->checkRenderingTimer()->fire();
    EXPECT_TRUE(c->events.isEmpty());
    // A fully green page counts as drawn: the page itself is handed over as the ad view, the timer
    // is dropped, and the page is no longer kept off screen.
    page->setRenderedImage(filled(QColor(0, 160, 0)));
    adapter->checkRenderingTimer()->fire();
    EXPECT_EQ(c->events, QStringList{"didReceiveAdView"});
    EXPECT_EQ(c->lastView, page);
    EXPECT_FALSE(adapter->checkRenderingTimer());
    EXPECT_FALSE(page->testAttribute(Qt::WA_DontShowOnScreen));
}

// A view of no pixels used to give a share of 0/0, which no comparison
// could call "not rendered" reliably.
TEST_F(HTMLAdapterTest, AViewWithoutPixelsIsNotRendered)
{
    // Records the checker's verdict; an empty optional means that no verdict was given at all.
    struct Verdict : VODMWebViewRenderedCheckerDelegate {
        std::optional<bool> rendered;
        void webViewIsRendered(platform::WebView*, bool r) override { rendered = r; }
    } verdict;
    // What the engine gives for a view of no size.
    struct NoPixels : platform::FakeWebView {
        // A null image has zero pixels, so there is nothing to take a share of.
        QImage renderImage() override { return QImage(); }
    } empty;
    // A clear background makes an empty view look like blank content, which the checker must still
    // call not rendered.
    empty.setBackgroundColor(platform::Color::clear());
    VODMWebViewRenderedChecker checker(&empty, &verdict);
    checker.checkIsContentRenderedInWebView();
    EXPECT_EQ(verdict.rendered, false);
    verdict.rendered.reset();
    // After detach the checker gives no verdict, even when asked to check again.
    checker.detach();
    checker.checkIsContentRenderedInWebView();
    EXPECT_FALSE(verdict.rendered.has_value());
}

// ------------------------------------------------- platform ad network

class PlatformNetworkTest : public Adapters {
protected:
    void SetUp() override
    {
        Adapters::SetUp();
        // The fixture's fakes become the shared device info and ad network. TearDown clears both
        // before the fixture members are destroyed, so nothing keeps a pointer to them.
        platform::DeviceInfo::setShared(&device);
        platform::AdNetwork::setShared(&network_);
    }
    void TearDown() override
    {
        platform::AdNetwork::setShared(nullptr);
        platform::DeviceInfo::setShared(nullptr);
        Adapters::TearDown();
    }
    std::shared_ptr<RecordingConnector> iAdConnector()
    {
        return RecordingConnector::forEntry(network("iad", {"VODMAdapterIAd"}));
    }
    static VODMAdapterIAd* adapterOf(const std::shared_ptr<RecordingConnector>& c)
    {
        return static_cast<VODMAdapterIAd*>(c->adapter());
    }

    // Each test sets the device idiom before building a connector.
    platform::FakeDeviceInfo device;
    platform::FakeAdNetwork network_;
};

TEST_F(PlatformNetworkTest, OnlyTheSizesTheDeviceShowsAreAsked)
{
    // adTypes says whether the fake network exposes banner ad types; identifier is the content
    // size the banner must end up with when the size is accepted.
    struct Row {
        int idiom;
        QSizeF size;
        bool adTypes;
        bool accepted;
        QString identifier;
    };
    const int phone = platform::DeviceInfo::IdiomPhone, pad = platform::DeviceInfo::IdiomPad;
    const QString portrait = platform::AdBannerView::ContentSizeIdentifierPortrait;
    const QString landscape = platform::AdBannerView::ContentSizeIdentifierLandscape;
    // Phones accept 320x50 in portrait and 480x32 or 568x32 in landscape. Tablets accept 768 wide
    // in portrait and 1024 wide in landscape, plus 300x250 only when ad types exist; every other
    // size is refused.
    const Row rows[] = {
        {phone, {320, 50}, true, true, portrait},    {phone, {480, 32}, true, true, landscape},
        {phone, {568, 32}, false, true, landscape},  {phone, {728, 90}, true, false, {}},
        {phone, {300, 250}, true, false, {}},        {phone, {768, 90}, true, false, {}},
        {pad, {768, 66}, true, true, portrait},      {pad, {1024, 66}, true, true, landscape},
        {pad, {768, 90}, false, true, portrait},     {pad, {1024, 90}, true, true, landscape},
        {pad, {300, 250}, true, true, landscape},    {pad, {300, 250}, false, false, {}},
        {pad, {320, 50}, true, false, {}},
    };
    for (const Row& row : rows) {
        const VODAdSize size = VODAdSizeFromCGSize(row.size);
        SCOPED_TRACE(NSStringFromVODAdSize(size).toStdString() + (row.idiom == pad ? " tablet" : " phone") +
                     (row.adTypes ? " with ad types" : ""));
        device.idiom = row.idiom;
        network_.bannerAdTypesPresent = row.adTypes;
        const auto c = iAdConnector();
        // A refused size must not create a banner, which the unchanged count proves.
        const int made = int(network_.banners.size());
        adapterOf(c)->getBannerWithSize(size);
        if (!row.accepted) {
            EXPECT_EQ(c->events, QStringList{"didFailAd"});
            EXPECT_EQ(c->errors.first().code, kVODErrorMediationInvalidAdSize);
            EXPECT_EQ(c->errors.first().localizedDescription(),
                      QStringLiteral("Invalid size (%1) for iAd on %2.")
                          .arg(NSStringFromVODAdSize(size), row.idiom == pad ? "tablet" : "phone"));
            EXPECT_EQ(network_.banners.size(), made);
            continue;
        }
        EXPECT_TRUE(c->events.isEmpty());
        platform::FakeAdNetwork::Banner* banner = network_.lastBanner();
        ASSERT_TRUE(banner);
        EXPECT_EQ(adapterOf(c)->adView(), banner);
        EXPECT_EQ(banner->delegate(), adapterOf(c));
        EXPECT_EQ(banner->currentContentSizeIdentifier(), row.identifier);
        // With ad types, 300x250 asks for a medium rectangle and every other size for a plain
        // banner. Without them, the banner instead lists both content sizes as required.
        if (row.adTypes) {
            EXPECT_EQ(banner->adType(), row.size == QSizeF(300, 250) ? platform::AdBannerView::AdTypeMediumRectangle
                                                                     : platform::AdBannerView::AdTypeBanner);
        } else {
            EXPECT_EQ(banner->requiredContentSizeIdentifiers(), (QStringList{portrait, landscape}));
        }
    }
}

TEST_F(PlatformNetworkTest, TheNetworksReportsReachTheConnector)
{
    device.idiom = platform::DeviceInfo::IdiomPad;
    const auto c = iAdConnector();
    VODMAdapterIAd* adapter = adapterOf(c);
    adapter->getBannerWithSize(VODAdSizeFromCGSize(QSizeF(768, 90)));
    platform::FakeAdNetwork::Banner* banner = network_.lastBanner();
    // A failure hides the banner and is passed on with the network's own error domain.
    banner->failAd(platform::Error("ADErrorDomain", 3));
    EXPECT_TRUE(banner->isHidden());
    // A later load shows the banner again and reports it as the received view.
    banner->loadAd();
    EXPECT_FALSE(banner->isHidden());
    EXPECT_EQ(c->lastView, banner);
    // Allowing the action reports a click and a modal about to appear; finishing it reports the
    // modal dismissed.
    EXPECT_TRUE(banner->beginAction(true));
    banner->finishAction();
    EXPECT_EQ(c->events, (QStringList{"didFailAd", "didReceiveAdView", "click", "willPresentModal", "didDismissModal"}));
    EXPECT_EQ(c->errors.first().domain, "ADErrorDomain");
    // Changing to 1024x90 moves the same banner to the landscape content size without making a new
    // one.
    adapter->changeAdSizeTo(VODAdSizeFromCGSize(QSizeF(1024, 90)));
    EXPECT_EQ(banner->currentContentSizeIdentifier(), platform::AdBannerView::ContentSizeIdentifierLandscape);
    EXPECT_FALSE(adapter->isBannerAnimationOK(7));
    EXPECT_TRUE(adapter->isBannerAnimationOK(6));

    c->events.clear();
    adapter->getInterstitial();
    QPointer<platform::FakeAdNetwork::Interstitial> ad = network_.lastInterstitial();
    ASSERT_TRUE(ad);
    ad->load();
    EXPECT_EQ(c->lastInterstitial, ad.data());
    // Both actions are allowed. Of the two, only one willLeave reaches the connector, as the event
    // list below shows.
    EXPECT_TRUE(ad->beginAction(true));
    EXPECT_TRUE(ad->beginAction(false));
    platform::ViewController root;
    adapter->presentInterstitialFromRootViewController(&root);
    EXPECT_EQ(ad->presentedFrom, QList<platform::ViewController*>{&root});
    // Unloading reports the dismissal and the adapter drops the ad. The ad object itself is
    // destroyed later, which is why the QPointer is polled until it is null.
    ad->unload();
    EXPECT_EQ(c->events, (QStringList{"didReceiveInterstitial", "willLeave", "willPresentInterstitial",
                                      "didDismissInterstitial"}));
    EXPECT_FALSE(adapter->interstitialAd());
    ASSERT_TRUE(testsupport::waitUntil([&] { return ad.isNull(); }));
}

// An interstitial that had already unloaded used to be "presented": its
// impression pinged and "will present" told for nothing on screen.
TEST_F(PlatformNetworkTest, OnlyALoadedInterstitialIsPresented)
{
    device.idiom = platform::DeviceInfo::IdiomPad;
    platform::ViewController root;
    // An interstitial that unloaded, failed or never loaded must all be refused in the same way.
    for (const char* end : {"unloaded", "failed", "never loaded"}) {
        SCOPED_TRACE(end);
        const auto c = iAdConnector();
        VODMAdapterIAd* adapter = adapterOf(c);
        adapter->getInterstitial();
        platform::FakeAdNetwork::Interstitial* ad = network_.lastInterstitial();
        if (std::string(end) != "never loaded") {
            ad->load();
            if (std::string(end) == "unloaded")
                ad->unload();
            else
                ad->fail(platform::Error("ADErrorDomain", 5));
        }
        // Events from loading and failing are cleared so that only the outcome of the present call
        // is checked.
        c->events.clear();
        c->errors.clear();
        adapter->presentInterstitialFromRootViewController(&root);
        EXPECT_EQ(c->events, QStringList{"didFailInterstitial"});
        EXPECT_EQ(c->errors.first().localizedDescription(), "ADInterstitialAd is not loaded.");
        // The never-loaded ad was never presented, so no root view controller was recorded for it.
        if (ad && std::string(end) == "never loaded")
            EXPECT_TRUE(ad->presentedFrom.isEmpty());
    }
    ASSERT_TRUE(testsupport::waitUntilQuiet());
    // Across all three cases no ping of any kind was sent, the impression included.
    EXPECT_EQ(pings.total(), 0u);
}

TEST_F(PlatformNetworkTest, APhoneOrAPlatformWithoutTheClassesFailsInterstitialsAtOnce)
{
    // A phone is refused interstitials with the invalid-size code before any ad is made.
    device.idiom = platform::DeviceInfo::IdiomPhone;
    auto c = iAdConnector();
    adapterOf(c)->getInterstitial();
    EXPECT_EQ(c->errors.first().code, kVODErrorMediationInvalidAdSize);
    EXPECT_EQ(c->errors.first().localizedDescription(), "ADInterstitialAd can only be used on an iPad");

    // The desktop has none of the network's classes.
    platform::AdNetwork::setShared(nullptr);
    device.idiom = platform::DeviceInfo::IdiomPad;
    // Reassigning c means that errors[0] and errors[1] come only from this second connector.
    c = iAdConnector();
    adapterOf(c)->getInterstitial();
    adapterOf(c)->getBannerWithSize(kVODAdSizeBanner);
    EXPECT_EQ(c->events, (QStringList{"didFailInterstitial", "didFailAd"}));
    EXPECT_EQ(c->errors[0].code, kVODErrorOSVersionTooLow);
    EXPECT_EQ(c->errors[0].localizedDescription(), "ADInterstitialAd not present, are you running on iOS 4.x or below?");
    EXPECT_EQ(c->errors[1].code, kVODErrorMediationInvalidAdSize);
    EXPECT_EQ(c->errors[1].localizedDescription(), "iAd Framework not present, are you running on iOS 3.x or below?");
}

TEST_F(PlatformNetworkTest, OnTheDesktopTheWaterfallMovesOnAtOnceWithExitCodeTwo)
{
    platform::AdNetwork::setShared(nullptr);
    SlotEvents events;
    auto slot = bannerSlot(events);
    // The generous 60000 ms network timeout means that a quick move to b cannot be a timeout.
    mediate(*slot, config({network("iad", {"VODMAdapterIAd"}), scripted("b", "fill")},
                          {{"ad_network_timeout_millis", 60000}}));
    ASSERT_TRUE(testsupport::waitUntil([&] { return events.reports() == 1; }, kDeadline));
    EXPECT_EQ(events.received, 1);
    ASSERT_TRUE(pings.waitForPings("/imp", 1));
    // The impression comes from b, the second entry, and its aec value is "2,0".
    EXPECT_EQ(pings.pings("/imp").back()["aec"], "2,0");
    EXPECT_EQ(pings.pings("/imp").back()["ad_network_id"], "b");
}

} // namespace
