/*
 * Declares the contract between the waterfall and a publisher's custom event. The event receives
 * the size or presentation call, the server parameter and the label, together with a
 * VODCustomEventRequest holding the targeting, and it answers through the banner or interstitial
 * delegate set on it. Banner events report their view and modal screens, and ask their delegate
 * for a controller to present from. Interstitial events report the ad object and its presentation
 * stages, and present themselves when told. Per-label extras travel on the request as
 * VODCustomEventExtras, one map for each label.
 */
#pragma once
#include "ads/core/VODAdSize.h"
#include "ads/core/VODRequest.h"

#include "platform/foundation/Error.h"

#include <QDateTime>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class QObject;
class QWidget;
class VODMAdNetworkConnector;

namespace platform {
class ViewController;
}

class VODCustomEventBanner;
class VODCustomEventInterstitial;

// How a publisher's banner custom event reports, on the main thread.
class VODCustomEventBannerDelegate {
public:
    virtual ~VODCustomEventBannerDelegate() = default;
    // Success and failure are the two outcomes of a request. The remaining calls follow user
    // interaction with the shown ad.
    virtual void customEventBannerDidReceiveAd(VODCustomEventBanner* customEvent, QWidget* view) = 0;
    virtual void customEventBannerDidFailAd(VODCustomEventBanner* customEvent, const platform::Error& error) = 0;
    virtual void customEventBannerClickDidOccurInAd(VODCustomEventBanner* customEvent, QWidget* view) = 0;
    virtual void customEventBannerWillPresentModal(VODCustomEventBanner* customEvent) = 0;
    virtual void customEventBannerWillDismissModal(VODCustomEventBanner* customEvent) = 0;
    virtual void customEventBannerDidDismissModal(VODCustomEventBanner* customEvent) = 0;
    virtual void customEventBannerWillLeaveApplication(VODCustomEventBanner* customEvent) = 0;
    virtual platform::ViewController* viewControllerForPresentingModalView() = 0;
};

// How a publisher's interstitial custom event reports, on the main thread.
class VODCustomEventInterstitialDelegate {
public:
    virtual ~VODCustomEventInterstitialDelegate() = default;
    // The ad is passed as a plain QObject. Its type is whatever the event produced.
    virtual void customEventInterstitialDidReceiveAd(VODCustomEventInterstitial* customEvent, QObject* ad) = 0;
    virtual void customEventInterstitialDidFailAd(VODCustomEventInterstitial* customEvent,
                                                  const platform::Error& error) = 0;
    virtual void customEventInterstitialWillPresent(VODCustomEventInterstitial* customEvent) = 0;
    virtual void customEventInterstitialWillDismiss(VODCustomEventInterstitial* customEvent) = 0;
    virtual void customEventInterstitialDidDismiss(VODCustomEventInterstitial* customEvent) = 0;
    virtual void customEventInterstitialWillLeaveApplication(VODCustomEventInterstitial* customEvent) = 0;
};

// The user's targeting as it was when the custom event was asked.
class VODCustomEventRequest {
public:
    explicit VODCustomEventRequest(const VODMAdNetworkConnector* connector);

    int userGender() const { return userGender_; }
    std::optional<QDateTime> userBirthday() const { return userBirthday_; }
    bool userHasLocation() const { return userHasLocation_; }
    double userLatitude() const { return userLatitude_; }
    double userLongitude() const { return userLongitude_; }
    double userLocationAccuracyInMeters() const { return userLocationAccuracyInMeters_; }
    QString userLocationDescription() const { return userLocationDescription_; }
    std::optional<QStringList> userKeywords() const { return userKeywords_; }
    // The publisher's extras for the custom event's label.
    std::optional<QVariantMap> additionalParameters() const { return additionalParameters_; }
    bool isTesting() const { return isTesting_; }

private:
    // Member defaults are gender 0, no birthday or keywords, no location with coordinates and
    // accuracy at 0, and not testing. Read the coordinates only when userHasLocation is true.
    int userGender_ = 0;
    std::optional<QDateTime> userBirthday_;
    bool userHasLocation_ = false;
    double userLatitude_ = 0;
    double userLongitude_ = 0;
    double userLocationAccuracyInMeters_ = 0;
    QString userLocationDescription_;
    std::optional<QStringList> userKeywords_;
    std::optional<QVariantMap> additionalParameters_;
    bool isTesting_ = false;
};

// A publisher class plugged into the waterfall. The registered factory
// makes one; it serves banners, interstitials or both by also deriving
// from the interfaces below.
class VODCustomEvent {
public:
    virtual ~VODCustomEvent() = default;
};

// Virtual inheritance lets one class serve both formats and still keep a single VODCustomEvent
// base, so it is deleted once through that base.
class VODCustomEventBanner : public virtual VODCustomEvent {
public:
    // The parameter and the label are passed as given, together with the targeting snapshot.
    virtual void requestBannerAd(const VODAdSize& adSize, const QString& parameter, const QString& label,
                                 const VODCustomEventRequest& request) = 0;
    virtual VODCustomEventBannerDelegate* delegate() const = 0;
    // Not owned; cleared before the delegate goes.
    virtual void setDelegate(VODCustomEventBannerDelegate* delegate) = 0;
};

class VODCustomEventInterstitial : public virtual VODCustomEvent {
public:
    // Unlike banners, this takes no size. Presentation is a separate call that brings its own root
    // controller.
    virtual void requestInterstitialAdWithParameter(const QString& parameter, const QString& label,
                                                    const VODCustomEventRequest& request) = 0;
    virtual void presentFromRootViewController(platform::ViewController* rootViewController) = 0;
    virtual VODCustomEventInterstitialDelegate* delegate() const = 0;
    virtual void setDelegate(VODCustomEventInterstitialDelegate* delegate) = 0;
};

// The publisher's extra parameters per custom-event label; registered on
// the request like any network's extras.
class VODCustomEventExtras : public VODAdNetworkExtras {
public:
    static QString className() { return QStringLiteral("VODCustomEventExtras"); }
    // Returns the static name, so an instance and the type give the same key.
    QString extrasClassName() const override { return className(); }

    // Empty extras remove the label; a null label stores nothing.
    void setExtras(const std::optional<QVariantMap>& extras, const QString& label);
    std::optional<QVariantMap> extrasForLabel(const QString& label) const;
    void removeAllExtras() { extras_.clear(); }
    // allExtras and extras return the same map.
    QMap<QString, QVariantMap> allExtras() const { return extras_; }
    QMap<QString, QVariantMap> extras() const { return extras_; }
    // Replaces the whole map in one step, unlike the per-label overload, which edits a single
    // entry.
    void setExtras(const QMap<QString, QVariantMap>& extras) { extras_ = extras; }

private:
    // Keyed by label. QMap keeps the labels in sorted order.
    QMap<QString, QVariantMap> extras_;
};
