/*
 * Shared setup and fakes for the mediation tests. MediationFixture registers ScriptedAdapter and a
 * legacy class, records the publisher log, keeps fake web views for its lifetime and points the
 * mediation pings at a loopback PingServer; its TearDown waits until each ScriptedAdapter is
 * destroyed before clearing config overrides. ScriptedAdapter keeps a static list of live
 * instances, so a test finds the adapter made for a network with forNetwork and makes it answer
 * with fill or fail. SlotEvents, RecordingDelegate and RecordingConnector record what the slot
 * owner, the mediating side and a connector hear, as strings in order. network, scripted and
 * config build response maps, and mediate loads one into a slot as the ad server's answer.
 */
#pragma once
#include "tests/common/LoopbackServer.h"
#include "tests/common/TestSupport.h"

#include "ads/core/VODAd.h"
#include "ads/core/VODLocation.h"
#include "ads/core/VODMacros.h"
#include "ads/core/VODRequest.h"
#include "ads/core/VODRequestError.h"
#include "ads/core/VODSlot.h"
#include "ads/mediation/VODMAdManager.h"
#include "ads/mediation/VODMAdNetworkAdapter.h"
#include "ads/mediation/VODMAdNetworkConnector.h"
#include "ads/mediation/VODMConfig.h"
#include "ads/mediation/VODMDelegate.h"
#include "ads/mediation/VODMToVODGlue.h"

#include "platform/foundation/Config.h"
#include "platform/ui/ViewController.h"
#include "platform/web/FakeWebView.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace mediationtest {

// Real web views and pings need time under a busy machine; nothing waits
// this long unless something is wrong.
constexpr int kDeadline = 30000;

// An adapter the tests register under their own names. What it does comes
// from its network's credentials ("do"): "fill" and "no-ad" answer at once,
// "fill-later" and "no-ad-later" on a later turn, "error" fails with an
// error of another domain, "silent" never answers. Tests reach each live
// instance to make it answer again.
class ScriptedAdapter : public VODMAdNetworkAdapter, public VODMAdNetworkAdapterChangeAdSize {
public:
    // Registered with a factory; responses name it in their adapters lists to be served by this
    // class.
    static inline const QString kName = QStringLiteral("VODMTestAdapter");
    // Registered with neither a factory nor the current API, so it can be named and reported but
    // never chosen.
    static inline const QString kLegacyName = QStringLiteral("VODMLegacyTestAdapter");

    // Each instance joins the live list when made and leaves it in the destructor; the fixture's
    // TearDown waits for the list to empty.
    explicit ScriptedAdapter(VODMAdNetworkConnector* connector) : connector(connector) { live().push_back(this); }
    ~ScriptedAdapter() override
    {
        // view and interstitial are QPointers: if something else already deleted them, data() is
        // null and the delete does nothing.
        std::erase(live(), this);
        delete view.data();
        delete interstitial.data();
    }

    // A function-local static, created on first use and shared by every test in the process.
    static std::vector<ScriptedAdapter*>& live()
    {
        static std::vector<ScriptedAdapter*> all;
        return all;
    }
    // The adapter made for the network, the latest one.
    static ScriptedAdapter* forNetwork(const QString& networkID)
    {
        // Walks from the newest, so a network asked again gives its latest adapter; connectors
        // that are not VODMAdNetworkConnectorImpl or have no entry are skipped.
        for (auto it = live().rbegin(); it != live().rend(); ++it) {
            auto* impl = dynamic_cast<VODMAdNetworkConnectorImpl*>((*it)->connector);
            if (impl && impl->networkConfig() && impl->networkConfig()->networkID() == networkID)
                return *it;
        }
        return nullptr;
    }
    static void registerTestAdapters()
    {
        // The current adapter under kName; the legacy class is registered next with only a name
        // and the old-API flag.
        registerAdapter<ScriptedAdapter>(kName, QStringLiteral("test-1"));
        Class legacy;
        legacy.name = kLegacyName;
        legacy.implementsCurrentAdapterAPI = false;
        registerAdapterClass(legacy);
    }
    static void unregisterTestAdapters()
    {
        unregisterAdapterClass(kName);
        unregisterAdapterClass(kLegacyName);
    }

    // Read at each request, so the behaviour follows the entry's "do" credential; an absent or
    // unknown value leads to no answer at all.
    QString script() const { return connector->credentials().value(QStringLiteral("do")).toString(); }

