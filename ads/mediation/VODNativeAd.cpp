/*
 * Defines native ads: format lookup from a response, tracking data, images and impression and
 * click recording. An ad is built from the first ad object of a configuration. loadAssets then
 * downloads each image through a self-deleting AssetLoad and tells the loading delegate once,
 * either that all requested assets finished or that a required one failed. An impression and a
 * click are each recorded only after the required assets have been read. Clicks are handed to the
 * slot's web view as JSON. Late completions are dropped through a shared alive flag.
 */
#include "ads/mediation/VODNativeAd.h"

#include "ads/core/NSDictionary+VODJSONAdditions.h"
#include "ads/core/NSError+VODInternalErrorAdditions.h"
#include "ads/core/NSURL+VODNSURLUtilities.h"
#include "ads/core/VODClickTrackerCollection.h"
#include "ads/core/VODMacros.h"
#include "ads/core/VODRequestError.h"
#include "ads/core/VODSlot.h"
#include "ads/mediation/VODAdLoader.h"
#include "ads/mediation/VODNativeAppInstallAd.h"
#include "ads/mediation/VODNativeContentAd.h"
#include "ads/web/VODWebView.h"

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/URLConnection.h"
#include "platform/foundation/UserDefaults.h"

#include <QImage>

#include <algorithm>
#include <array>

namespace {

// The name under which the attribution icon's URL and image are stored; requiredAssets adds it
// whenever that URL is set.
const QString kAdAttributionIcon = QStringLiteral("attributionIcon");

// Lookups scan this table in order and take the first format that matches.
const std::array<const VODNativeAdFormat*, 2>& formats()
{
    static const std::array<const VODNativeAdFormat*, 2> table{&VODNativeAppInstallAd::adFormat(),
                                                               &VODNativeContentAd::adFormat()};
    return table;
}

// One asset download: the body of the answer, or the error, reported once
// to its completion. A final status other than 2xx is an error: its body is
// the server's error page, not the asset. It goes by itself once it has
// reported.
class AssetLoad : public QObject, private platform::URLConnectionDelegate {
public:
    using Completion = std::function<void(const QByteArray&, const std::optional<platform::Error>&)>;

    // Parentless and owned by no one: the connection starts at once, and the object deletes itself
    // through deleteLater after reporting or cancelling.
    AssetLoad(const platform::URLRequest& request, Completion completion)
        : connection_(request, this), completion_(std::move(completion))
    {
        connection_.start();
    }
    void cancel()
    {
        // The completion is dropped before the connection is cancelled, so no callback from the
        // cancel can report.
        completion_ = nullptr;
        connection_.cancel();
        deleteLater();
    }

private:
    void connectionDidReceiveResponse(platform::URLConnection&, const platform::URLResponse& response) override
    {
        // Each response starts the body over, so only the last response's data is kept. A non-HTTP
        // response leaves status 0, which fails as a server error.
        data_.clear();
        status_ = response.isHTTP ? response.statusCode : 0;
    }
    void connectionDidReceiveData(platform::URLConnection&, const QByteArray& data) override { data_ += data; }
    void connectionDidFinishLoading(platform::URLConnection&) override
    {
        // For example, a 404 reports a server-error code carrying 404, and a 204 reports success
        // with an empty body.
        if (status_ < 200 || status_ >= 300) {
            report(VODRequestError::errorWithCode(kVODErrorServerError, nullptr, status_).error());
            return;
        }
        report(std::nullopt);
    }
    void connectionDidFailWithError(platform::URLConnection&, const platform::Error& error) override { report(error); }
    void report(const std::optional<platform::Error>& error)
    {
        // Moved out and cleared first, so a second report finds no completion; deleteLater only
        // defers, so data_ is still valid during the call.
        Completion completion = std::move(completion_);
        completion_ = nullptr;
        deleteLater();
        if (completion)
            completion(data_, error);
    }

