#pragma once
#include "ads/mediation/VODNativeAd.h"

// A native ad for an app: headline, call to action and icon must be shown.
class VODNativeAppInstallAd : public VODNativeAd {
public:
    static const VODNativeAdFormat& adFormat();
    // The ad of an ad object of template 2; none when a required field is
    // missing or the attribution pair is half there.
    static std::shared_ptr<VODNativeAppInstallAd> initWithDictionary(const QVariantMap& adObject);

    // Read-tracked: the publisher must show these.
    QString headline() const;
    QString callToAction() const;
    QImage icon() const;

    QString body() const { return body_; }
    QString store() const { return store_; }
    QString price() const { return price_; }
    double starRating() const { return starRating_; }
    QImage image() const { return imageAsset(QStringLiteral("image")); }
    QUrl imageURL() const { return imageURLForAsset(QStringLiteral("image")); }
    QUrl iconURL() const { return imageURLForAsset(QStringLiteral("icon")); }

private:
    explicit VODNativeAppInstallAd(const QVariantMap& adObject);
    bool readFields(const QVariantMap& adObject) override;

    QString headline_;
    QString callToAction_;
    QString body_;
    QString store_;
    QString price_;
    double starRating_ = 0;
};