    void getBannerWithSize(const VODAdSize& size) override
    {
        // Counted and recorded before answering, because "fill" answers inside this call.
        ++bannerRequests;
        requestedSize = size;
        run(false);
    }
    void getInterstitial() override
    {
        ++interstitialRequests;
        run(true);
    }
    // Only counted: a stopped adapter can still be made to answer, as GlueTest does after its slot
    // is gone.
    void stopBeingDelegate() override { ++stops; }
    bool isBannerAnimationOK(int) override { return true; }
    void presentInterstitialFromRootViewController(platform::ViewController*) override { ++presents; }
    void changeAdSizeTo(const VODAdSize& size) override { resizedTo.push_back(size); }

    // The view or object is made on first use and reused, so repeated fills hand the connector the
    // same one unless it was deleted meanwhile.
    void fill(bool asInterstitial)
    {
        if (asInterstitial) {
            if (!interstitial)
                interstitial = new QObject;
            connector->adapterDidReceiveInterstitial(this, interstitial);
        } else {
            if (!view)
                view = new QWidget;
            connector->adapterDidReceiveAdView(this, view);
        }
    }
    void fail(bool asInterstitial, const platform::Error& error)
    {
        if (asInterstitial)
            connector->adapterDidFailInterstitial(this, error);
        else
            connector->adapterDidFailAd(this, error);
    }
    // noAd carries the SDK's no-fill code; otherError comes from a foreign domain with code 7.
    static platform::Error noAd() { return VODRequestError::errorWithCode(kVODErrorNoFill); }
    static platform::Error otherError() { return platform::Error(QStringLiteral("test.network"), 7); }

    // Not owned; set at construction and used for every answer.
    VODMAdNetworkConnector* connector;
    QPointer<QWidget> view;
    QPointer<QObject> interstitial;
    int bannerRequests = 0, interstitialRequests = 0, stops = 0, presents = 0;
    VODAdSize requestedSize;
    std::vector<VODAdSize> resizedTo;

private:
    // "silent" and any unknown script match none of the branches and answer nothing.
    void run(bool asInterstitial)
    {
        const QString what = script();
        if (what == QLatin1String("fill")) {
            fill(asInterstitial);
        } else if (what == QLatin1String("no-ad")) {
            fail(asInterstitial, noAd());
        } else if (what == QLatin1String("error")) {
            fail(asInterstitial, otherError());
        } else if (what == QLatin1String("fill-later") || what == QLatin1String("no-ad-later")) {
            const bool fills = what == QLatin1String("fill-later");
            // A zero-delay timer answers on a later turn of the event loop; guard_ is its context
            // and goes with the adapter, so a destroyed adapter's answer is dropped, not run on a
            // dangling this.
            QTimer::singleShot(0, guard_.get(), [this, fills, asInterstitial] {
                if (fills)
                    fill(asInterstitial);
                else
                    fail(asInterstitial, noAd());
            });
        }
    }
    // Later answers go with the adapter.
    std::unique_ptr<QObject> guard_ = std::make_unique<QObject>();
};

