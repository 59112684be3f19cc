/*
 * Builds ads from a JSON dictionary using typed readers that treat a value of the wrong type as
 * absent. Inline HTML is used only when it comes with an http(s) base URL; otherwise the ad keeps
 * a URL still to load. Tracking URLs are collected into sets, so duplicates collapse. Swipe
 * settings come from a process-wide factory guarded by a mutex, which tests can replace. VODAdType
 * treats every interstitial as equal, and VODAbsoluteTime keeps a millisecond count that survives
 * clock swaps.
 */
#include "ads/core/VODAd.h"

#include "ads/core/VODApplication.h"
#include "ads/core/VODMacros.h"
#include "ads/core/VODStatisticDictionary.h"
#include "ads/web/VODSwipeToViewControllerConfigurations.h"

#include "platform/foundation/MonotonicClock.h"

#include <QHash>
#include <QMutex>

#include <cmath>

namespace {
// Guards the factory returned by swipeFactory(); that factory is a function-local static, built on
// first use.
QMutex g_factoryLock;
VODAd::SwipeConfigurationsFactory& swipeFactory()
{
    static VODAd::SwipeConfigurationsFactory f;
    return f;
}

QString stringValue(const QVariantMap& d, const QString& key)
{
    const QVariant v = d.value(key);
    // Only a genuine string counts, so a number or a list under the key reads as an empty string.
    return v.typeId() == QMetaType::QString ? v.toString() : QString();
}

// A URL the creative may be loaded under: web schemes only, so a response
// cannot give an ad the rights of a local file or of an app scheme.
bool isWebURL(const QUrl& url)
{
    return url.isValid() && !url.host().isEmpty() &&
           (url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0 ||
            url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0);
}

QUrl urlValue(const QVariantMap& d, const QString& key)
{
    const QString text = stringValue(d, key);
    if (text.isEmpty())
        return QUrl();
    const QUrl url(text, QUrl::StrictMode);
    // Text that does not parse strictly gives an empty URL, the same result as a missing key.
    return url.isValid() ? url : QUrl();
}

QList<QUrl> urlList(const QVariantMap& d, const QString& key)
{
    const QVariant v = d.value(key);
    if (v.typeId() != QMetaType::QVariantList && v.typeId() != QMetaType::QStringList)
        return {};
    // When the conversion yields no list, no URL from that key is added at all.
    return VODStringArrayToURLArray(v.toList()).value_or(QList<QUrl>());
}
} // namespace

// The match is case-sensitive: "Portrait" or an empty string gives 0.
int VODAdSupportedOrientationsFromString(const QString& string)
{
    if (string == QLatin1String("any"))
        return 1;
    if (string == QLatin1String("portrait"))
        return 2;
    if (string == QLatin1String("landscape"))
        return 3;
    return 0;
}

VODAd::VODAd() : statistics_(VODStatisticDictionary::create(&VODApplication::sharedApplication())) {}

VODAd::VODAd(const QVariantMap& d) : VODAd()
{
    const QString html = stringValue(d, QStringLiteral("ad_html"));
    const QUrl baseURL = urlValue(d, QStringLiteral("ad_base_url"));
    // Both conditions are required. For example, HTML with a "file:" base URL is dropped and
    // ad_url is read instead, so adHTML_ stays empty.
    if (!html.isEmpty() && isWebURL(baseURL)) {
        adHTML_ = html;
        adBaseURL_ = baseURL;
    } else {
        adURL_ = urlValue(d, QStringLiteral("ad_url"));
    }

    const QVariant sizeValue = d.value(QStringLiteral("ad_size"));
    // A missing or non-string size becomes 0×0.
    const QSizeF cgSize = sizeValue.typeId() == QMetaType::QString ? VODCGSizeFromString(sizeValue.toString())
                                                                   : QSizeF(0, 0);
    size_ = VODAdSizeFromCGSize(cgSize);

    const int orientation = VODAdSupportedOrientationsFromString(stringValue(d, QStringLiteral("orientation")));
    // Both 0 (missing or unknown) and 1 become 1 here. An ad built from a dictionary therefore
    // never keeps 0, unlike the default constructor.
    supportedOrientations_ = (orientation == 2 || orientation == 3) ? orientation : 1;

    const QVariant javaScript = d.value(QStringLiteral("ad_is_javascript"));
    // Any nonzero number counts as true, for example 0.5. The passback URL is read only in that
    // case.
    if (vod_isNumberValue(javaScript)) {
        hasAdNetworkJavaScript_ = javaScript.toDouble() != 0;
        if (hasAdNetworkJavaScript_)
            adNetworkPassbackURL_ = urlValue(d, QStringLiteral("ad_passback_url"));
    }

    debugDialog_ = stringValue(d, QStringLiteral("debug_dialog"));

    const QVariant activeView = d.value(QStringLiteral("active_view"));
    if (activeView.typeId() == QMetaType::QVariantMap)
        activeViewConfigurations_ = activeView.toMap();

    const QVariant swipe = d.value(QStringLiteral("swipe_to_viewcontroller"));
    if (swipe.typeId() == QMetaType::QVariantMap)
        swipeToViewControllerConfigurations_ = makeSwipeConfigurations(swipe.toMap());

    addClickURLsFromArray(urlList(d, QStringLiteral("click_urls")));
    addImpressionURLsFromArray(urlList(d, QStringLiteral("impression_urls")));
    addManualImpressionURLsFromArray(urlList(d, QStringLiteral("manual_impression_urls")));
}

