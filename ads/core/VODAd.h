#pragma once
#include "ads/core/VODAdSize.h"

#include <QSet>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class VODStatisticDictionary;
class VODSwipeToViewControllerConfigurations;

// Response types of an ad (set from the response headers).
enum VODAdResponseType : unsigned {
    kVODAdResponseTypeNone = 0,
    kVODAdResponseTypeHTML = 1,
    kVODAdResponseTypeMediation = 2,
    kVODAdResponseTypeNative = 3,
    kVODAdResponseTypeCustomRendering = 4,
};

// Orientations an ad screen supports: 1 any, 2 portrait only, 3 landscape
// only; 0 is none.
int VODAdSupportedOrientationsFromString(const QString& string);

// One ad response on its way from the fetch to rendering or mediation: the
// creative (HTML with its base URL, or a URL still to load), its size and
// orientations, tracking URLs, configuration and per-ad statistics.
class VODAd {
public:
    VODAd();
    // From the ad JSON object of the SDK core. Values of the wrong type are
    // ignored as if absent.
    explicit VODAd(const QVariantMap& dictionary);
    virtual ~VODAd();
    VODAd(const VODAd&) = delete;
    VODAd& operator=(const VODAd&) = delete;

    std::shared_ptr<VODStatisticDictionary> statistics() const { return statistics_; }
    void setStatistics(std::shared_ptr<VODStatisticDictionary> s) { statistics_ = std::move(s); }

    QUrl adBaseURL() const { return adBaseURL_; }
    void setAdBaseURL(const QUrl& url) { adBaseURL_ = url; }
    QString adHTML() const { return adHTML_; }
    void setAdHTML(const QString& html) { adHTML_ = html; }
    QUrl adURL() const { return adURL_; }
    void setAdURL(const QUrl& url) { adURL_ = url; }

    const QSet<QUrl>& clickURLs() const { return clickURLs_; }
    const QSet<QUrl>& impressionURLs() const { return impressionURLs_; }
    const QSet<QUrl>& manualImpressionURLs() const { return manualImpressionURLs_; }
    void addClickURLsFromArray(const QList<QUrl>& urls);
    void addImpressionURLsFromArray(const QList<QUrl>& urls);
    void addManualImpressionURLsFromArray(const QList<QUrl>& urls);

    std::optional<QVariantMap> activeViewConfigurations() const { return activeViewConfigurations_; }
    void setActiveViewConfigurations(const std::optional<QVariantMap>& c) { activeViewConfigurations_ = c; }
    std::shared_ptr<VODSwipeToViewControllerConfigurations> swipeToViewControllerConfigurations() const
    {
        return swipeToViewControllerConfigurations_;
    }
    void setSwipeToViewControllerConfigurations(std::shared_ptr<VODSwipeToViewControllerConfigurations> c)
    {
        swipeToViewControllerConfigurations_ = std::move(c);
    }

    unsigned responseType() const { return responseType_; }
    void setResponseType(unsigned t) { responseType_ = t; }
    bool isScrollEnabled() const { return scrollEnabled_; }
    void setScrollEnabled(bool e) { scrollEnabled_ = e; }
    bool isMRAIDEnabled() const { return MRAIDEnabled_; }
    void setMRAIDEnabled(bool e) { MRAIDEnabled_ = e; }
    VODAdSize size() const { return size_; }
    void setSize(const VODAdSize& s) { size_ = s; }
    double reloadInterval() const { return reloadInterval_; }
    void setReloadInterval(double seconds) { reloadInterval_ = seconds; }
    int supportedOrientations() const { return supportedOrientations_; }
    void setSupportedOrientations(int o) { supportedOrientations_ = o; }
    QString debugDialog() const { return debugDialog_; }
    void setDebugDialog(const QString& d) { debugDialog_ = d; }
    QString customAdSizeString() const { return customAdSizeString_; }
    void setCustomAdSizeString(const QString& s) { customAdSizeString_ = s; }
    bool hasAdNetworkJavaScript() const { return hasAdNetworkJavaScript_; }
    QUrl adNetworkPassbackURL() const { return adNetworkPassbackURL_; }

    // Makes the swipe settings object from its JSON form; tests may install
    // a factory of their own (none: the settings' own reader).
    using SwipeConfigurationsFactory =
        std::function<std::shared_ptr<VODSwipeToViewControllerConfigurations>(const QVariantMap&)>;
    static void setSwipeConfigurationsFactory(SwipeConfigurationsFactory factory);
    static std::shared_ptr<VODSwipeToViewControllerConfigurations> makeSwipeConfigurations(const QVariantMap& json);

private:
    std::shared_ptr<VODStatisticDictionary> statistics_;
    QUrl adBaseURL_;
    QString adHTML_;
    QUrl adURL_;
    QSet<QUrl> clickURLs_;
    QSet<QUrl> impressionURLs_;
    QSet<QUrl> manualImpressionURLs_;
    std::optional<QVariantMap> activeViewConfigurations_;
    std::shared_ptr<VODSwipeToViewControllerConfigurations> swipeToViewControllerConfigurations_;
    unsigned responseType_ = kVODAdResponseTypeNone;
    bool scrollEnabled_ = true;
    bool MRAIDEnabled_ = false;
    VODAdSize size_{QSizeF(0, 0), 0};
    double reloadInterval_ = 0;
    int supportedOrientations_ = 0;
    QString debugDialog_;
    QString customAdSizeString_;
    bool hasAdNetworkJavaScript_ = false;
    QUrl adNetworkPassbackURL_;
};

class VODAdBanner : public VODAd {
public:
    VODAdBanner() = default;
    // "refresh_rate" (a number, seconds) besides the ad's own keys.
    explicit VODAdBanner(const QVariantMap& dictionary);
    double refreshInterval() const { return refreshInterval_; }
    void setRefreshInterval(double seconds) { refreshInterval_ = seconds; }

private:
    double refreshInterval_ = 0;
};

class VODAdInterstitial : public VODAd {
public:
    VODAdInterstitial() = default;
    // "interstitial_timeout" (a number, seconds) besides the ad's own keys.
    explicit VODAdInterstitial(const QVariantMap& dictionary);
    double interstitialTimeout() const { return interstitialTimeout_; }
    void setInterstitialTimeout(double seconds) { interstitialTimeout_ = seconds; }

private:
    double interstitialTimeout_ = 0;
};

// What a slot asks for: a banner of a size, or the interstitial.
class VODAdType {
public:
    explicit VODAdType(const VODAdSize& size) : adSize_(size) {}
    static VODAdType initForInterstitial();
    static std::shared_ptr<VODAdType> bannerAdTypeForSize(const VODAdSize& size);
    static std::shared_ptr<VODAdType> interstitialAdType();

    bool isInterstitial() const { return interstitial_; }
    VODAdSize adSize() const { return adSize_; }
    bool isValid() const;
    size_t hash() const;
    QString description() const;
    bool operator==(const VODAdType& other) const;
    bool operator!=(const VODAdType& other) const { return !(*this == other); }

private:
    VODAdSize adSize_;
    bool interstitial_ = false;
};

// Milliseconds since the first call in the process, on a monotonic clock.
class VODAbsoluteTime {
public:
    static quint64 absoluteTimeInMilliseconds();
};
