/*
 * Loads native ads for one ad unit along two paths. Each loadRequest starts a child app-event
 * loader, and its ad or error comes back here. Native responses on the loader's own slot go
 * through a preprocessor, become a native ad of a requested format, load their assets, and are
 * delivered once the assets are done. Live children are kept in appEventAdLoaders_,
 * adPreprocessors_ and nativeAds_. A callback from a child no longer listed is ignored, so each
 * child ends at most once. Before delivery, the delegate is checked against the ad's format.
 */
#include "ads/mediation/VODAdLoader.h"

#include "ads/core/NSError+VODInternalErrorAdditions.h"
#include "ads/core/VODAd.h"
#include "ads/core/VODRequestError.h"
#include "ads/mediation/VODAdPreprocessor.h"

// Every type string must name a known format; one unknown string logs the error and returns no
// loader. Repeats collapse, so three strings with one repeated give two formats in first-seen
// order.
std::unique_ptr<VODAdLoader> VODAdLoader::initWithAdUnitID(const QString& adUnitID,
                                                           platform::ViewController* rootViewController,
                                                           const QStringList& adTypes)
{
    QList<const VODNativeAdFormat*> formats;
    for (const QString& type : adTypes) {
        platform::Error error;
        const VODNativeAdFormat* format = VODClassForAdFormatString(type, &error);
        if (!format) {
            VODMacros::pubLog(QStringLiteral("Error: %1").arg(error.localizedDescription()));
            return nullptr;
        }
        if (!formats.contains(format))
            formats.append(format);
    }
    return std::unique_ptr<VODAdLoader>(new VODAdLoader(adUnitID, rootViewController, formats));
}

VODAdLoader::VODAdLoader(const QString& adUnitID, platform::ViewController* rootViewController,
                         const QList<const VODNativeAdFormat*>& adTypes)
    : adUnitID_(adUnitID), adTypes_(adTypes), rootViewController_(rootViewController)
{
    // This loader acts as both the slot delegate and the response delegate of its slot.
    slot_ = std::make_unique<VODSlot>();
    slot_->setAdUnitID(adUnitID);
    slot_->setSlotDelegate(this);
    slot_->setAdResponseDelegate(this);
}

VODAdLoader::~VODAdLoader()
{
    // Unhooks everything that could call back into the dying loader. The slot's response delegate
    // becomes the slot itself, and pending work is cancelled.
    slot_->setSlotDelegate(nullptr);
    slot_->setAdResponseDelegate(slot_.get());
    slot_->cancelPendingAndFutureActions();
    for (VODAppEventAdLoader* loader : appEventAdLoaders_)
        loader->setDelegate(nullptr);
    // An ad's loading delegate is cleared only while it still points here, so an ad that was
    // handed elsewhere keeps its delegate.
    for (const std::shared_ptr<VODNativeAd>& ad : nativeAds_)
        if (ad->loadingDelegate() == this)
            ad->setLoadingDelegate(nullptr);
}

// ------------------------------------------------------------ delegate

bool VODAdLoader::delegateIsValidForAdClass(VODAdLoaderDelegate* delegate, const VODNativeAdFormat& format,
                                            platform::Error* error)
{
    // A null delegate never conforms. The error gets code 3 and names the required protocol.
    if (delegate && format.conformsToRequiredDelegateProtocol(delegate))
        return true;
    if (error)
        *error = vod_errorWithCode(3, kNotConformingDescription.arg(QString::fromLatin1(format.requiredDelegateProtocol)));
    return false;
}

void VODAdLoader::setDelegate(VODAdLoaderDelegate* delegate)
{
    // Setting the same delegate again does nothing. Null clears the delegate without any checks.
    if (delegate == delegate_.get())
        return;
    if (!delegate) {
        delegate_.set(nullptr);
        return;
    }
    // The delegate must conform to every requested format. The first failure is logged and the
    // previous delegate stays.
    for (const VODNativeAdFormat* format : adTypes_) {
        platform::Error error;
        if (!delegateIsValidForAdClass(delegate, *format, &error)) {
            VODMacros::pubLog(error.localizedDescription());
            return;
        }
    }
    delegate_.set(delegate);
}

// ------------------------------------------------------------ loads

void VODAdLoader::loadRequest(const std::shared_ptr<VODRequest>& request)
{
    // Parented to this loader, so Qt frees it with the loader if it never finishes.
    auto* loader = new VODAppEventAdLoader(adUnitID_, rootViewController_, adTypes_, this);
    loader->setDelegate(this);
    // Listed first: a load may end inside its own start.
    appEventAdLoaders_.append(loader);
    loader->loadRequest(request);
}

void VODAdLoader::appEventAdLoaderDidReceiveAd(VODAppEventAdLoader& loader, const std::shared_ptr<VODNativeAd>& ad)
{
    // A loader that is not listed has already ended, so a second report from it is ignored.
    if (!appEventAdLoaders_.removeOne(&loader))
        return;
    // Deleted later, not now, because this runs inside that loader's own callback.
    loader.setDelegate(nullptr);
    loader.deleteLater();
    deliver(ad);
}