VODAd::~VODAd() = default;

void VODAd::addClickURLsFromArray(const QList<QUrl>& urls)
{
    for (const QUrl& u : urls)
        clickURLs_.insert(u);
}

void VODAd::addImpressionURLsFromArray(const QList<QUrl>& urls)
{
    for (const QUrl& u : urls)
        impressionURLs_.insert(u);
}

void VODAd::addManualImpressionURLsFromArray(const QList<QUrl>& urls)
{
    for (const QUrl& u : urls)
        manualImpressionURLs_.insert(u);
}

void VODAd::setSwipeConfigurationsFactory(SwipeConfigurationsFactory factory)
{
    QMutexLocker locker(&g_factoryLock);
    swipeFactory() = std::move(factory);
}

std::shared_ptr<VODSwipeToViewControllerConfigurations> VODAd::makeSwipeConfigurations(const QVariantMap& json)
{
    // The factory is copied under the lock and called after the lock is released. A factory that
    // calls setSwipeConfigurationsFactory would otherwise deadlock on the non-recursive QMutex. An
    // empty std::function falls back to the settings' own reader.
    SwipeConfigurationsFactory factory;
    {
        QMutexLocker locker(&g_factoryLock);
        factory = swipeFactory();
    }
    return factory ? factory(json) : VODSwipeToViewControllerConfigurations::initWithSwipeConfigurations(json);
}

VODAdBanner::VODAdBanner(const QVariantMap& d) : VODAd(d)
{
    const QVariant v = d.value(QStringLiteral("refresh_rate"));
    // When the key is missing, the interval stays 0.
    if (vod_isNumberValue(v))
        refreshInterval_ = v.toDouble();
}

VODAdInterstitial::VODAdInterstitial(const QVariantMap& d) : VODAd(d)
{
    const QVariant v = d.value(QStringLiteral("interstitial_timeout"));
    if (vod_isNumberValue(v))
        interstitialTimeout_ = v.toDouble();
}

VODAdType VODAdType::initForInterstitial()
{
    // The size is invalid, but isValid() still holds because interstitial_ is set.
    VODAdType t(kVODAdSizeInvalid);
    t.interstitial_ = true;
    return t;
}

std::shared_ptr<VODAdType> VODAdType::bannerAdTypeForSize(const VODAdSize& size)
{
    return std::make_shared<VODAdType>(size);
}

std::shared_ptr<VODAdType> VODAdType::interstitialAdType()
{
    return std::make_shared<VODAdType>(initForInterstitial());
}

bool VODAdType::isValid() const { return interstitial_ || IsVODAdSizeValid(adSize_); }

size_t VODAdType::hash() const
{
    // Every interstitial hashes alike, which matches operator==, where any two interstitials are
    // equal whatever their sizes.
    if (interstitial_)
        return 1;
    return qHash(QStringLiteral("%1 %2").arg(NSStringFromCGSize(adSize_.size)).arg(adSize_.flags));
}

QString VODAdType::description() const
{
    if (interstitial_)
        return QStringLiteral("VODAdType interstitial type");
    return QStringLiteral("VODAdType banner with size: %1").arg(NSStringFromVODAdSize(adSize_));
}

bool VODAdType::operator==(const VODAdType& other) const
{
    if (this == &other)
        return true;
    if (interstitial_ && other.interstitial_)
        return true;
    if (interstitial_ != other.interstitial_)
        return false;
    return VODAdSizeEqualToSize(adSize_, other.adSize_);
}

quint64 VODAbsoluteTime::absoluteTimeInMilliseconds()
{
    // Elapsed time is summed from the platform's monotonic clock in whole
    // nanoseconds, so a clock a test installs (or moves back) continues the
    // count instead of breaking it.
    static QMutex lock;
    static const platform::MonotonicClock* lastClock = nullptr;
    static qint64 lastReadingNs = 0;
    static qint64 elapsedNs = 0;
    QMutexLocker locker(&lock);
    const platform::MonotonicClock& clock = platform::MonotonicClock::shared();
    // The reading is converted from seconds to nanoseconds, for example 1.5 s to 1,500,000,000.
    const qint64 readingNs = std::llround(clock.seconds() * 1e9);
    // The count advances only when the clock is the same one and its reading moved forward. On the
    // first call, a swapped clock or a backward step, it only rebases, so the first call returns
    // 0.
    if (&clock == lastClock && readingNs > lastReadingNs)
        elapsedNs += readingNs - lastReadingNs;
    lastClock = &clock;
    lastReadingNs = readingNs;
    // Integer division truncates, so 2,999,999 ns reports 2 ms.
    return static_cast<quint64>(elapsedNs / 1000000);
}
