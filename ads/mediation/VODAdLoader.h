#pragma once
#include "ads/core/VODMacros.h"
#include "ads/core/VODSlot.h"
#include "ads/mediation/VODAppEventAdLoader.h"
#include "ads/mediation/VODNativeAd.h"

#include "platform/foundation/Error.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>

class VODAdPreprocessor;
class VODRequest;

// The publisher's entry for native ads: made for an ad unit and the
// formats wanted, it loads each request through an app-event loader and
// gives the finished ads (or the errors) to its delegate, which must
// implement the loader delegate of every format. Its own slot takes
// native responses, which the preprocessor turns into ads first. Several
// loads may run at once; each ends in one call. Main thread.
class VODAdLoader : public QObject,
                    public VODAppEventAdLoaderDelegate,
                    public VODNativeAdLoadDelegate,
                    public VODSlotAdResponseDelegate,
                    public VODSlotDelegate {
    Q_OBJECT
public:
    static inline const QString kNotConformingDescription =
        QStringLiteral("Delegate does not conform to the required protocol, %1.");

    // None (and "Error: <description>" in the publisher log) when a format
    // string is not one of kVODAdLoaderAdTypeNativeAppInstall and
    // kVODAdLoaderAdTypeNativeContent.
    static std::unique_ptr<VODAdLoader> initWithAdUnitID(const QString& adUnitID,
                                                         platform::ViewController* rootViewController,
                                                         const QStringList& adTypes);
    ~VODAdLoader() override;

    // Not owned; a QObject delegate that goes away is dropped by itself.
    VODAdLoaderDelegate* delegate() const { return delegate_.get(); }
    // A delegate that lacks a format's loader delegate is refused (logged)
    // and the old one stays.
    void setDelegate(VODAdLoaderDelegate* delegate);
    // Whether the delegate implements the format's loader delegate; if
    // not, the private error 3 naming it.
    static bool delegateIsValidForAdClass(VODAdLoaderDelegate* delegate, const VODNativeAdFormat& format,
                                          platform::Error* error);

    void loadRequest(const std::shared_ptr<VODRequest>& request);

    QString adUnitID() const { return adUnitID_; }
    QList<const VODNativeAdFormat*> adTypes() const { return adTypes_; }
    platform::ViewController* rootViewController() const override { return rootViewController_.data(); }
    VODSlot* slot() const { return slot_.get(); }
    QList<VODAppEventAdLoader*> appEventAdLoaders() const { return appEventAdLoaders_; }
    QList<VODAdPreprocessor*> adPreprocessors() const { return adPreprocessors_; }
    QList<std::shared_ptr<VODNativeAd>> nativeAds() const { return nativeAds_; }

    // VODAppEventAdLoaderDelegate
    void appEventAdLoaderDidReceiveAd(VODAppEventAdLoader& loader, const std::shared_ptr<VODNativeAd>& ad) override;
    void appEventAdLoaderDidFailToReceiveAdWithError(VODAppEventAdLoader& loader, const platform::Error& error) override;
    VODAdLoader* adLoaderForAppEventAdLoader(VODAppEventAdLoader&) override { return this; }
    // VODNativeAdLoadDelegate (ads of the own slot)
    void nativeAdDidFinishLoadingAssets(VODNativeAd& ad) override;
    void nativeAdDidFailToLoadRequiredAssets(VODNativeAd& ad) override;
    // VODSlotAdResponseDelegate (the own slot)
    bool slotDidReceiveAd(VODSlot& slot, const std::shared_ptr<VODAd>& ad) override;
    void slotDidFailToReceiveAdWithError(VODSlot& slot, const platform::Error& error) override;

private:
    VODAdLoader(const QString& adUnitID, platform::ViewController* rootViewController,
                const QList<const VODNativeAdFormat*>& adTypes);
    void deliver(const std::shared_ptr<VODNativeAd>& ad);
    void fail(const platform::Error& error);
    void preprocessed(VODAdPreprocessor* preprocessor, const std::optional<QVariantMap>& configuration,
                      const std::shared_ptr<VODSlot>& slot, const std::optional<platform::Error>& error);
    std::shared_ptr<VODNativeAd> takeNativeAd(const VODNativeAd& ad);

    VODWeakDelegate<VODAdLoaderDelegate> delegate_;
    QString adUnitID_;
    QList<const VODNativeAdFormat*> adTypes_;
    QPointer<platform::ViewController> rootViewController_;
    std::unique_ptr<VODSlot> slot_;
    // Owned (children); each goes on a later turn once it has reported.
    QList<VODAppEventAdLoader*> appEventAdLoaders_;
    QList<VODAdPreprocessor*> adPreprocessors_;
    QList<std::shared_ptr<VODNativeAd>> nativeAds_;
};
