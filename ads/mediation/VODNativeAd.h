#pragma once
#include "ads/core/VODBannerView.h"
#include "ads/core/VODMacros.h"

#include "platform/foundation/Error.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class VODAdLoader;
class VODNativeAd;
class VODNativeAppInstallAd;
class VODNativeContentAd;
class VODSlot;

namespace platform {
class ViewController;
}

// How the assets of a native ad loaded: told once, either way.
class VODNativeAdLoadDelegate {
public:
    virtual ~VODNativeAdLoadDelegate() = default;
    virtual void nativeAdDidFinishLoadingAssets(VODNativeAd& ad) = 0;
    virtual void nativeAdDidFailToLoadRequiredAssets(VODNativeAd& ad) = 0;
};

// The screens a native ad's clicks open.
class VODNativeAdDelegate {
public:
    virtual ~VODNativeAdDelegate() = default;
    virtual void nativeAdWillPresentScreen(VODNativeAd& ad) = 0;
    virtual void nativeAdWillDismissScreen(VODNativeAd& ad) = 0;
    virtual void nativeAdDidDismissScreen(VODNativeAd& ad) = 0;
    virtual void nativeAdWillLeaveApplication(VODNativeAd& ad) = 0;
};

// The publisher's delegate of an ad loader. It also implements the loader
// delegate of every format it asks for.
class VODAdLoaderDelegate {
public:
    virtual ~VODAdLoaderDelegate() = default;
    virtual void adLoaderDidFailToReceiveAdWithError(VODAdLoader& loader, const platform::Error& error) = 0;
};

class VODNativeAppInstallAdLoaderDelegate : public virtual VODAdLoaderDelegate {
public:
    virtual void adLoaderDidReceiveNativeAppInstallAd(VODAdLoader& loader,
                                                      const std::shared_ptr<VODNativeAppInstallAd>& ad) = 0;
};

class VODNativeContentAdLoaderDelegate : public virtual VODAdLoaderDelegate {
public:
    virtual void adLoaderDidReceiveNativeContentAd(VODAdLoader& loader, const std::shared_ptr<VODNativeContentAd>& ad) = 0;
};

// One native ad format: what a format string, a type and template number,
// a request, a click and the publisher's delegate mean for it. There are
// exactly two, fixed; a "native ad class" is a pointer to one of them.
struct VODNativeAdFormat {
    const char* className;
    QString formatString;  // the publisher's name for it ("2", "1")
    int templateNumber;    // in the request and the ad configuration
    QString clickTemplateID;
    const char* requiredDelegateProtocol;
    QStringList requiredAssets;
    QStringList imageAssets; // loaded in this order
    // The ad of an ad object; none when the object is not a valid ad.
    std::shared_ptr<VODNativeAd> (*make)(const QVariantMap& adObject);
    // Whether the loader delegate implements this format's delegate.
    bool (*conformsToRequiredDelegateProtocol)(VODAdLoaderDelegate* delegate);
    // Hands the ad to that delegate (which conforms).
    void (*deliver)(VODAdLoaderDelegate& delegate, VODAdLoader& loader, const std::shared_ptr<VODNativeAd>& ad);

    // {"format": template number}
    QVariantMap requestParametersForAdLoader(const VODAdLoader* loader) const;
};

// The table entries' functions for a format class Ad, whose publisher
// delegate is Delegate and gets the ad through Delivery.
template <class Ad, class Delegate, void (Delegate::*Delivery)(VODAdLoader&, const std::shared_ptr<Ad>&)>
struct VODNativeAdFormatFunctions {
    static std::shared_ptr<VODNativeAd> make(const QVariantMap& adObject) { return Ad::initWithDictionary(adObject); }
    static bool conforms(VODAdLoaderDelegate* delegate) { return dynamic_cast<Delegate*>(delegate) != nullptr; }
    static void deliver(VODAdLoaderDelegate& delegate, VODAdLoader& loader, const std::shared_ptr<VODNativeAd>& ad)
    {
        auto* d = dynamic_cast<Delegate*>(&delegate);
        auto typed = std::dynamic_pointer_cast<Ad>(ad);
        if (d && typed)
            (d->*Delivery)(loader, typed);
    }
};