void VODAdLoader::appEventAdLoaderDidFailToReceiveAdWithError(VODAppEventAdLoader& loader, const platform::Error& error)
{
    if (!appEventAdLoaders_.removeOne(&loader))
        return;
    loader.setDelegate(nullptr);
    loader.deleteLater();
    fail(error);
}

void VODAdLoader::deliver(const std::shared_ptr<VODNativeAd>& ad)
{
    // A null ad is dropped, and the delegate hears nothing.
    if (!ad)
        return;
    platform::Error conformance;
    // Checked again here because the delegate may have changed or gone since setDelegate. A
    // mismatch becomes an invalid-request error that wraps the conformance error.
    if (!delegateIsValidForAdClass(delegate_.get(), ad->format(), &conformance)) {
        fail(VODRequestError::errorWithCode(kVODErrorInvalidRequest, conformance));
        return;
    }
    // This class only ever sends failures to the delegate directly; success goes through the ad's
    // own call.
    ad->didReceiveAdForAdLoader(*this);
}

void VODAdLoader::fail(const platform::Error& error)
{
    // With no delegate, the error is dropped.
    if (VODAdLoaderDelegate* d = delegate_.get())
        d->adLoaderDidFailToReceiveAdWithError(*this, error);
}

// ------------------------------------------------------------ the own slot

bool VODAdLoader::slotDidReceiveAd(VODSlot& slot, const std::shared_ptr<VODAd>& ad)
{
    // Responses that are not native are refused, and nothing is preprocessed.
    if (!ad || ad->responseType() != kVODAdResponseTypeNative)
        return false;
    auto* preprocessor = new VODAdPreprocessor(adUnitID_, this);
    adPreprocessors_.append(preprocessor);
    // Guarded pointers let the callback do nothing if the loader or the preprocessor is gone
    // before it runs.
    QPointer<VODAdLoader> self(this);
    QPointer<VODAdPreprocessor> guard(preprocessor);
    preprocessor->preprocessNativeAdJSON(
        ad->adHTML(), [self, guard](const std::optional<QVariantMap>& configuration, const std::shared_ptr<VODSlot>& slot,
                                    const std::optional<platform::Error>& error) {
            if (self && guard)
                self->preprocessed(guard.data(), configuration, slot, error);
        });
    // The slot is told of a valid ad at once, before preprocessing finishes. Later failures go to
    // fail(), not to the slot.
    slot.didReceiveValidAd();
    return true;
}

void VODAdLoader::preprocessed(VODAdPreprocessor* preprocessor, const std::optional<QVariantMap>& configuration,
                               const std::shared_ptr<VODSlot>& slot, const std::optional<platform::Error>& error)
{
    // A preprocessor that is not listed has already reported; its callback is ignored.
    if (!adPreprocessors_.removeOne(preprocessor))
        return;
    preprocessor->deleteLater();
    // Any break in this chain leaves the ad null and reports an invalid response: an error, no
    // configuration, an unknown format, a format not requested, no ad object, or a failed make.
    const VODNativeAdFormat* format =
        !error && configuration ? VODNativeAd::classFromAdConfigurationDictionary(*configuration) : nullptr;
    const std::optional<QVariantMap> adObject =
        format && adTypes_.contains(format) ? VODNativeAd::firstAdObjectInAdConfigurationDictionary(*configuration)
                                            : std::nullopt;
    const std::shared_ptr<VODNativeAd> ad = adObject ? format->make(*adObject) : nullptr;
    if (!ad) {
        fail(VODRequestError::errorWithCode(kVODErrorReceivedInvalidResponse));
        return;
    }
    // The ad stays listed until its assets finish or fail, and those reports come here through its
    // loading delegate.
    nativeAds_.append(ad);
    ad->setAdUnitID(adUnitID_);
    ad->setRootViewController(rootViewController_);
    ad->setLoadingDelegate(this);
    ad->setSlot(slot.get(), slot);
    ad->loadAssets();
}

void VODAdLoader::slotDidFailToReceiveAdWithError(VODSlot&, const platform::Error& error)
{
    // The slot reports a missing error as an internal one (code 11).
    fail(error);
}

// Finds the ad by address and removes it, clearing its loading delegate. It returns null when the
// ad is not listed, so an ad's end is handled only once.
std::shared_ptr<VODNativeAd> VODAdLoader::takeNativeAd(const VODNativeAd& ad)
{
    for (qsizetype i = 0; i < nativeAds_.size(); ++i) {
        if (nativeAds_.at(i).get() == &ad) {
            std::shared_ptr<VODNativeAd> taken = nativeAds_.takeAt(i);
            taken->setLoadingDelegate(nullptr);
            return taken;
        }
    }
    return nullptr;
}

void VODAdLoader::nativeAdDidFinishLoadingAssets(VODNativeAd& ad)
{
    if (const std::shared_ptr<VODNativeAd> taken = takeNativeAd(ad))
        deliver(taken);
}

void VODAdLoader::nativeAdDidFailToLoadRequiredAssets(VODNativeAd& ad)
{
    // Failed required assets are reported as a network error with no further detail.
    if (takeNativeAd(ad))
        fail(VODRequestError::errorWithCode(kVODErrorNetworkError));
}
