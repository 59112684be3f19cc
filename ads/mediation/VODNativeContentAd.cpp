/*
 * Turns an ad object into a content native ad. adFormat is the fixed table entry that links format
 * string "1" and template 1 to this class and its loader delegate. initWithDictionary keeps the ad
 * only when the base ad is valid and readFields accepts the object. The headline and body getters
 * note each read, which the base class needs before an impression or click.
 */
#include "ads/mediation/VODNativeContentAd.h"

#include "ads/mediation/VODAdLoader.h"

namespace {

const QString kContentAdHeadline = QStringLiteral("headline");
const QString kBody = QStringLiteral("body");
const QString kContentAdImage = QStringLiteral("image");
const QString kLogo = QStringLiteral("logo");
const QString kContentAdAttributionIcon = QStringLiteral("attributionIcon");

} // namespace

const VODNativeAdFormat& VODNativeContentAd::adFormat()
{
    using Functions = VODNativeAdFormatFunctions<VODNativeContentAd, VODNativeContentAdLoaderDelegate,
                                                 &VODNativeContentAdLoaderDelegate::adLoaderDidReceiveNativeContentAd>;
    // Built once, on the first call. Following the image asset list, image loads before logo and
    // attributionIcon.
    static const VODNativeAdFormat format{
        "VODNativeContentAd",
        kVODAdLoaderAdTypeNativeContent,
        1,
        QStringLiteral("1"),
        "VODNativeContentAdLoaderDelegate",
        {kContentAdHeadline, kBody},
        {kContentAdImage, kLogo, kContentAdAttributionIcon},
        &Functions::make,
        &Functions::conforms,
        &Functions::deliver,
    };
    return format;
}

std::shared_ptr<VODNativeContentAd> VODNativeContentAd::initWithDictionary(const QVariantMap& adObject)
{
    return finishInit(std::shared_ptr<VODNativeContentAd>(new VODNativeContentAd(adObject)), adObject);
}

VODNativeContentAd::VODNativeContentAd(const QVariantMap& adObject) : VODNativeAd(adFormat(), adObject) {}

bool VODNativeContentAd::readFields(const QVariantMap& adObject)
{
    const std::optional<QString> headline = stringField(adObject, QStringLiteral("headline"));
    const std::optional<QString> body = stringField(adObject, QStringLiteral("body"));
    // The ad needs a headline, a body, and an attribution pair that is either whole or absent. If
    // any of these is missing, the ad is rejected.
    if (!headline || !body || !readAttribution(adObject))
        return false;
    headline_ = *headline;
    body_ = *body;
    callToAction_ = stringField(adObject, QStringLiteral("call_to_action")).value_or(QString());
    advertiser_ = stringField(adObject, QStringLiteral("advertiser")).value_or(QString());
    setImageURLForAsset(kContentAdImage, urlField(adObject, QStringLiteral("image")));
    // Both image URLs are optional here. The JSON key "secondary_image" fills the logo asset.
    setImageURLForAsset(kLogo, urlField(adObject, QStringLiteral("secondary_image")));
    return true;
}

QString VODNativeContentAd::headline() const
{
    markAssetWithSelectorAsRead(kContentAdHeadline);
    return headline_;
}

QString VODNativeContentAd::body() const
{
    markAssetWithSelectorAsRead(kBody);
    return body_;
}