inline const QString kVODAdLoaderAdTypeNativeAppInstall = QStringLiteral("2");
inline const QString kVODAdLoaderAdTypeNativeContent = QStringLiteral("1");

// The format of a format string ("2" app install, "1" content); otherwise
// none and, when asked, request error 12 "Invalid ad format requested:
// "<string>".".
const VODNativeAdFormat* VODClassForAdFormatString(const QString& formatString, platform::Error* error = nullptr);
// The format of an ad object's type ("native") and template number;
// otherwise none and, when asked, private error 3 "Invalid ad format
// requested: "<type>", <template>.".
const VODNativeAdFormat* VODClassForAdTypeStringAndTemplateID(const QString& type, int templateID,
                                                              platform::Error* error = nullptr);

// A native ad: the ad server's JSON ad object, its tracking part, and the
// images it loads once. The publisher lays it out from its texts and
// images; the getters of the assets the publisher must show note that
// they were read, and an impression or click counts only once all of them
// were. Clicks run in the web view of the slot that delivered the ad.
// Main thread.
class VODNativeAd : public VODBannerViewDelegate, public std::enable_shared_from_this<VODNativeAd> {
public:
    static inline const QString kImpressionBeforeDisplayMessage =
        QStringLiteral("All required assets must be displayed before recording an impression.");
    static inline const QString kClickBeforeDisplayMessage =
        QStringLiteral("All required assets must be displayed before performing clicks.");

    ~VODNativeAd() override;
    VODNativeAd(const VODNativeAd&) = delete;
    VODNativeAd& operator=(const VODNativeAd&) = delete;

    // The first element of "ads" when "ads" is an array and that element
    // an object.
    static std::optional<QVariantMap> firstAdObjectInAdConfigurationDictionary(const QVariantMap& configuration);
    static const VODNativeAdFormat* classFromAdConfigurationDictionary(const QVariantMap& configuration);
    // The preprocessing page: the user default "native_ad_support_url" when
    // it makes a URL, else the ad server's page.
    static QUrl supportHTMLURL();

    const VODNativeAdFormat& format() const { return *format_; }
    QVariantMap adConfiguration() const { return adConfiguration_; }
    QString dudidiClickTrackingURLString() const { return dudidiClickTrackingURLString_; }
    QSet<QUrl> thirdPartyClickTrackingURLs() const { return thirdPartyClickTrackingURLs_; }
    QSet<QUrl> impressionTrackingURLs() const { return impressionTrackingURLs_; }
    QVariantList clickActions() const { return clickActions_; }
    QVariantList adAssetActions() const { return adAssetActions_; }

    const QSet<QString>& readAssets() const { return readAssets_; }
    const QSet<QString>& completedAssets() const { return completedAssets_; }
    const QSet<QString>& requestedAssets() const { return requestedAssets_; }
    bool failedToLoadRequiredAssets() const { return failedToLoadRequiredAssets_; }
    bool hasRecordedImpression() const { return hasRecordedImpression_; }

    VODNativeAdDelegate* delegate() const { return delegate_.get(); }
    void setDelegate(VODNativeAdDelegate* delegate) { delegate_.set(delegate); }
    VODNativeAdLoadDelegate* loadingDelegate() const { return loadingDelegate_.get(); }
    void setLoadingDelegate(VODNativeAdLoadDelegate* delegate) { loadingDelegate_.set(delegate); }
    platform::ViewController* rootViewController() const { return rootViewController_.data(); }
    void setRootViewController(platform::ViewController* controller) { rootViewController_ = controller; }
    QString adUnitID() const { return adUnitID_; }
    void setAdUnitID(const QString& adUnitID) { adUnitID_ = adUnitID; }
    // The slot whose web view serves clicks, kept alive by its owner object
    // (the hidden banner or the preprocessor's slot), which the ad holds.
    VODSlot* slot() const { return slot_.data(); }
    void setSlot(VODSlot* slot, std::shared_ptr<QObject> owner);

