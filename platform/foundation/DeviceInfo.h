#pragma once
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <memory>

namespace platform {

// Facts about the device and the running app that the phone platform gave
// its frameworks: OS version, model, screen, audio route, advertising
// identifier, radio technology, URL schemes and payments. One real
// implementation (the desktop) and a settable fake for tests.
class DeviceInfo {
public:
    enum Idiom { IdiomPhone = 0, IdiomPad = 1 };

    // The audio outputs of the current route, by port type.
    static inline const QString AudioPortHeadphones = QStringLiteral("Headphones");
    static inline const QString AudioPortBuiltInSpeaker = QStringLiteral("Speaker");
    // Posted (object: the DeviceInfo) when the radio technology changes.
    static inline const QString RadioAccessTechnologyDidChangeNotification =
        QStringLiteral("CTRadioAccessTechnologyDidChangeNotification");

    virtual ~DeviceInfo() = default;

    static DeviceInfo& shared();
    // Installs a device (not owned); nullptr restores the desktop device.
    static void setShared(DeviceInfo* device);

    virtual QString systemVersion() const = 0;        // "7.1.2"
    virtual QString model() const = 0;                // "iPhone", "iPad"
    virtual int userInterfaceIdiom() const = 0;       // Idiom
    virtual QString unameMachine() const = 0;         // uname(2) machine field
    virtual QStringList preferredLanguages() const = 0;
    // The app's bundle metadata: CFBundleIdentifier, CFBundleVersion,
    // DTSDKName, DTPlatformName, ... (values as the build wrote them).
    virtual QVariantMap bundleInfo() const = 0;
    virtual double screenScale() const = 0;
    virtual QRectF screenBounds() const = 0;          // points, current orientation
    virtual QRectF applicationFrame() const = 0;      // screen less the status bar
    virtual int statusBarOrientation() const = 0;     // 1..4
    // How the device is held: 1..4 as the interface orientations, 5 face
    // up, 6 face down, 0 unknown.
    virtual int deviceOrientation() const = 0;
    // Port types of the current audio route's outputs.
    virtual QStringList audioRouteOutputs() const = 0;
    virtual bool advertisingTrackingEnabled() const = 0;
    virtual QString advertisingIdentifier() const = 0; // upper-case UUID text
    // The cellular radio technology, empty when there is none.
    virtual QString radioAccessTechnology() const = 0;
    virtual bool canOpenURL(const QUrl& url) const = 0;
    virtual bool canMakePayments() const = 0;

    // The bundle's localizations ("CFBundleLocalizations", or its
    // "CFBundleDevelopmentRegion" alone) in the order the user prefers them
    // (the preferred languages, then the "AppleLanguages" default); when
    // none is preferred, the development region, else the first one.
    QStringList preferredLocalizations() const;
};

// The desktop: OS version from the build setting "device_os_version" (a
// supported phone OS by default), bundle identifier from the setting
// "bundle_identifier" (the app sets it), screen from the app's main screen,
// no orientation sensor, languages from the locale, one localization (the
// setting "bundle_development_region", "en"), a persisted advertising
// identifier with an opt-out setting, no cellular radio, URL schemes from
// the URL opener.
class DesktopDeviceInfo final : public DeviceInfo {
public:
    QString systemVersion() const override;
    QString model() const override;
    int userInterfaceIdiom() const override;
    QString unameMachine() const override;
    QStringList preferredLanguages() const override;
    QVariantMap bundleInfo() const override;
    double screenScale() const override;
    QRectF screenBounds() const override;
    QRectF applicationFrame() const override;
    int statusBarOrientation() const override;
    int deviceOrientation() const override;
    QStringList audioRouteOutputs() const override;
    bool advertisingTrackingEnabled() const override;
    QString advertisingIdentifier() const override;
    QString radioAccessTechnology() const override;
    bool canOpenURL(const QUrl& url) const override;
    bool canMakePayments() const override;
};

// Every fact a plain field.
class FakeDeviceInfo final : public DeviceInfo {
public:
    QString version = QStringLiteral("8.1.0");
    QString deviceModel = QStringLiteral("iPhone");
    int idiom = IdiomPhone;
    QString machine = QStringLiteral("iPhone7,2");
    QStringList languages{QStringLiteral("en")};
    QVariantMap bundle;
    double scale = 2.0;
    QRectF bounds{0, 0, 320, 568};
    QRectF appFrame{0, 20, 320, 548};
    int orientation = 1;
    int heldOrientation = 0;
    QStringList audioOutputs{AudioPortBuiltInSpeaker};
    bool trackingEnabled = true;
    QString advertisingID = QStringLiteral("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    QString radio;
    QStringList openableSchemes;
    bool payments = true;

    // Changes the radio technology and posts the change notification.
    void changeRadioAccessTechnology(const QString& technology);

    QString systemVersion() const override { return version; }
    QString model() const override { return deviceModel; }
    int userInterfaceIdiom() const override { return idiom; }
    QString unameMachine() const override { return machine; }
    QStringList preferredLanguages() const override { return languages; }
    QVariantMap bundleInfo() const override { return bundle; }
    double screenScale() const override { return scale; }
    QRectF screenBounds() const override { return bounds; }
    QRectF applicationFrame() const override { return appFrame; }
    int statusBarOrientation() const override { return orientation; }
    int deviceOrientation() const override { return heldOrientation; }
    QStringList audioRouteOutputs() const override { return audioOutputs; }
    bool advertisingTrackingEnabled() const override { return trackingEnabled; }
    QString advertisingIdentifier() const override { return advertisingID; }
    QString radioAccessTechnology() const override { return radio; }
    bool canOpenURL(const QUrl& url) const override;
    bool canMakePayments() const override { return payments; }
};

} // namespace platform
