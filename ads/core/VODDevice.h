#pragma once
#include "ads/core/VODNetwork.h"

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"

#include <QRectF>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>

enum VODAudioRoute : quint64 {
    kVODAudioRouteSpeaker = 1,
    kVODAudioRouteHeadphones = 2,
    kVODAudioRouteNone = 3,
    kVODAudioRouteOther = 5,
};

// The single object that knows the device: OS version checks, the hashed
// advertising identifier, model, language, audio route, screen, radio
// technology, the web view's user agent and the network type.
class VODDevice {
public:
    static VODDevice& currentDevice();
    // Tests: drops the shared instance and the values computed once, so the
    // next currentDevice() reads the (fake) device again.
    static void resetSharedInstance();

    ~VODDevice();
    VODDevice(const VODDevice&) = delete;
    VODDevice& operator=(const VODDevice&) = delete;

    static QString systemVersion();
    // Components of the version; missing ones are 0.
    static void getOSMajor(long* major, long* minor, long* bugFix);
    static bool isOSAtLeastMajor(long major, long minor, long bug);
    static bool OSIsSupported();

    QString deviceIdentifier();
    static QString deviceModel();
    static QString deviceSubmodel();
    static QString locale();
    static QString baseSDKVersion();
    static quint64 audioRoute();
    static bool isOrientationLandscape();
    static bool userInterfaceIdiomIsPhone();
    static double screenDensity();
    static QRectF standardizedScreenBounds();
    static QRectF standardizedApplicationFrame();
    // Each string to whether the app can open it.
    static QVariantMap canOpenURLs(const QStringList& urls);

    QString radioAccessTechnology() const;
    QString lastKnownRadioAccessTechnology() const;
    QString userAgentString() const;
    void setRadioAccessTechnology(const QString& technology);
    // Empty values are ignored.
    void setUserAgentString(const QString& agent);
    void enableRadioAccessTechnologyChecking();
    void disableRadioAccessTechnologyChecking();

    std::shared_ptr<VODNetwork> network() const { return network_; }
    void setNetwork(std::shared_ptr<VODNetwork> n) { network_ = std::move(n); }

    // The device part of every ad request.
    QVariantMap parameters();

private:
    VODDevice();

    platform::DispatchQueuePtr lockQueue_;
    std::shared_ptr<VODNetwork> network_;
    platform::NotificationCenter::Token radioAccessTechnologyChangeObserver_ = 0;
    QString cachedAdvertisingID_;
    QString cachedMD5AdvertisingID_;
    QString lastKnownRadioAccessTechnology_;
    QString radioAccessTechnology_;
    QString userAgentString_;
};