    // Loads the format's images that have URLs; the loading delegate hears
    // the outcome on a later turn of the main loop.
    void loadAssets();
    void recordImpression();
    void performClickOnAsset(const QString& asset);
    void markAssetWithSelectorAsRead(const QString& asset) const { readAssets_.insert(asset); }
    // The format's required assets, and the attribution icon when the ad
    // has one: what a failed load fails the ad for.
    QStringList requiredAssets() const;
    // What the publisher must have read before an impression or a click.
    QStringList assetsRequiredToBeDisplayed() const { return requiredAssets(); }
    // Every asset the ad must show has been read by the publisher.
    bool requiredAssetsRead() const;
    void finishedLoadingAssetWithName(const QString& name);
    void failedToLoadAssetWithName(const QString& name);
    // GET of an http or https URL with a 60-second time-out; the key is
    // noted as requested. Without a URL of those schemes or a key the
    // asset fails. The completion runs on the main thread, later.
    void loadContentAtURL(const QUrl& url, const QString& key,
                          std::function<void(const QByteArray& data, const std::optional<platform::Error>& error)> completion);
    void loadImageWithURL(const QUrl& url, const QString& key);
    QString clickActionTemplateID() const { return format_->clickTemplateID; }
    virtual bool hasAttributionInformation() const;
    // Sends the ad to the loader's delegate as its format says.
    void didReceiveAdForAdLoader(VODAdLoader& loader);

    // The image assets by name (asset names are property names): only the
    // format's image assets take one.
    bool setImageAsset(const QString& name, const QImage& image);
    QImage imageAsset(const QString& name) const { return images_.value(name); }
    QUrl imageURLForAsset(const QString& name) const { return imageURLs_.value(name); }
    QUrl attributionIconURL() const { return imageURLForAsset(QStringLiteral("attributionIcon")); }
    QString attributionText() const { return attributionText_; }
    QImage attributionIcon() const;

    // VODBannerViewDelegate: the creative's screens, passed to the delegate.
    void adViewWillPresentScreen(VODBannerView&) override;
    void adViewWillDismissScreen(VODBannerView&) override;
    void adViewDidDismissScreen(VODBannerView&) override;
    void adViewWillLeaveApplication(VODBannerView&) override;

protected:
    VODNativeAd(const VODNativeAdFormat& format, const QVariantMap& adObject);
    // The format's fields of the ad object; false when they make no ad.
    virtual bool readFields(const QVariantMap& adObject) = 0;
    // The ad made of the object, or none.
    template <class Ad>
    static std::shared_ptr<Ad> finishInit(std::shared_ptr<Ad> ad, const QVariantMap& adObject)
    {
        VODNativeAd* base = ad.get();
        return base->valid_ && base->readFields(adObject) ? ad : nullptr;
    }
    // Reads "attribution"; false when only half of it is there.
    bool readAttribution(const QVariantMap& adObject);
    void setImageURLForAsset(const QString& name, const std::optional<QUrl>& url);
    // The image, noted as read.
    QImage readImageAsset(const QString& name) const;

    static std::optional<QString> stringField(const QVariantMap& object, const QString& key);
    static std::optional<QUrl> urlField(const QVariantMap& object, const QString& key);

private:
    void checkCompletion();
    void reportCompletionLater();

    const VODNativeAdFormat* format_;
    bool valid_ = false;
    QVariantMap adConfiguration_;
    QString dudidiClickTrackingURLString_;
    QSet<QUrl> thirdPartyClickTrackingURLs_;
    QSet<QUrl> impressionTrackingURLs_;
    QVariantList clickActions_;
    QVariantList adAssetActions_;
    QString attributionText_;
    QHash<QString, QUrl> imageURLs_;
    QHash<QString, QImage> images_;

    mutable QSet<QString> readAssets_;
    QSet<QString> completedAssets_;
    QSet<QString> requestedAssets_;
    bool failedToLoadRequiredAssets_ = false;
    bool hasRecordedImpression_ = false;
    bool issuingAssetLoads_ = false;
    bool reportedCompletion_ = false;

    VODWeakDelegate<VODNativeAdDelegate> delegate_;
    VODWeakDelegate<VODNativeAdLoadDelegate> loadingDelegate_;
    QPointer<platform::ViewController> rootViewController_;
    QString adUnitID_;
    QPointer<VODSlot> slot_;
    std::shared_ptr<QObject> slotOwner_;
    QList<QPointer<QObject>> assetLoads_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
