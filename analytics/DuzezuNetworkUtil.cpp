/*
 * Holds process-wide network state for analytics uploads: server URLs built lazily from the
 * configuration, the last network error, and a reachable flag plus status code driven by
 * reachability notifications. URLs and the error live in one State guarded by a recursive mutex
 * and configured on first access. The reachable flag and status are atomics, so they are read
 * without locking. initNetworkReachability registers for changes and seeds the status once.
 * updateNetworkStatus then applies later changes from the ad server's host and reposts them as a
 * network-status notification.
 */
#include "analytics/DuzezuNetworkUtil.h"

#include "analytics/DuzezuConfiguration.h"
#include "analytics/DuzezuReachability.h"
#include "analytics/DuzezuUtil.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"

#include <QMutex>
#include <QNetworkInformation>
#include <QUrl>

#include <atomic>
#include <memory>

namespace {

struct State {
    bool configured = false;
    QString serverUrl, adServerUrl, adLogServerUrl;
    bool appCloudProduction = true;
    std::optional<platform::Error> lastError;
    bool reachabilitySetUp = false;
    std::unique_ptr<DuzezuReachability> hostReachability;
    // Non-zero once registered; resetSharedInstance uses it to remove the observer.
    platform::NotificationCenter::Token observer = 0;
};

QRecursiveMutex g_mutex;
State g_state;
// Starts true, so uploads are attempted until a reachability report says otherwise.
std::atomic<bool> g_reachable{true};
std::atomic<int32_t> g_status{0};
// Only its address matters: it gives notifications posted by this class a fixed, unique object.
const char g_notificationTag = 0;
std::atomic<bool> g_assumeInformation{false};

QString scheme(bool secure) { return secure ? QStringLiteral("https://") : QStringLiteral("http://"); }

void applySecure(bool secure)
{
    g_state.serverUrl = scheme(secure) + DuzezuConfiguration::dataServerHost() + QStringLiteral("/sess.do");
    g_state.adServerUrl = scheme(secure) + DuzezuConfiguration::adServerHost() + QStringLiteral("/v6/fetchAds.do");
    g_state.adLogServerUrl = scheme(secure) + DuzezuConfiguration::adLogServerHost() + QStringLiteral("/postAdEvents.do");
}

// Callers hold g_mutex.
void ensureConfigured()
{
    if (g_state.configured)
        return;
    // Set before applying, so the configuration's secure setting is read only once. Later changes
    // go through setSecureTransportEnabled.
    g_state.configured = true;
    applySecure(DuzezuConfiguration::secureTransport());
}

} // namespace

bool DuzezuNetworkUtil::networkInformationAvailable()
{
    return g_assumeInformation.load() || QNetworkInformation::instance() != nullptr;
}

void DuzezuNetworkUtil::setNetworkInformationAvailableForTesting(bool available)
{
    g_assumeInformation.store(available);
}

DuzezuNetworkUtil& DuzezuNetworkUtil::instance()
{
    static DuzezuNetworkUtil u;
    return u;
}

void DuzezuNetworkUtil::setLastNetworkOperationError(const std::optional<platform::Error>& e)
{
    QMutexLocker l(&g_mutex);
    g_state.lastError = e;
}

std::optional<platform::Error> DuzezuNetworkUtil::lastNetworkOperationError()
{
    QMutexLocker l(&g_mutex);
    return g_state.lastError;
}

void DuzezuNetworkUtil::setNetworkLikelyNotReachable()
{
    // Records an error in the domain that isNetworkLikelyNotReachable checks for.
    setLastNetworkOperationError(platform::Error(QStringLiteral("kCFErrorDomainCFNetwork"), 1));
}

bool DuzezuNetworkUtil::isNetworkLikelyNotReachable()
{
    const auto e = lastNetworkOperationError();
    // True when reachability says offline, or when the last recorded error is in that network
    // domain. Recording a different error, or none, clears the second cause.
    return !isNetworkReachable() || (e && e->domain == QLatin1String("kCFErrorDomainCFNetwork"));
}

const void* DuzezuNetworkUtil::notificationObject() { return &g_notificationTag; }

void DuzezuNetworkUtil::applyReachabilityStatus(int32_t status)
{
    // Reachability 1 becomes status 2 and 2 becomes 3, both reachable. 0 marks the network
    // unreachable with status 0. Any other value leaves both unchanged.
    switch (status) {
    case 0:
        g_reachable.store(false);
        g_status.store(0);
        break;
    case 1:
        g_reachable.store(true);
        g_status.store(2);
        break;
    case 2:
        g_reachable.store(true);
        g_status.store(3);
        break;
    default:
        break;
    }
}

