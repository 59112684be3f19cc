#pragma once
#include "ads/mediation/VODNativeAd.h"

// A native ad for content: headline and body must be shown.
class VODNativeContentAd : public VODNativeAd {
public:
    static const VODNativeAdFormat& adFormat();
    // The ad of an ad object of template 1; none when a required field is
    // missing or the attribution pair is half there.
    static std::shared_ptr<VODNativeContentAd> initWithDictionary(const QVariantMap& adObject);

    // Read-tracked: the publisher must show these.
    QString headline() const;
    QString body() const;

    QString callToAction() const { return callToAction_; }
    QString advertiser() const { return advertiser_; }
    QImage image() const { return imageAsset(QStringLiteral("image")); }
    QImage logo() const { return imageAsset(QStringLiteral("logo")); }
    QUrl imageURL() const { return imageURLForAsset(QStringLiteral("image")); }
    QUrl logoURL() const { return imageURLForAsset(QStringLiteral("logo")); }

private:
    explicit VODNativeContentAd(const QVariantMap& adObject);
    bool readFields(const QVariantMap& adObject) override;

    QString headline_;
    QString body_;
    QString callToAction_;
    QString advertiser_;
};