// The mediation pings and anything else a test points at 127.0.0.1: every
// request is recorded with its query.
class PingServer {
public:
    // The four ping paths answer 204, and every request of any path is recorded by the server.
    PingServer()
    {
        httplib::Server& s = server_.server();
        for (const char* path : {"/nofill", "/imp", "/clk", "/custom"})
            s.Get(path, [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
        server_.start();
        // Pings go to the loopback host until the fixture's TearDown clears the overrides.
        platform::Config::setOverride(QStringLiteral("mediation_ping_host"), server_.host());
    }
    // The queries of the pings to the path, in order of arrival.
    std::vector<std::map<std::string, std::string>> pings(const std::string& path) const
    {
        // Rebuilt from the server's record on each call; a key repeated in a query keeps the value
        // assigned last.
        std::vector<std::map<std::string, std::string>> out;
        for (const auto& r : server_.requests())
            if (r.path == path) {
                std::map<std::string, std::string> query;
                for (const auto& [k, v] : r.params)
                    query[k] = v;
                out.push_back(query);
            }
        return out;
    }
    bool waitForPings(const std::string& path, size_t count) const
    {
        // Polls until at least count pings have arrived; false after kDeadline.
        return testsupport::waitUntil([&] { return pings(path).size() >= count; }, kDeadline);
    }
    // Counts requests to every path, so a check for 0 also catches a ping sent somewhere
    // unexpected.
    size_t total() const { return server_.requestCount(); }
    QString host() const { return server_.host(); }
    QString url(const QString& pathAndQuery) const { return server_.url(pathAndQuery).toString(); }

private:
    testsupport::LoopbackServer server_;
};

// What a slot's owner hears.
struct SlotEvents : VODSlotAdEventDelegate, VODSlotDelegate {
    // Counters of each event; order records the same events as one sequence for ordering checks.
    int received = 0, willPresent = 0, willDismiss = 0, didDismiss = 0, willLeave = 0;
    QList<platform::Error> failures;
    QList<QWidget*> views;
    QStringList order;
    platform::ViewController* root = nullptr;
    void slotFinishedLoadingAdContent(VODSlot&) override
    {
        ++received;
        order << "received";
    }
    void slotDidFailToLoadAdContentWithError(VODSlot&, const platform::Error& e) override
    {
        failures.append(e);
        // Failures enter the order as "failed" plus the code.
        order << QStringLiteral("failed %1").arg(e.code);
    }
    void slotWillPresentScreen(VODSlot&) override
    {
        ++willPresent;
        order << "willPresent";
    }
    void slotWillDismissScreen(VODSlot&) override
    {
        ++willDismiss;
        order << "willDismiss";
    }
    void slotDidDismissScreen(VODSlot&) override
    {
        ++didDismiss;
        order << "didDismiss";
    }
    void slotWillLeaveApplication(VODSlot&) override
    {
        ++willLeave;
        order << "willLeave";
    }
    void slotDidReceiveAdView(VODSlot&, QWidget* view) override { views << view; }
    // Null unless a test gives the slot a root.
    platform::ViewController* rootViewController() const override { return root; }
    // Every answer the owner got, fills and failures alike; a slot that is gone must show 0.
    int reports() const { return received + int(failures.size()); }
    QList<int> failureCodes() const
    {
        QList<int> codes;
        for (const auto& f : failures)
            codes << f.code;
        return codes;
    }
};

// Every line of the publisher log.
struct PublisherLog : VODLogChecker {
    // Lines in arrival order; tests clear it between cases.
    QStringList lines;
    void message(const QString& m) override { lines << m; }
};

// A network entry of a mediation response.
inline QVariantMap network(const QString& id, const QVariantList& adapters, const QVariantMap& data = {})
{
    // data is left out when empty, so an entry without credentials can be built.
    QVariantMap entry{{"id", id}, {"adapters", adapters}};
    if (!data.isEmpty())
        entry.insert("data", data);
    return entry;
}

// A network served by the scripted adapter.
inline QVariantMap scripted(const QString& id, const QString& what)
{
    // The script goes into credentials as "do", where ScriptedAdapter::script reads it.
    return network(id, {ScriptedAdapter::kName}, {{"do", what}});
}

inline QString json(const QVariantMap& map)
{
    // Compact JSON text of the map, as mediate places it in the ad's HTML.
    return QString::fromUtf8(QJsonDocument::fromVariant(map).toJson(QJsonDocument::Compact));
}

// The mediating side, recorded.
struct RecordingDelegate : VODMDelegate {
    // Each delegate call as a string, errors with their codes, in order.
    QStringList calls;
    std::shared_ptr<VODLocation> location;
    std::optional<bool> childDirected;
    bool testMode = false;
    QStringList exitCodes;

    // No presenter, so connector tests never present anything.
    platform::ViewController* viewControllerForPresentingModalView() override { return nullptr; }
    void vodmDidReceiveAd(QWidget*) override { calls << "didReceiveAd"; }
    void vodmDidReceiveInterstitial(QObject*) override { calls << "didReceiveInterstitial"; }
    void vodmDidFailToReceiveAdWithError(const platform::Error& e) override
    {
        calls << QStringLiteral("didFail %1").arg(e.code);
    }
    void vodmBannerAdRefreshFailedWithError(const platform::Error& e) override
    {
        calls << QStringLiteral("refreshFailed %1").arg(e.code);
    }
    void vodmWillPresentFullScreenModal() override { calls << "willPresentModal"; }
    void vodmWillDismissFullScreenModal() override { calls << "willDismissModal"; }
    void vodmDidDismissFullScreenModal() override { calls << "didDismissModal"; }
    void vodmWillPresentInterstitial() override { calls << "willPresentInterstitial"; }
    void vodmWillDismissInterstitial() override { calls << "willDismissInterstitial"; }
    void vodmDidDismissInterstitial() override { calls << "didDismissInterstitial"; }
    void vodmWillLeaveApplication() override { calls << "willLeave"; }
    bool vodmTestMode() override { return testMode; }
    // Extras per adapter class name; names not present give null.
    std::map<QString, std::shared_ptr<VODAdNetworkExtras>> extras;
    std::shared_ptr<VODAdNetworkExtras> networkExtrasFor(const QString& className) override
    {
        const auto it = extras.find(className);
        return it == extras.end() ? nullptr : it->second;
    }
    // Female by default; ConnectorTest checks that the connector passes it on.
    int gender = kVODGenderFemale;
    int userGender() override { return gender; }
    std::optional<QDateTime> userBirthday() override { return std::nullopt; }
    std::shared_ptr<VODLocation> userLocation() override { return location; }
    std::optional<QStringList> userKeywords() override { return QStringList{"k"}; }
    std::optional<bool> childDirectedTreatment() override { return childDirected; }
    void startTimingAdapter() override {}
    // Clearing here is how ConnectorTest sees timings start anew after an impression ping.
    void resetTimingAdapters() override { exitCodes.clear(); }
    void endTimingAdapterWithExitCode(long code) override { exitCodes << QString::number(code); }
    // "5" whenever exit codes exist, otherwise empty.
    QString adapterDurationsParameter() override { return exitCodes.isEmpty() ? QString("") : QString("5"); }
    // Comma-joined, so codes 2 and 0 become "2,0".
    QString adapterExitCodesParameter() override { return exitCodes.join(','); }
};

// A connector that records what its adapter tells it, and is otherwise a
// banner network's connector in no waterfall.
class RecordingConnector : public VODMAdNetworkConnectorImpl {
public:
    using VODMAdNetworkConnectorImpl::VODMAdNetworkConnectorImpl;

    // A connector (and its adapter) for one network entry of a response.
    static std::shared_ptr<RecordingConnector> forEntry(const QVariantMap& entry, VODMDelegate* delegate = nullptr,
                                                        const QVariantMap& settings = {})
    {
        // A banner response with qdata "qd-1" around the one entry; settings are added only when
        // given.
        QVariantMap c{{"ad_type", "banner"}, {"qdata", "qd-1"}, {"ad_networks", QVariantList{entry}}};
        if (!settings.isEmpty())
            c.insert("settings", settings);
        platform::Error error;
        // The error is not checked, so the entry must parse, or the next line dereferences null.
        const auto config = VODMConfig::initWithAppKey(QStringLiteral("unit-1"), c, &error);
        auto connector = std::make_shared<RecordingConnector>(config, config->adNetworkConfigs().first());
        connector->setVodmDelegate(delegate);
        return connector;
    }

    QStringList events;
    QList<platform::Error> errors;
    QPointer<QWidget> lastView;
    QPointer<QObject> lastInterstitial;

    void adapterDidReceiveAdView(VODMAdNetworkAdapter* a, QWidget* view) override
    {
        lastView = view;
        note(a, "didReceiveAdView");
    }
    void adapterDidFailAd(VODMAdNetworkAdapter* a, const platform::Error& e) override
    {
        errors << e;
        note(a, "didFailAd");
    }
    void adapterDidReceiveInterstitial(VODMAdNetworkAdapter* a, QObject* ad) override
    {
        lastInterstitial = ad;
        note(a, "didReceiveInterstitial");
    }
    void adapterDidFailInterstitial(VODMAdNetworkAdapter* a, const platform::Error& e) override
    {
        errors << e;
        note(a, "didFailInterstitial");
    }
    void adapterClickDidOccurInBanner(VODMAdNetworkAdapter* a, QWidget*) override { note(a, "click"); }
    void adapterWillPresentFullScreenModal(VODMAdNetworkAdapter* a) override { note(a, "willPresentModal"); }
    void adapterWillDismissFullScreenModal(VODMAdNetworkAdapter* a) override { note(a, "willDismissModal"); }
    void adapterDidDismissFullScreenModal(VODMAdNetworkAdapter* a) override { note(a, "didDismissModal"); }
    void adapterWillPresentInterstitial(VODMAdNetworkAdapter* a) override { note(a, "willPresentInterstitial"); }
    void adapterWillDismissInterstitial(VODMAdNetworkAdapter* a) override { note(a, "willDismissInterstitial"); }
    void adapterDidDismissInterstitial(VODMAdNetworkAdapter* a) override { note(a, "didDismissInterstitial"); }
    void adapterWillLeaveApplication(VODMAdNetworkAdapter* a) override { note(a, "willLeave"); }

private:
    void note(VODMAdNetworkAdapter* a, const char* what)
    {
        // An event from the connector's own adapter is recorded plainly; any other gets the
        // "foreign " prefix.
        events << (a == adapter() ? QString::fromLatin1(what) : QStringLiteral("foreign ") + QLatin1String(what));
    }
};

// Fake web views, the test adapters registered, pings to a loopback
// server, the publisher log recorded.
class MediationFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Before each test: the test adapters registered and the publisher log installed.
        ScriptedAdapter::registerTestAdapters();
        VODMacros::setLogChecker(log);
    }
    void TearDown() override
    {
        // The log checker is removed first, then the adapters are unregistered, then the test
        // waits for its adapters to go.
        VODMacros::setLogChecker(nullptr);
        ScriptedAdapter::unregisterTestAdapters();
        // Whatever a test made goes with its slots and connectors, on the
        // main loop's next turns.
        EXPECT_TRUE(testsupport::waitUntil(
            [] {
                // Each poll flushes pending events so deferred deletions run; the test fails if an
                // adapter still lives after kDeadline.
                testsupport::flushEvents();
                return ScriptedAdapter::live().empty();
            },
            kDeadline));
        // Cleared last, so any ping sent while objects are torn down still goes to the loopback
        // server.
        platform::Config::clearOverrides();
    }