void DuzezuNetworkUtil::initNetworkReachability()
{
    QMutexLocker l(&g_mutex);
    if (g_state.reachabilitySetUp)
        return;
    ensureConfigured();
    g_state.observer = platform::NotificationCenter::defaultCenter().addObserver(
        &g_state, kDuzezuReachabilityChangedNotification,
        [](const platform::Notification& n) { DuzezuNetworkUtil::updateNetworkStatus(n); });
    // Reachability of the ad server's host name (without any port).
    const QString host = QUrl(g_state.adServerUrl).host();
    g_state.hostReachability = DuzezuReachability::duzezuReachabilityWithHostName(host);
    if (g_state.hostReachability)
        g_state.hostReachability->duzezuStartNotifier();
    auto internet = DuzezuReachability::duzezuReachabilityForInternetConnection();
    // Without network information, the flag keeps its default true and the status stays 0.
    if (internet && networkInformationAvailable()) {
        const int32_t s = internet->duzezuCurrentReachabilityStatus();
        DZ_LOG2(QStringLiteral("initial network status [%1] ========= ").arg(s));
        applyReachabilityStatus(s);
    } else {
        // No network-information backend: uploads are tried, the medium is unknown.
        DZ_LOG2(QStringLiteral("initial network status unknown (no network information); assuming reachable"));
    }
    // Marked under the same lock that covers setup, so a second caller returns early instead of
    // adding another observer.
    g_state.reachabilitySetUp = true;
}

void DuzezuNetworkUtil::updateNetworkStatus(const platform::Notification& n)
{
    {
        QMutexLocker l(&g_mutex);
        const auto* r = static_cast<const DuzezuReachability*>(n.object);
        // Only the ad host's reachability updates the state. If it is that object but network
        // information is missing, nothing is applied, yet the status notification is still posted.
        // A null object while no host reachability exists also falls through to the post.
        if (r && r == g_state.hostReachability.get() && networkInformationAvailable()) {
            const int32_t s = r->duzezuCurrentReachabilityStatus();
            DZ_LOG2(QStringLiteral("updated network status [%1] ======== ").arg(s));
            applyReachabilityStatus(s);
        } else if (r != g_state.hostReachability.get()) {
            return; // another component's reachability
        }
    }
    // Posted after the lock's scope has ended, with notificationObject() as the sender.
    platform::NotificationCenter::defaultCenter().post(kDuzezuNetworkStatusChangedNotification, notificationObject());
}

bool DuzezuNetworkUtil::isNetworkReachable() { return g_reachable.load(); }

int32_t DuzezuNetworkUtil::networkStatus() { return g_status.load(); }

void DuzezuNetworkUtil::setServerURL(const QString& url)
{
    QMutexLocker l(&g_mutex);
    ensureConfigured();
    g_state.serverUrl = url;
}

QString DuzezuNetworkUtil::serverURL()
{
    QMutexLocker l(&g_mutex);
    ensureConfigured();
    return g_state.serverUrl;
}

void DuzezuNetworkUtil::setAdServerUrl(const QString& url)
{
    QMutexLocker l(&g_mutex);
    ensureConfigured();
    g_state.adServerUrl = url;
}

QString DuzezuNetworkUtil::adServerUrl()
{
    QMutexLocker l(&g_mutex);
    ensureConfigured();
    return g_state.adServerUrl;
}

void DuzezuNetworkUtil::setAdLogServerUrl(const QString& url)
{
    QMutexLocker l(&g_mutex);
    ensureConfigured();
    g_state.adLogServerUrl = url;
}

QString DuzezuNetworkUtil::adLogServerUrl()
{
    QMutexLocker l(&g_mutex);
    ensureConfigured();
    return g_state.adLogServerUrl;
}

void DuzezuNetworkUtil::setSecureTransportEnabled(bool on)
{
    QMutexLocker l(&g_mutex);
    ensureConfigured();
    applySecure(on);
}

void DuzezuNetworkUtil::setAppCloudServerToStaging(bool staging)
{
    QMutexLocker l(&g_mutex);
    g_state.appCloudProduction = !staging;
}

QString DuzezuNetworkUtil::appCloudServerUrl()
{
    QMutexLocker l(&g_mutex);
    const QString host = g_state.appCloudProduction ? DuzezuConfiguration::appCloudHost()
                                                    : DuzezuConfiguration::appCloudStagingHost();
    // The scheme follows the configuration's secure setting, not setSecureTransportEnabled, and
    // this URL does not depend on ensureConfigured.
    return scheme(DuzezuConfiguration::secureTransport()) + host + QStringLiteral("/");
}

void DuzezuNetworkUtil::resetSharedInstance()
{
    QMutexLocker l(&g_mutex);
    if (g_state.observer)
        platform::NotificationCenter::defaultCenter().removeObserver(g_state.observer);
    g_state.hostReachability.reset();
    // configured returns to false, so the next URL access reads the configuration again. The host
    // reachability is destroyed before the state is replaced.
    g_state = State();
    g_reachable.store(true);
    g_status.store(0);
}
