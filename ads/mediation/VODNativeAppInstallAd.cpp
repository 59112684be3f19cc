/*
 * Turns an ad object into an app-install native ad. adFormat is the fixed table entry that links
 * format string "2" and template 2 to this class and its loader delegate. initWithDictionary keeps
 * the ad only when the base ad is valid and readFields accepts the object. The headline,
 * call-to-action and icon getters note each read, which the base class needs before an impression
 * or click.
 */
#include "ads/mediation/VODNativeAppInstallAd.h"

#include "ads/core/VODMacros.h"
#include "ads/mediation/VODAdLoader.h"

namespace {

const QString kHeadline = QStringLiteral("headline");
const QString kCallToAction = QStringLiteral("callToAction");
const QString kIcon = QStringLiteral("icon");
const QString kImage = QStringLiteral("image");
const QString kAttributionIcon = QStringLiteral("attributionIcon");

} // namespace

const VODNativeAdFormat& VODNativeAppInstallAd::adFormat()
{
    using Functions = VODNativeAdFormatFunctions<VODNativeAppInstallAd, VODNativeAppInstallAdLoaderDelegate,
                                                 &VODNativeAppInstallAdLoaderDelegate::adLoaderDidReceiveNativeAppInstallAd>;
    // Built once, on the first call. The image asset list sets the load order, so image loads
    // before icon and attributionIcon.
    static const VODNativeAdFormat format{
        "VODNativeAppInstallAd",
        kVODAdLoaderAdTypeNativeAppInstall,
        2,
        QStringLiteral("2"),
        "VODNativeAppInstallAdLoaderDelegate",
        {kHeadline, kCallToAction, kIcon},
        {kImage, kIcon, kAttributionIcon},
        &Functions::make,
        &Functions::conforms,
        &Functions::deliver,
    };
    return format;
}

std::shared_ptr<VODNativeAppInstallAd> VODNativeAppInstallAd::initWithDictionary(const QVariantMap& adObject)
{
    // Plain new is used because the constructor is private. When the object is rejected, the
    // result is null and the ad is freed with its last owner.
    return finishInit(std::shared_ptr<VODNativeAppInstallAd>(new VODNativeAppInstallAd(adObject)), adObject);
}

VODNativeAppInstallAd::VODNativeAppInstallAd(const QVariantMap& adObject) : VODNativeAd(adFormat(), adObject) {}

bool VODNativeAppInstallAd::readFields(const QVariantMap& adObject)
{
    const std::optional<QString> headline = stringField(adObject, QStringLiteral("headline"));
    const std::optional<QString> callToAction = stringField(adObject, QStringLiteral("call_to_action"));
    const std::optional<QUrl> icon = urlField(adObject, QStringLiteral("app_icon"));
    // The JSON keys differ from the asset names: "call_to_action" fills callToAction and
    // "app_icon" fills icon. The ad's own fields are stored only after all three are present and
    // the attribution check passes.
    if (!headline || !callToAction || !icon || !readAttribution(adObject))
        return false;
    headline_ = *headline;
    callToAction_ = *callToAction;
    setImageURLForAsset(kIcon, icon);
    body_ = stringField(adObject, QStringLiteral("body")).value_or(QString());
    store_ = stringField(adObject, QStringLiteral("store")).value_or(QString());
    price_ = stringField(adObject, QStringLiteral("price")).value_or(QString());
    const QVariant rating = adObject.value(QStringLiteral("rating"));
    // A missing or non-numeric rating leaves starRating at 0.
    starRating_ = vod_isNumberValue(rating) ? rating.toDouble() : 0;
    setImageURLForAsset(kImage, urlField(adObject, QStringLiteral("image")));
    return true;
}

QString VODNativeAppInstallAd::headline() const
{
    markAssetWithSelectorAsRead(kHeadline);
    return headline_;
}

QString VODNativeAppInstallAd::callToAction() const
{
    markAssetWithSelectorAsRead(kCallToAction);
    return callToAction_;
}

QImage VODNativeAppInstallAd::icon() const { return readImageAsset(kIcon); }