    // A banner slot (320 x 50) with its owner.
    std::unique_ptr<VODSlot> bannerSlot(SlotEvents& events, const VODAdSize& size = kVODAdSizeBanner)
    {
        // The frame comes from the size itself, so a leaderboard slot is as large as its ad.
        auto slot = std::make_unique<VODSlot>(QRectF(QPointF(0, 0), CGSizeFromVODAdSize(size)));
        slot->setAdType(VODAdType::bannerAdTypeForSize(size), false);
        slot->setSlotDelegate(&events);
        slot->setAdEventDelegate(&events);
        slot->setAdUnitID(QStringLiteral("unit-1"));
        return slot;
    }
    std::unique_ptr<VODSlot> interstitialSlot(SlotEvents& events)
    {
        // 320 x 480 with no ad type; the request decides the type.
        auto slot = std::make_unique<VODSlot>(QRectF(0, 0, 320, 480));
        slot->setSlotDelegate(&events);
        slot->setAdEventDelegate(&events);
        slot->setAdUnitID(QStringLiteral("unit-1"));
        return slot;
    }

    // Loads the mediation response into the slot as the ad server's answer
    // (the debug extras load it without the core page).
    static void mediate(VODSlot& slot, const QVariantMap& config, std::shared_ptr<VODRequest> request = nullptr)
    {
        // Without a request of its own the slot gets a default one.
        if (!request)
            request = VODRequest::request();
        // The response rides in the debug extras as the ad's HTML with its base URL, and the
        // headers mark it as mediation JSON.
        request->setAdditionalParameters(QVariantMap{
            {"_ad", QVariantMap{{"ad_html", json(config)}, {"ad_base_url", "http://ads.example.test/"}}},
            {"_adHeaders", QVariantMap{{"X-Vure-Mediation", "true"}, {"Content-Type", "application/json"}}}});
        slot.loadRequest(request);
    }

    // Banner and qdata "qd-1" unless given; settings appear only when not empty.
    static QVariantMap config(const QVariantList& networks, const QVariantMap& settings = {},
                              const QString& type = QStringLiteral("banner"))
    {
        QVariantMap c{{"ad_type", type}, {"qdata", "qd-1"}, {"ad_networks", networks}};
        if (!settings.isEmpty())
            c.insert("settings", settings);
        return c;
    }

    // Fake web views are made for as long as the fixture lives, so no real page loads.
    platform::FakeWebView::FactoryScope fakes;
    PingServer pings;
    // Shared, so the logging side and the tests read the same lines.
    std::shared_ptr<PublisherLog> log = std::make_shared<PublisherLog>();
};

} // namespace mediationtest