    platform::URLConnection connection_;
    Completion completion_;
    QByteArray data_;
    int status_ = 0;
};

bool isWebURL(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    // Needs a valid URL with a non-empty host and an http or https scheme in any letter case.
    return url.isValid() && !url.host().isEmpty() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

QSet<QUrl> urlSet(const QVariant& strings)
{
    QSet<QUrl> out;
    // Anything but a list gives an empty set, and so does a list the converter rejects; the set
    // also removes duplicate URLs.
    if (strings.typeId() != QMetaType::QVariantList)
        return out;
    if (const std::optional<QList<QUrl>> urls = VODStringArrayToURLArray(strings.toList()))
        for (const QUrl& u : *urls)
            out.insert(u);
    return out;
}

// The leading integer of the text, as the platform's integer reading of a
// description takes it ("2", " 2", "2.5" -> 2; otherwise 0).
int leadingTemplateNumber(const QString& text)
{
    const QString t = text.trimmed();
    qsizetype end = 0;
    // One sign is allowed. "-" alone, text with no digits and a value too large for int all fail
    // toInt and give 0; "+3" gives 3.
    if (end < t.size() && (t.at(end) == QLatin1Char('-') || t.at(end) == QLatin1Char('+')))
        ++end;
    while (end < t.size() && t.at(end).isDigit())
        ++end;
    bool ok = false;
    const int value = t.left(end).toInt(&ok);
    return ok ? value : 0;
}

} // namespace

// ------------------------------------------------------------ formats

QVariantMap VODNativeAdFormat::requestParametersForAdLoader(const VODAdLoader*) const
{
    // The format's template number is the only parameter sent.
    return {{QStringLiteral("format"), templateNumber}};
}

const VODNativeAdFormat* VODClassForAdFormatString(const QString& formatString, platform::Error* error)
{
    // The match is exact and case-sensitive; the error is written only when a pointer is given.
    for (const VODNativeAdFormat* format : formats())
        if (format->formatString == formatString)
            return format;
    if (error)
        *error = VODRequestError::errorWithCode(
            kVODErrorInvalidArgument, QStringLiteral("Invalid ad format requested: \"%1\".").arg(formatString));
    return nullptr;
}

const VODNativeAdFormat* VODClassForAdTypeStringAndTemplateID(const QString& type, int templateID, platform::Error* error)
{
    // Only the type "native" can match; any other type fails with code 3 even when a template
    // number would fit.
    if (type == QLatin1String("native")) {
        for (const VODNativeAdFormat* format : formats())
            if (format->templateNumber == templateID)
                return format;
    }
    if (error)
        *error = vod_errorWithCode(3, QStringLiteral("Invalid ad format requested: \"%1\", %2.").arg(type).arg(templateID));
    return nullptr;
}

// ------------------------------------------------------------ class level

std::optional<QVariantMap> VODNativeAd::firstAdObjectInAdConfigurationDictionary(const QVariantMap& configuration)
{
    const QVariant ads = configuration.value(QStringLiteral("ads"));
    if (ads.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    const QVariantList list = ads.toList();
    // Only the first element counts, and it must be a map; any later ads are ignored.
    if (list.isEmpty() || list.first().typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return list.first().toMap();
}

const VODNativeAdFormat* VODNativeAd::classFromAdConfigurationDictionary(const QVariantMap& configuration)
{
    const std::optional<QVariantMap> ad = firstAdObjectInAdConfigurationDictionary(configuration);
    if (!ad)
        return nullptr;
    const QVariant type = ad->value(QStringLiteral("type"));
    const QVariant templateID = ad->value(QStringLiteral("template_id"));
    // A type that is not a string becomes a null string that matches nothing. The template id goes
    // through its text form, so 2, "2" and "2.5" all select template 2.
    return VODClassForAdTypeStringAndTemplateID(type.typeId() == QMetaType::QString ? type.toString() : QString(),
                                                leadingTemplateNumber(templateID.toString()));
}

QUrl VODNativeAd::supportHTMLURL()
{
    const QVariant stored = platform::UserDefaults::standard().objectForKey(QStringLiteral("native_ad_support_url"));
    // A stored string that parses strictly into a non-empty URL wins; otherwise the path on the ad
    // server host is used.
    if (stored.typeId() == QMetaType::QString) {
        const QUrl url(stored.toString(), QUrl::StrictMode);
        if (url.isValid() && !url.isEmpty())
            return url;
    }
    return QUrl(QStringLiteral("http://%1/vads/static/mad/sdk/native/native_ads.html").arg(vod_adServerHost()));
}

// ------------------------------------------------------------ the ad

VODNativeAd::VODNativeAd(const VODNativeAdFormat& format, const QVariantMap& adObject)
    : format_(&format), adConfiguration_(adObject)
{
    const QVariantMap tracking = adObject.value(QStringLiteral("tracking_urls_and_actions")).toMap();
    const std::optional<QString> click = stringField(tracking, QStringLiteral("dudidi_click_tracking_url"));
    // Without a non-empty string click tracking URL, the ad stays invalid and no other tracking
    // field is read.
    if (!click || click->isEmpty())
        return;
    dudidiClickTrackingURLString_ = *click;
    thirdPartyClickTrackingURLs_ = urlSet(tracking.value(QStringLiteral("third_party_click_tracking_urls")));
    impressionTrackingURLs_ = urlSet(tracking.value(QStringLiteral("impression_tracking_urls")));
    const QVariant actions = tracking.value(QStringLiteral("click_actions"));
    if (actions.typeId() == QMetaType::QVariantList)
        clickActions_ = actions.toList();
    valid_ = true;
}

VODNativeAd::~VODNativeAd()
{
    *alive_ = false;
    for (const QPointer<QObject>& load : assetLoads_)
        if (load)
            static_cast<AssetLoad*>(load.data())->cancel();
    // The hidden banner whose web view served the ad goes with it.
    if (auto* banner = qobject_cast<VODBannerView*>(slotOwner_.get()))
        if (banner->delegate() == this)
            banner->setDelegate(nullptr);
}

// Only real strings count; a number under the key gives nothing, not its text.
std::optional<QString> VODNativeAd::stringField(const QVariantMap& object, const QString& key)
{
    const QVariant v = object.value(key);
    if (v.typeId() != QMetaType::QString)
        return std::nullopt;
    return v.toString();
}

// The URL sits one level down, as the "url" string of a map under the key.
std::optional<QUrl> VODNativeAd::urlField(const QVariantMap& object, const QString& key)
{
    const QVariant holder = object.value(key);
    if (holder.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const std::optional<QString> text = stringField(holder.toMap(), QStringLiteral("url"));
    if (!text)
        return std::nullopt;
    const QUrl url(*text, QUrl::StrictMode);
    if (!url.isValid() || url.isEmpty())
        return std::nullopt;
    return url;
}

bool VODNativeAd::readAttribution(const QVariantMap& adObject)
{
    const QVariantMap attribution = adObject.value(QStringLiteral("attribution")).toMap();
    const std::optional<QString> text = stringField(attribution, QStringLiteral("text"));
    const std::optional<QUrl> icon = urlField(attribution, QStringLiteral("image"));
    // Text and icon must come together. Text without an image returns false and changes nothing;
    // with neither, the text becomes null and any icon URL is removed.
    if (text.has_value() != icon.has_value())
        return false;
    attributionText_ = text.value_or(QString());
    setImageURLForAsset(kAdAttributionIcon, icon);
    return true;
}

bool VODNativeAd::hasAttributionInformation() const
{
    // Both a non-empty icon URL and non-null text are needed.
    return !attributionIconURL().isEmpty() && !attributionText_.isNull();
}

void VODNativeAd::setImageURLForAsset(const QString& name, const std::optional<QUrl>& url)
{
    if (url)
        imageURLs_.insert(name, *url);
    else
        imageURLs_.remove(name);
}

bool VODNativeAd::setImageAsset(const QString& name, const QImage& image)
{
    // Names outside the format's image assets are rejected and stored nowhere.
    if (!format_->imageAssets.contains(name))
        return false;
    images_.insert(name, image);
    return true;
}

QImage VODNativeAd::readImageAsset(const QString& name) const
{
    // Marks the asset as read even when no image is stored; the result is then a null image.
    markAssetWithSelectorAsRead(name);
    return images_.value(name);
}

QImage VODNativeAd::attributionIcon() const { return readImageAsset(kAdAttributionIcon); }

void VODNativeAd::setSlot(VODSlot* slot, std::shared_ptr<QObject> owner)
{
    slot_ = slot;
    slotOwner_ = std::move(owner);
}

QStringList VODNativeAd::requiredAssets() const
{
    // The attribution icon becomes required whenever its URL is set, so its failure fails the
    // whole ad.
    QStringList assets = format_->requiredAssets;
    if (!attributionIconURL().isEmpty() && !assets.contains(kAdAttributionIcon))
        assets.append(kAdAttributionIcon);
    return assets;
}

// ------------------------------------------------------------ impressions, clicks

bool VODNativeAd::requiredAssetsRead() const
{
    const QStringList required = assetsRequiredToBeDisplayed();
    // Every name from assetsRequiredToBeDisplayed must have been read; an empty list passes.
    return std::all_of(required.begin(), required.end(), [this](const QString& a) { return readAssets_.contains(a); });
}

void VODNativeAd::recordImpression()
{
    // Checked before the once-only flag, so a premature call logs a message without using up the
    // single impression.
    if (!requiredAssetsRead()) {
        VODMacros::pubLog(kImpressionBeforeDisplayMessage);
        return;
    }
    if (hasRecordedImpression_)
        return;
    hasRecordedImpression_ = true;
    VODClickTrackerCollection::sharedInstance().trackURLList(impressionTrackingURLs_, false);
}

void VODNativeAd::performClickOnAsset(const QString& asset)
{
    if (!requiredAssetsRead()) {
        VODMacros::pubLog(kClickBeforeDisplayMessage);
        return;
    }
    // Clicks are not limited to one; each sends the full ad object along with the template and the
    // asset name.
    const QVariantMap click{{QStringLiteral("ad"), adConfiguration_},
                            {QStringLiteral("click"), QVariantMap{{QStringLiteral("template"), clickActionTemplateID()},
                                                                  {QStringLiteral("asset"), asset}}}};
    const std::optional<QString> json = vod_JSONScriptLiteral(click);
    // Nothing happens when the JSON cannot be built or there is no slot or web view.
    if (!json || !slot_ || !slot_->webView())
        return;
    slot_->webView()->evaluate(QStringLiteral("dudidi.vure.nativeAds.handleClick(%1)").arg(*json));
}

// ------------------------------------------------------------ assets

void VODNativeAd::loadAssets()
{
    // While this flag is up, checkCompletion returns at once, so completion cannot be reported
    // before every load is in requestedAssets_.
    issuingAssetLoads_ = true;
    for (const QString& name : format_->imageAssets) {
        const QUrl url = imageURLForAsset(name);
        if (!url.isEmpty())
            loadImageWithURL(url, name);
    }
    issuingAssetLoads_ = false;
    // Also when nothing was asked for: that ad is complete now.
    reportCompletionLater();
}

void VODNativeAd::reportCompletionLater()
{
    // Requires the ad to be owned by a shared_ptr; if it is gone by the time the turn comes,
    // nothing runs.
    std::weak_ptr<VODNativeAd> weak = weak_from_this();
    platform::DispatchQueue::main().async([weak] {
        if (std::shared_ptr<VODNativeAd> self = weak.lock())
            self->checkCompletion();
    });
}

void VODNativeAd::loadContentAtURL(
    const QUrl& url, const QString& key,
    std::function<void(const QByteArray& data, const std::optional<platform::Error>& error)> completion)
{
    // The error is delivered on a later turn. The key is never added to requestedAssets_, so it
    // does not hold up completion, although a required asset still fails the ad.
    if (!isWebURL(url) || key.isEmpty()) {
        std::shared_ptr<bool> alive = alive_;
        platform::DispatchQueue::main().async([alive, completion = std::move(completion)] {
            if (*alive)
                completion(QByteArray(),
                           VODRequestError::errorWithCode(kVODErrorInvalidRequest, QStringLiteral("Invalid asset URL.")));
        });
        return;
    }
    platform::URLRequest request(url);
    request.cachePolicy = platform::URLRequest::UseProtocolCachePolicy;
    // Sixty seconds per asset, using the protocol's own cache rules.
    request.timeoutInterval = 60.0;
    requestedAssets_.insert(key);
    std::shared_ptr<bool> alive = alive_;
    // The load holds only the flag: it reports nothing once the ad is gone.
    assetLoads_.removeAll(nullptr);
    assetLoads_ << new AssetLoad(request, [alive, completion = std::move(completion)](const QByteArray& data,
                                                                        const std::optional<platform::Error>& error) {
        if (*alive)
            completion(data, error);
    });
}

void VODNativeAd::loadImageWithURL(const QUrl& url, const QString& key)
{
    // Capturing this is covered by the alive flag, which stops the callback once the ad is
    // destroyed.
    loadContentAtURL(url, key, [this, key](const QByteArray& data, const std::optional<platform::Error>& error) {
        QImage image;
        if (!error && !data.isEmpty())
            image = QImage::fromData(data);
        // A transport error, an empty body, undecodable data and a rejected name all count as a
        // failed asset.
        if (!image.isNull() && setImageAsset(key, image))
            finishedLoadingAssetWithName(key);
        else
            failedToLoadAssetWithName(key);
    });
}

void VODNativeAd::finishedLoadingAssetWithName(const QString& name)
{
    completedAssets_.insert(name);
    checkCompletion();
}

void VODNativeAd::failedToLoadAssetWithName(const QString& name)
{
    completedAssets_.insert(name);
    // Only the first required failure is reported. Returning skips checkCompletion, and the flag
    // keeps any later completion from reporting.
    if (!failedToLoadRequiredAssets_ && requiredAssets().contains(name)) {
        failedToLoadRequiredAssets_ = true;
        if (VODNativeAdLoadDelegate* d = loadingDelegate_.get())
            d->nativeAdDidFailToLoadRequiredAssets(*this);
        return;
    }
    // A failed optional asset may be the last one the ad waited for.
    checkCompletion();
}

void VODNativeAd::checkCompletion()
{
    // For example, with requested icon and image, the icon finishing does nothing; the image
    // finishing then reports once, and reportedCompletion_ stops any repeat.
    if (issuingAssetLoads_ || failedToLoadRequiredAssets_ || reportedCompletion_)
        return;
    for (const QString& name : requestedAssets_)
        if (!completedAssets_.contains(name))
            return;
    reportedCompletion_ = true;
    if (VODNativeAdLoadDelegate* d = loadingDelegate_.get())
        d->nativeAdDidFinishLoadingAssets(*this);
}

void VODNativeAd::didReceiveAdForAdLoader(VODAdLoader& loader)
{
    VODAdLoaderDelegate* delegate = loader.delegate();
    // Delivery happens only when the loader's delegate conforms to what this format requires;
    // otherwise nothing is delivered.
    if (delegate && format_->conformsToRequiredDelegateProtocol(delegate))
        format_->deliver(*delegate, loader, shared_from_this());
}

// ------------------------------------------------------------ banner delegate

void VODNativeAd::adViewWillPresentScreen(VODBannerView&)
{
    // Banner events are passed to the native ad delegate when one is set, and dropped otherwise.
    if (VODNativeAdDelegate* d = delegate_.get())
        d->nativeAdWillPresentScreen(*this);
}

void VODNativeAd::adViewWillDismissScreen(VODBannerView&)
{
    if (VODNativeAdDelegate* d = delegate_.get())
        d->nativeAdWillDismissScreen(*this);
}

void VODNativeAd::adViewDidDismissScreen(VODBannerView&)
{
    if (VODNativeAdDelegate* d = delegate_.get())
        d->nativeAdDidDismissScreen(*this);
}

void VODNativeAd::adViewWillLeaveApplication(VODBannerView&)
{
    if (VODNativeAdDelegate* d = delegate_.get())
        d->nativeAdWillLeaveApplication(*this);
}
